// The one-paragraph re-projection gives exactly the map a full projection of the new text gives.

#include <gtest/gtest.h>

#include <random>

#include "TMBCore/session/TMBSession.h"
#include "support/VisualMapDump.h"

namespace TMB::Loftra {
namespace {

// Runs share their assets, so equal maps hold equal assets, not necessarily the same ones.
template <typename Asset>
bool sameAsset(const std::shared_ptr<const Asset>& a, const std::shared_ptr<const Asset>& b)
{
    // Two present assets are compared by value. Otherwise the pointers themselves are compared,
    // which holds only when both are null, so an asset on one side alone counts as a difference.
    return a && b ? *a == *b : a == b;
}

// The size check is an ASSERT because the loop indexes both run lists with one counter. It leaves
// only this helper, so a calling test goes on and has to look at HasFailure itself if it wants to
// stop.
void expectSameMap(const TMBVisualMap& actual, const TMBVisualMap& expected)
{
    EXPECT_EQ(Testing::dumpVisualMap(actual), Testing::dumpVisualMap(expected));
    EXPECT_EQ(actual.runSourceEnds, expected.runSourceEnds);
    EXPECT_EQ(actual.sourceLength, expected.sourceLength);
    ASSERT_EQ(actual.runs.size(), expected.runs.size());
    for (std::size_t i = 0; i < actual.runs.size(); ++i) {
        EXPECT_TRUE(sameAsset(actual.runs[i].formula(), expected.runs[i].formula())) << "run " << i;
        EXPECT_TRUE(sameAsset(actual.runs[i].image(), expected.runs[i].image())) << "run " << i;
    }
}

// Replaces `removed` UTF-16 units of `before` at offset `at` with `inserted`. With "first\n\nlast
// word", 12, 4 and "line", the units 12 to 15 are "word" and the result ends in "last line". An
// offset past the end of `before` makes after() throw.
struct Edit {
    std::u16string before;
    std::size_t at;
    std::size_t removed;
    std::u16string inserted;

