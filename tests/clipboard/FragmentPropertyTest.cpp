// Copy as a property: over random documents and random selections, the Markdown a copy puts on the
// clipboard parses back to exactly the selected glyphs, each with its character, faces, link, image and
// formula, read straight from the two projections (not through the clipboard's own comparison); and
// pasting the fragment into another paragraph shows those glyphs again.

#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::visible;

namespace {

// Builds random Markdown documents, copies random stretches of what each one shows, and compares
// glyph lists taken from separate sessions. DocumentMaker and the test draw from one generator in
// a fixed order, so adding or removing a single draw changes every later document and selection.
// The fixed seed lets a failure be replayed with the same standard library, and each trace names
// the round, the document and the range. Refused copies and pastes are skipped, so the counts at
// the end are what shows that enough cases were compared.
constexpr std::uint32_t seed = 20261214;

// Owns copies of everything it compares, so a list of glyphs stays valid after its session is
// gone.
struct Glyph {
    char16_t unit = 0;
    std::uint32_t faces = 0;
    std::u16string link;
    std::optional<TMBImageAsset> image;
    std::u16string formula;

    // Defaulted, so a field added later takes part in the comparison by itself.
    friend bool operator==(const Glyph&, const Glyph&) = default;
};

// What the writing view shows for each unit of `range`, block context left out, line feeds skipped.
std::vector<Glyph> glyphs(const TMBLoftraSession& session, TMBSlice range)
{
    const TMBVisualMap& map = *session.visualMap();
    std::vector<Glyph> shown;
    // Clips each run to `range`, both half-open: a run [4, 10) against the range [6, 20) gives
    // units 6 to 9, and a run outside the range gives none.
    for (const TMBVisualRun& run : map.runs)
        for (std::uint64_t at = std::max<std::uint64_t>(run.visual.begin, range.begin);
             at < std::min<std::uint64_t>(run.visual.end, range.end); ++at) {
            if ((map.text->view())[at] == u'\n')
                continue;
            // Only the low six bits of the faces are kept, so a difference in a higher bit does
            // not fail the comparison.
            Glyph glyph{.unit = (map.text->view())[at],
                        .faces = run.faces & 63u,
                        .link = std::u16string(run.link().view()),
                        .image = run.image() ? std::optional<TMBImageAsset>(*run.image()) : std::nullopt,
                        .formula = run.formula() ? run.formula()->body : std::u16string()};
            shown.push_back(std::move(glyph));
        }
    return shown;
}

class DocumentMaker {
public:
    // Keeps a reference, so the generator must outlive the maker.
    explicit DocumentMaker(std::mt19937& generator) : random(generator) {}

    std::u16string document()
    {
        std::u16string text;
        const int blocks = pick(1, 5);
        for (int block = 0; block < blocks; ++block) {
            if (block > 0)
                text += u"\n\n";
            // Values 3 to 5 add no prefix, so about half of the blocks are plain paragraphs. The
            // prefix stands on the first line only, though the paragraph after it may hold line
            // feeds.
            switch (pick(0, 5)) {
            case 0:
                text += u"# ";
                break;
            case 1:
                text += u"> ";
                break;
            case 2:
                text += u"- ";
                break;
            default:
                break;
            }
            text += paragraph();
        }
        // About one document in four defines `r`. In the others `[word][r]` has no definition to
        // resolve to and stays literal text, so both readings are covered.
        if (pick(0, 3) == 0)
            text += u"\n\n[r]: /ref \"T\"";
        return text;
    }

private:
    // Both bounds are included: pick(0, 3) == 0 holds one time in four.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    std::u16string word()
    {
        // Mixes characters that carry Markdown meaning with accented letters and a surrogate pair;
        // the pair is what makes the boundary corrections in the test necessary.
        static const std::u16string_view words[] = {u"alpha",       u"b",  u"c.d", u"e*f", u"g_h", u"\u00e9t\u00e9",
                                                    u"\U0001F600x", u"1.", u"[x]", u"a&b", u"#z"};
        std::u16string text(words[pick(0, std::size(words) - 1)]);
        return TMBMarkdownTextLiteral(text);
    }

