/*
 * Makes random Markdown documents and random single-range edits, runs them through replaceVisual,
 * and checks each result against one worked out from the old writing text. Both tests hand their
 * edits to expectExactOrRefusedWithoutATrace, which opens its own session for each, and count
 * outcomes in an EditTally. The first takes ranges anywhere in the text; the second starts in one
 * paragraph or heading and ends in a later one. One seeded generator per test feeds documents,
 * ranges and typed text in turn, so an added or dropped draw changes what follows it.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

using namespace TMB::Loftra;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;

namespace {

// Blocks of many kinds, so that ranges meet and cross neighbours of every kind.
const std::u16string_view blockSamples[] = {
    u"Plain paragraph with words.",
    u"Some *emphasis*, **strong** and `code` here.",
    u"A [link](http://example.com \"title\") and ![image](p.png).",
    u"Inline $x+1$ math and a [[Wiki]] link.",
    u"Escapes \\* and &amp; entities ==marked== ~~struck~~.",
    u"An empty [](/u) link and _under_ score.",
    u"Two lines\nof one paragraph.",
    u"# Heading one",
    u"Setext heading\n---",
    u"> Quoted line\n> and more",
    u"- item one\n- item two",
    u"- [ ] task\n- [x] done",
    u"```js\ncode()\n```",
    u"    indented code",
    u"| a | b |\n|---|---|\n| 1 | 2 |",
    u"Unicode \xD83D\xDE00 smile and caf\u00E9.",
};

const std::u16string_view endings[] = {u"\n", u"\r\n", u"\r"};

// Typed units: letters, blanks and every character that could join Markdown structure.
const std::u16string_view typedUnits = u"abc xyz*_`[]()!<>$~=\\#-|:^&;.1";

// Blocks whose edits need more than one block's text: containers holding several blocks and blank
// lines of their own, hidden definitions and the links that use them, inline HTML emphasis, a character
// reference that shows two glyphs.
const std::u16string_view crossingSamples[] = {
    u"> Quoted first\n>\n> quoted second",
    u"> Quote with\n> \n> \n> \n> blank lines",
    u"- item with\n\n  a second paragraph\n- next item",
    u"- item\n  \n  \n  \n  with blank lines",
    u"1. ordered\n2. list",
    u"A [ref] link and a [ref][] too.",
    u"[ref]: http://example.com/ref",
    u"Some <em>html</em> and <strong>more</strong>.",
    u"A &fjlig; ligature &amp; more.",
    u"## Heading two",
    u"### Heading three",
};

std::u16string randomDocument(std::mt19937& random, std::span<const std::u16string_view> samples)
{
    const std::u16string_view ending = endings[random() % std::size(endings)];
    std::u16string text;
    const int blocks = 3 + static_cast<int>(random() % 5);
    for (int i = 0; i < blocks; ++i) {
        // About half the blocks come from the first six samples, so the list must have at least
        // six and its order matters: blockSamples opens with paragraphs full of inline markup, and
        // the second test puts crossingSamples first.
        const std::u16string_view sample =
            random() % 2 == 0 ? samples[random() % 6] : samples[random() % samples.size()];
        for (const char16_t unit : sample)
            text += unit == u'\n' ? std::u16string(ending) : std::u16string(1, unit);
        text += ending;
        text += ending;
    }
    return text;
}

std::uint64_t scalarBoundary(std::u16string_view text, std::uint64_t offset)
{
    while (offset > 0 && !TMBScalarBoundary(text, offset))
        --offset;
    return offset;
}

std::u16string randomText(std::mt19937& random)
{
    std::u16string text;
    // From 0 to 3 units; none makes the edit a plain deletion, or no change at all when the range
    // is empty too.
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i)
        text += random() % 12 == 0 ? u'\n' : typedUnits[random() % typedUnits.size()];
    return text;
}

const TMBVisualRun* runAt(const TMBVisualMap& map, std::uint64_t offset)
{
    // Needs runs in ascending order without overlap. The search finds the first run that ends
    // behind offset; if that run begins after offset, offset lies in a gap. With runs {0, 3} and
    // {4, 6}, offset 3 finds the second, whose begin is 4, and the result is null.
    const auto run = std::upper_bound(map.runs.begin(), map.runs.end(), offset,
                                      [](std::uint64_t at, const TMBVisualRun& r) { return at < r.visual.end; });
    return run == map.runs.end() || run->visual.begin > offset ? nullptr : &*run;
}

// The first glyph outside the edit that lost its character, faces, link, image or formula, or "".
// Heading and quote faces may change only where blocks were joined or split: from the range's end to the
// end of the block holding that end, when the range or the typed text holds a line break.
std::string changedGlyph(const TMBVisualMap& before, const TMBVisualMap& after, TMBSlice range, std::uint64_t inserted,
                         bool brokeLines)
{
    const std::u16string_view oldText = before.text->view();
    brokeLines =
        brokeLines || oldText.substr(range.begin, range.end - range.begin).find(u'\n') != std::u16string_view::npos;
    // A block counts as holding the range's end even when the range stops right behind its last
    // glyph, and of several such blocks the farthest end is used. With none, joinedEnd stays at
    // range.end and no glyph is exempt.
    std::uint64_t joinedEnd = range.end;
    for (const TMBVisualBlock& block : before.blocks)
        if (block.visual.begin <= range.end && range.end <= block.visual.end)
            joinedEnd = std::max<std::uint64_t>(joinedEnd, block.visual.end);
    for (std::uint64_t at = 0; at < oldText.size(); ++at) {
        if ((range.begin <= at && at < range.end) || oldText[at] == u'\n')
            continue;
        // With range {5, 6} and 2 units typed, the glyph at 6 is looked for at 6 - 1 + 2 = 7. The
        // subtraction cannot go below zero, because a glyph that is not before the range is here
        // at or behind its end.
        const std::uint64_t moved = at < range.begin ? at : at - (range.end - range.begin) + inserted;
        const TMBVisualRun* old = runAt(before, at);
        const TMBVisualRun* now = runAt(after, moved);
        if (!old || !now)
            return "a glyph lost its run at " + std::to_string(at);
        // Starts with all face bits set, so the other faces must still match where heading and
        // quote are let off.
        std::uint32_t mask = ~0u;
        if (brokeLines && at >= range.end && at < joinedEnd)
            mask &= ~(TMBFace::heading | TMBFace::quote);
        // Links are compared themselves, images and formulas only for being there or not.
        if ((old->faces & mask) != (now->faces & mask) || old->link() != now->link() ||
            static_cast<bool>(old->image()) != static_cast<bool>(now->image()) ||
            static_cast<bool>(old->formula()) != static_cast<bool>(now->formula()))
            return "the glyph at " + std::to_string(at) + " changed its formatting";
    }
    return "";
}

// Edits that leave the source as it was are in neither count, so the two may add up to less than
// the edits tried.
struct EditTally {
    int committed = 0;
    int refused = 0;
};

// Any single-range replacement either refuses and leaves the session exactly as it was, or becomes one
// revision showing exactly the old writing text with the range replaced, every other glyph as it was,
// and one undo gives the old source back byte for byte.
void expectExactOrRefusedWithoutATrace(const std::u16string& text, TMBSlice range, const std::u16string& typed,
                                       EditTally& tally)
{
    TMBLoftraSession session(text);
    const std::u16string writing(session.visualMap()->text->view());
    const auto [begin, end] = range;
    SCOPED_TRACE(testing::Message() << "source \"" << visible(text) << "\", range " << begin << "-" << end
                                    << ", text \"" << visible(typed) << "\"");
    const SessionSnapshot before(session);
    const TMB::Testing::Refusal refusal = TMB::Testing::refusalOf([&] { session.replaceVisual(range, typed); });
    if (refusal.kind != TMB::Testing::Refusal::Kind::none) {
        ASSERT_NE(refusal.kind, TMB::Testing::Refusal::Kind::other) << refusal.message;
        ASSERT_TRUE(SessionSnapshot(session) == before)
            << "refused with \"" << refusal.message << "\" but changed the session";
        ++tally.refused;
        return;
    }
    // The expected text has LF alone: CR LF drops its CR and a lone CR becomes LF, so a, CR, LF, b
    // counts three units. The glyph check below shifts by this length, not by typed.size().
    std::u16string normalized;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == u'\r' && i + 1 < typed.size() && typed[i + 1] == u'\n')
            continue;
        normalized.push_back(typed[i] == u'\r' ? u'\n' : typed[i]);
    }
    const std::u16string expected = writing.substr(0, begin) + normalized + writing.substr(end);
    ASSERT_EQ(visible(session.visualMap()->text->view()), visible(expected));
    // An unchanged source is right only if the writing text was to stay the same, as when a letter
    // is typed over itself; then there is no revision to count or undo.
    if (session.buffer.text->view() == before.text) {
        ASSERT_EQ(expected, writing) << "a changed writing text needs a revision";
        return;
    }
    ASSERT_EQ(session.buffer.history.cursor(), before.cursor + 1) << "exactly one revision";
    // The edited session now shows the new text, so the old source is parsed again to have both
    // maps for the comparison.
    const TMBLoftraSession old(text);
    ASSERT_EQ(changedGlyph(*old.visualMap(), *session.visualMap(), range, normalized.size(),
                           normalized.find(u'\n') != std::u16string::npos),
              "");
    ASSERT_TRUE(session.undo());
    ASSERT_EQ(visible(session.buffer.text->view()), visible(text)) << "one undo restores the source";
    ++tally.committed;
}

TEST(WritingPropertyTest, AReplacementIsExactOrRefusedWithoutATrace)
{
    // The helpers draw with % on the generator itself, whose sequence the standard fixes, so a
    // seed gives the same edits with another standard library; the library's distributions would
    // not promise that.
    constexpr unsigned seed = 20261214;
    constexpr int documents = 600;
    constexpr int editsPerDocument = 25;
    std::mt19937 random(seed);
    EditTally tally;
    for (int document = 0; document < documents; ++document) {
        const std::u16string text = randomDocument(random, blockSamples);
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const TMBLoftraSession session(text);
            const std::u16string_view writing = session.visualMap()->text->view();
            std::uint64_t begin = scalarBoundary(writing, random() % (writing.size() + 1));
            std::uint64_t end = begin;
            // The other half stay insertions; a range spans at most 11 units and is cut at the
            // text's end.
            if (random() % 2 == 0)
                end = scalarBoundary(writing, std::min<std::uint64_t>(writing.size(), begin + random() % 12));
            end = std::max(begin, end);
            expectExactOrRefusedWithoutATrace(text, {begin, end}, randomText(random), tally);
            // A failed ASSERT leaves only the helper, so without this the loop would go on through
            // up to 15,000 edits.
            if (HasFatalFailure())
                return;
        }
    }
    std::cout << "seed " << seed << ": " << tally.committed << " edits committed, " << tally.refused << " refused\n";
    // Refusing everything would satisfy the property, so this count keeps the test from passing
    // that way.
    EXPECT_GT(tally.committed, tally.refused) << "most plain edits must be taken";
}

// The same over ranges that start in one paragraph or heading and end in a later one, in documents whose
// containers hold several blocks and blank lines, with hidden definitions, inline HTML and references.
TEST(WritingPropertyTest, AReplacementAcrossBlocksIsExactOrRefusedWithoutATrace)
{
    constexpr unsigned seed = 20261215;
    constexpr int documents = 300;
    constexpr int editsPerDocument = 12;
    std::vector<std::u16string_view> samples(std::begin(crossingSamples), std::end(crossingSamples));
    samples.insert(samples.end(), std::begin(blockSamples), std::end(blockSamples));
    std::mt19937 random(seed);
    EditTally tally;
    for (int document = 0; document < documents; ++document) {
        const std::u16string text = randomDocument(random, samples);
        const TMBLoftraSession session(text);
        const TMBVisualMap& map = *session.visualMap();
        std::vector<TMBSlice> leaves;
        for (const TMBVisualBlock& block : map.blocks)
            if (block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading)
                leaves.push_back(block.visual);
        // With a single leaf the modulus that picks first would be zero.
        if (leaves.size() < 2)
            continue;
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::size_t first = random() % (leaves.size() - 1);
            // The range ends one to three leaves after first: of 5 leaves with first at 2, two
            // remain, so last is 3 or 4. Since first is not the final leaf, this modulus stays
            // above zero.
            const std::size_t last = first + 1 + random() % std::min<std::size_t>(3, leaves.size() - 1 - first);
            const auto inside = [&](TMBSlice leaf) {
                // The added 1 lets the offset fall right behind the leaf's last glyph, and gives
                // an empty leaf one place to draw.
                return scalarBoundary(map.text->view(), leaf.begin + random() % (leaf.end - leaf.begin + 1));
            };
            const std::uint64_t begin = inside(leaves[first]);
            const std::uint64_t end = std::max(begin, inside(leaves[last]));
            expectExactOrRefusedWithoutATrace(text, {begin, end}, randomText(random), tally);
            if (HasFatalFailure())
                return;
        }
    }
    std::cout << "seed " << seed << ": " << tally.committed << " edits across blocks committed, " << tally.refused
              << " refused\n";
    EXPECT_GT(tally.committed, 0);
}

} // namespace