    std::u16string after() const
    {
        // Works on a copy, since replace() changes its string and `before` is still needed for the
        // old session.
        std::u16string text = before;
        return text.replace(at, removed, inserted);
    }
};

// Runs the re-projection of the paragraph at `index` directly; nothing when it declines.
std::optional<TMBVisualMap> reprojected(const Edit& edit, std::size_t index)
{
    // Both texts are parsed independently, and `index` picks the top-level block in each tree. An
    // edit must therefore leave the edited block at the same position among the root's children.
    const TMBLoftraSession old(edit.before);
    const TMBLoftraSession fresh(edit.after());
    TMBVisualMap map;
    if (!map.projectParagraph(*fresh.buffer.text, *old.buffer.text, fresh.parseResult()->root.children[index],
                              old.parseResult()->root.children[index].source, old.visualMap().get())) {
        // A refusal must leave the map as it was, here still equal to a default one. This is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(Testing::dumpVisualMap(map), Testing::dumpVisualMap(TMBVisualMap{})) << "declined but changed";
        return std::nullopt;
    }
    // The map outlives both sessions, which end with this function, so the comparison in the
    // caller also reads it after the sessions it was made from are gone.
    return map;
}

TEST(ParagraphReprojection, TypingInsideAParagraphTakesTheFastPath)
{
    struct Case {
        const char* name;
        Edit edit;
        // Index among all top-level blocks, counted from zero, and not only among paragraphs:
        // headings count too, and the block picked may itself be a list, a table or a quote.
        std::size_t paragraph;
    };
    const Case cases[] = {
        {"a letter in the middle paragraph", {u"one\n\ntwo words\n\nthree", 7, 0, u"x"}, 1},
        {"a letter in a formatted paragraph before a table and a slot",
         {u"# Head\n\nsome *emph* and `code`\n\n\n\n| a | b |\n|---|---|\n| c | d |\n", 13, 0, u"zz"},
         1},
        {"deleting a letter before a formula block and a quote",
         {u"para one\n\n$$\nx^2\n$$\n\n> quoted\n>\n> more\n", 2, 1, u""},
         0},
        {"typing after a heading's separator", {u"# H\n\ntext\n\n- item\n\n   \n\nend", 7, 0, u"!"}, 1},
        {"replacing a word of the last paragraph", {u"first\n\nlast word", 12, 4, u"line"}, 1},
        {"a letter in the first line of a hard-wrapped paragraph", {u"ab\ncd\n\nnext", 1, 0, u"x"}, 0},
        {"a letter in the last line of a hard-wrapped paragraph", {u"one\n\nab\ncd\nef\n\nnext", 11, 0, u"x"}, 1},
        {"a letter in a paragraph holding an inline-HTML span", {u"a <em>b</em> c\n\nnext", 1, 0, u"x"}, 0},
        {"a letter in a list item", {u"one\n\n- ab\n- cd\n\nnext", 8, 0, u"x"}, 1},
        {"a new item in a nested list", {u"one\n\n- ab\n  - cd\n\nnext", 16, 0, u"\n  - x"}, 1},
        {"a letter in a table cell beside an empty one", {u"| a | |\n|---|---|\n| c | |\n\nnext", 2, 0, u"x"}, 0},
        {"a new table row", {u"one\n\n| a | b |\n|---|---|\n| c | d |\n\nnext", 31, 0, u"| e | f |\n"}, 1},
        {"joining two quote lines", {u"> ab\n> cd\n\n## next", 4, 3, u""}, 0},
        {"a letter in a quote holding a list with a blank line", {u"> - a\n>\n> - b\n\nend", 4, 0, u"x"}, 0},
        {"a letter in a paragraph holding an image", {u"a ![i](p) b\n\nnext", 1, 0, u"x"}, 0},
        {"a letter in a paragraph holding an inline formula", {u"a $x$ b\n\nnext", 1, 0, u"x"}, 0},
        {"a letter in a formula", {u"one\n\na $x$ b\n\nnext", 9, 0, u"+y"}, 1},
        {"a letter in a list item holding an image", {u"- a ![i](p) b\n\nnext", 3, 0, u"x"}, 0},
        {"a letter after formulas of a nested list", {u"one\n\n- a $x$\n  - b $y$ c\n\nnext", 21, 0, u"x"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fast = reprojected(c.edit, c.paragraph);
        // The map is dereferenced next, so a refusal has to end the test here.
        ASSERT_TRUE(fast);
        expectSameMap(*fast, *TMBLoftraSession(c.edit.after()).visualMap());
    }
}

TEST(ParagraphReprojection, DeclinesWhatItCannotCarryOver)
{
    struct Case {
        const char* name;
        Edit edit;
        std::size_t paragraph;
    };
    // Only the edited block matters: a display formula that merely follows the edited paragraph is
    // carried over in the test above. Here offset 10 is the "2" of "x^2", so the formula itself
    // becomes "x^y2".
    const Case cases[] = {
        {"a letter in a display formula", {u"one\n\n$$\nx^2\n$$\n\nnext", 10, 0, u"y"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(reprojected(c.edit, c.paragraph));
    }
}

// A typed letter replaces the paragraph's own writing units: the units on both sides stay in the
// previous map's storage instead of being copied into a new text.
TEST(ParagraphReprojection, SharesTheWritingTextAroundTheParagraph)
{
    const std::u16string filler(4000, u'a');
    // The first filler ends at 4000 and the middle paragraph starts at 4002, so offset 4005 is the
    // space after "two" and the paragraph becomes "twox words".
    const Edit edit{filler + u"\n\ntwo words\n\n" + filler, filler.size() + 5, 0, u"x"};
    const TMBLoftraSession old(edit.before);
    const TMBLoftraSession fresh(edit.after());
    TMBVisualMap map;
    // Called directly and not through reprojected(), because the old session's map must stay alive
    // for the address comparison below.
    ASSERT_TRUE(map.projectParagraph(*fresh.buffer.text, *old.buffer.text, fresh.parseResult()->root.children[1],
                                     old.parseResult()->root.children[1].source, old.visualMap().get()));
    expectSameMap(map, *fresh.visualMap());
    const TMBPieceText& before = *old.visualMap()->text;
    const TMBPieceText& after = *map.text;
    std::u16string scratch;
    // Equal contents would not tell shared storage from a copy, so the addresses are compared.
    EXPECT_EQ(after.slice(0, 100, scratch).data(), before.slice(0, 100, scratch).data());
    // The new text is one unit longer, so each range is counted back from its own end to name the
    // same letters of the last paragraph.
    EXPECT_EQ(after.slice(after.size() - 100, after.size(), scratch).data(),
              before.slice(before.size() - 100, before.size(), scratch).data());
}

// A paragraph holding links is projected again alone, with a receipt; wiki links and footnote references
// rule out the receipt but not the one-paragraph projection.
TEST(ParagraphReprojection, SessionReprojectsOneParagraphHoldingALink)
{
    const struct {
        const char* name;
        std::u16string paragraph;
        // Whether the session must hold a receipt after the edit.
        bool receipt;
    } cases[] = {
        {"link", u"see [the site](https://example.com) now", true},
        {"reference link", u"see [the site][s] now", true},
        {"wiki link", u"see [[Other page]] now", false},
        {"footnote reference", u"see it[^n] now", false},
        {"autolink", u"see <https://example.com> now", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The paragraph under test starts at offset 5, after "one" and its blank line. The
        // definitions at the end give the reference link and the footnote reference something to
        // resolve to.
        TMBLoftraSession session(u"one\n\n" + c.paragraph + u"\n\nthree\n\n[s]: /url\n\n[^n]: note\n");
        const std::uint64_t before = session.paragraphProjections();
        // An empty range is a plain insertion; offset 6 lies after the paragraph's first letter,
        // ahead of the link or reference, whose own text stays untouched.
        session.replaceSource({6, 6}, u"x");
        // Equal maps alone would not tell which path ran, since a full projection gives the same
        // one; the counter does.
        EXPECT_EQ(session.paragraphProjections(), before + 1);
        EXPECT_EQ(session.receipt().has_value(), c.receipt);
        expectSameMap(*session.visualMap(), *TMBLoftraSession(std::u16string(*session.buffer.text)).visualMap());
    }
}

TEST(ParagraphReprojection, SessionFallsBackToAFullProjectionOnALineBreak)
{
    TMBLoftraSession session(u"one\n\ntwo\n\nthree");
    const std::uint64_t before = session.paragraphProjections();
    // "two" becomes "tw\no", still one paragraph between the same neighbours, yet the counter must
    // not move.
    session.replaceSource({7, 7}, u"\n");
    EXPECT_EQ(session.paragraphProjections(), before);
    expectSameMap(*session.visualMap(), *TMBLoftraSession(std::u16string(*session.buffer.text)).visualMap());
}

// Random documents of mixed blocks; random one-unit and short edits anywhere in them. Every parse
// of the session, fast path or not, must give the map of a fresh projection of its text.
TEST(ParagraphReprojection, RandomEditsMatchAFullProjection)
{
    // The seed is fixed and values are drawn with % from the generator, so each run makes the same
    // documents and edits. Adding or removing a draw changes everything after it.
    constexpr unsigned seed = 20261214;
    std::mt19937 random(seed);
    const std::u16string pieces[] = {
        u"word",     u"two words", u"*emph*",   u"**strong**", u"`code`", u"&amp;", u"\\*",       u"[link](/u)",
        u"==mark==", u"~~gone~~",  u"[[Wiki]]", u"a[^n]",      u"<span>", u"$x$",   u"![img](p)", u"<em>h</em>",
    };
    const std::u16string blocks[] = {
        u"# Heading",      u"> quoted line",
        u"- item",         u"- [ ] task",
        u"```\ncode\n```", u"| a | b |\n|---|---|\n| c | |",
        u"$$\ny\n$$",      u"---",
        u"[n]: /ref",      u"[^n]: note",
        u"    indented",
    };
    // Mostly markup characters, so that a single typed unit can open, close or break a construct.
    const char16_t alphabet[] = u"abc *_`$<>[]()!#-|\\&;\n ";
    std::size_t fastPaths = 0;
    for (int document = 0; document < 60; ++document) {
        std::u16string text;
        const int count = 3 + static_cast<int>(random() % 6);
        for (int b = 0; b < count; ++b) {
            if (random() % 3 == 0) {
                text += blocks[random() % std::size(blocks)];
            } else {
                const int words = 1 + static_cast<int>(random() % 5);
                for (int w = 0; w < words; ++w)
                    text += (w ? u" " : u"") + pieces[random() % std::size(pieces)];
            }
            // One to four line feeds: after a single one a following line of text continues the
            // same paragraph, while more leave one or several blank lines.
            text += std::u16string(1 + random() % 4, u'\n');
        }
        TMBLoftraSession session(text);
        // The edits pile up on one session, so a map made by one step is the starting point of the
        // next.
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " document " << document << " step " << step
                                            << " text \"" << Testing::visibleText(*session.buffer.text) << "\"");
            // Taken before the edit, because the direct re-projection below needs the old text,
            // tree and map.
            const TMBLoftraSession before = session;
            const std::u16string current(*before.buffer.text);
            const std::uint64_t at = current.empty() ? 0 : random() % (current.size() + 1);
            // A unit is removed only when one exists at `at`, which keeps the range within the
            // text even when `at` is its end.
            const std::uint64_t removed = at < current.size() && random() % 3 == 0 ? 1 : 0;
            // The array's size includes the terminating null, hence the minus one. With nothing
            // removed and nothing inserted the step leaves the text as it is, which must also give
            // an equal map.
            const std::u16string inserted =
                random() % 4 == 0 ? u"" : std::u16string(1, alphabet[random() % (std::size(alphabet) - 1)]);
            session.replaceSource({at, at + removed}, inserted);
            const TMBLoftraSession fresh(std::u16string(*session.buffer.text));
            expectSameMap(*session.visualMap(), *fresh.visualMap());

            // The re-projection itself, also for paragraphs the session keeps no receipt for.
            const auto& oldBlocks = before.parseResult()->root.children;
            const auto& newBlocks = fresh.parseResult()->root.children;
            // Blocks are paired by position, so nothing is tried when the edit changed their
            // number.
            for (std::size_t i = 0; i < oldBlocks.size() && oldBlocks.size() == newBlocks.size(); ++i) {
                const TMBSlice old = oldBlocks[i].source;
                // The edit must start inside the old paragraph and end before its last unit is
                // passed. For a paragraph at [5, 12), an insertion at 11 is tried, but an
                // insertion at 12 or a deletion of unit 11 is not.
                if (oldBlocks[i].kind != TMBBlockKind::paragraph || at < old.begin || at + removed >= old.end)
                    continue;
                TMBVisualMap map;
                // Declining is allowed here; only a map that was produced has to match.
                if (map.projectParagraph(*fresh.buffer.text, *before.buffer.text, newBlocks[i], old,
                                         before.visualMap().get())) {
                    ++fastPaths;
                    expectSameMap(map, *fresh.visualMap());
                }
            }
            // Later steps build on this state, so the first failure ends the test instead of
            // repeating itself.
            if (testing::Test::HasFailure())
                return;
        }
    }
    // Without a lower bound, a re-projection that declined everything would pass the loop with
    // nothing compared. The loop makes 60 times 25, or 1500, edits.
    EXPECT_GT(fastPaths, 200u);
}

} // namespace
} // namespace TMB::Loftra