    std::u16string inlineItem()
    {
        // Ten of the thirteen values build markup; 10, 11 and 12 fall through to a plain word.
        switch (pick(0, 12)) {
        case 0:
            return u"*" + word() + u"*";
        case 1:
            return u"**" + word() + u" " + word() + u"**";
        case 2:
            return u"~~" + word() + u"~~";
        case 3:
            return u"`" + word() + u"`";
        case 4:
            // Only four addresses, /ua to /ud, so links near each other sometimes share one and
            // sometimes differ.
            return u"[" + word() + u"](/u" + std::u16string(1, static_cast<char16_t>(u'a' + pick(0, 3))) + u")";
        case 5:
            return u"[" + word() + u"][r]";
        case 6:
            return u"![" + word() + u"](p.png)";
        case 7:
            return u"$x^" + std::u16string(1, static_cast<char16_t>(u'0' + pick(0, 9))) + u"$";
        case 8:
            return u"==" + word() + u"==";
        case 9:
            // Strong text nested in emphasis, so the faces change twice inside one item.
            return u"*a **" + word() + u"** b*";
        default:
            return word();
        }
    }

    std::u16string paragraph()
    {
        std::u16string text;
        const int items = pick(1, 7);
        for (int item = 0; item < items; ++item) {
            if (item > 0)
                text += pick(0, 6) == 0 ? u"\n" : u" ";
            text += inlineItem();
        }
        return text;
    }

    std::mt19937& random;
};

TEST(FragmentProperty, ACopiedFragmentParsesBackToTheSelectedGlyphs)
{
    std::mt19937 random(seed);
    DocumentMaker maker(random);
    int copied = 0;
    int pasted = 0;
    for (int round = 0; round < 700; ++round) {
        const std::u16string document = maker.document();
        const TMBLoftraSession session(document);
        const std::u16string_view writing = session.visualMap()->text->view();
        // With no text, size() - 1 below would wrap around to a huge bound.
        if (writing.empty())
            continue;
        for (int attempt = 0; attempt < 6; ++attempt) {
            // `begin` stops one short of the size and `end` starts at begin + 1, so the selection
            // holds at least one unit.
            std::uint64_t begin = std::uniform_int_distribution<std::uint64_t>(0, writing.size() - 1)(random);
            std::uint64_t end = std::uniform_int_distribution<std::uint64_t>(begin + 1, writing.size())(random);
            // Widens a selection that cuts a surrogate pair: with the pair at units 3 and 4, a
            // begin of 4 becomes 3 and an end of 4 becomes 5.
            if (begin > 0 && begin < writing.size() && (writing[begin] & 0xFC00) == 0xDC00)
                --begin;
            if (end < writing.size() && (writing[end] & 0xFC00) == 0xDC00)
                ++end;
            TMBSelectionSet selection;
            selection.spans = {{begin, end}};
            selection.active = {begin, end};
            std::optional<TMBWritingFragment> fragment;
            try {
                // Only std::invalid_argument counts as a refusal; another exception type leaves
                // the loop and fails the test.
                fragment = session.captureVisualFragment(selection);
            } catch (const std::invalid_argument&) {
                continue;
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + visible(document) +
                         " [" + std::to_string(begin) + ", " + std::to_string(end) + ")");
            ASSERT_TRUE(fragment);
            ++copied;
            // This session has nothing but the fragment's own text to resolve links from, so a
            // reference link must not depend on the source document.
            const TMBLoftraSession back(fragment->markdown);
            EXPECT_EQ(glyphs(back, {0, back.visualMap()->text->size()}), glyphs(session, {begin, end}))
                << visible(fragment->markdown);

            TMBLoftraSession target(u"start end");
            TMBSelectionSet caret;
            // The caret stands just before "end", after the six units of "start ".
            caret.active = {6, 6};
            try {
                target.pasteVisualFragment(caret, fragment->markdown);
            } catch (const std::invalid_argument&) {
                continue;
            }
            ++pasted;
            // The target had 9 units, so the rest is what the paste added: a total of 12 means 3
            // new units, at [6, 9). Line feeds added by the paste are counted here and skipped by
            // glyphs().
            const std::uint64_t length = target.visualMap()->text->size() - 9;
            EXPECT_EQ(glyphs(target, {6, 6 + length}), glyphs(session, {begin, end}))
                << visible(target.buffer.text->view());
        }
    }
    std::printf("seed %u: %d fragments copied, %d pasted back\n", seed, copied, pasted);
    // At most 700 * 6 = 4200 copies are tried. Without these floors, a session that refused
    // everything would pass.
    EXPECT_GT(copied, 1000);
    EXPECT_GT(pasted, copied / 2);
}

} // namespace
