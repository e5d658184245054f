// Selections between source and writing offsets, the projected-selection bookmark and every refusal.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "TMBCore/session/TMBPieceSelectionMapping.h"
#include "TMBCore/session/TMBSelectionMapping.h"
#include "TMBCore/session/TMBSession.h"
#include "support/VisualMapDump.h"
#include "support/WritingCases.h"

namespace TMB::Loftra {
namespace {

TMBSelectionSet caret(std::uint64_t at)
{
    return TMBPlainSelectionSet({at, at});
}

TMBSelectionSet spans(std::vector<TMBSlice> slices, TMBSelection active)
{
    TMBSelectionSet set;
    set.spans = std::move(slices);
    set.active = active;
    return set;
}

TMBNavigationContext validNavigation()
{
    TMBNavigationContext navigation;
    navigation.valid = true;
    return navigation;
}

// A named reference that decodes to two code points outside ASCII: no caret may stand between them.
constexpr std::u16string_view combinedAtom = u"a&NotEqualTilde;b";

template <typename Call>
std::string refusal(Call call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no refusal";
}

TEST(SelectionMapping, CaretsRoundTripThroughTheWritingText)
{
    struct Case {
        const char* name;
        std::u16string source;
        std::uint64_t writing;
        std::uint64_t expectedSource;
    };
    const Case cases[] = {
        {"caret in an empty list item's slot", u"- \n- b", 0, 2},
        {"caret before an emphasized word enters the emphasis", u"a *b*", 2, 3},
        {"caret after an emphasized word stays inside it", u"*a*b", 1, 2},
        {"caret before a link's text enters the link", u"x [t](u)", 2, 3},
        {"caret between plain words maps proportionally", u"one two", 5, 5},
        {"caret at the start of the second paragraph", u"a\n\nb", 2, 3},
        {"caret in a document slot", u"a\n\n\n\nb", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(c.source);
        const TMBSelectionSet mapped = session.mappedSourceSet(caret(c.writing));
        EXPECT_EQ(mapped.active, (TMBSelection{c.expectedSource, c.expectedSource}));
        EXPECT_FALSE(mapped.projection);
        session.selectVisualSet(caret(c.writing));
        EXPECT_EQ(session.buffer.selection.active.caret, c.expectedSource);
        EXPECT_EQ(session.visualSelectionSet(), caret(c.writing));
    }
}

TEST(SelectionMapping, BackwardSelectionStaysBackward)
{
    TMBLoftraSession session(u"a **bc** d"); // writing "a bc d"
    const TMBSelectionSet mapped = session.mappedSourceSet(spans({{2, 4}}, {4, 2}));
    EXPECT_EQ(mapped.spans, (std::vector<TMBSlice>{{4, 6}}));
    EXPECT_EQ(mapped.active, (TMBSelection{6, 4}));
    EXPECT_EQ(session.visualSelectionSet().active, (TMBSelection{0, 0}));
    session.selectVisualSet(spans({{2, 4}}, {4, 2}));
    EXPECT_EQ(session.visualSelectionSet(), spans({{2, 4}}, {4, 2}));
}

TEST(SelectionMapping, BookmarkKeepsAWritingCaretTheSourceCannotName)
{
    // The code line keeps two spaces of a split tab; they show no source unit of their own, so the
    // place between them exists only in the writing text.
    TMBLoftraSession session(u"- a\n\n\t\tx");
    const std::u16string_view writing = session.visualMap()->text->view();
    const std::size_t spaces = writing.find(u"  x");
    ASSERT_NE(spaces, std::u16string::npos) << Testing::dumpVisualMap(*session.visualMap());
    const TMBSelectionSet between = caret(spaces + 1);

    const TMBSelectionSet mapped = session.mappedSourceSet(between);
    ASSERT_TRUE(mapped.projection);
    EXPECT_EQ(mapped.projection->basis->visual, writing);
    EXPECT_EQ(mapped.projection->basis->source, session.buffer.text->view());
    EXPECT_EQ(sourceToVisualSet(*session.visualMap(), session.buffer.text->view(), *session.parseResult(), mapped,
                                TMBUnmappedSpans::refuse),
              between);

    session.selectVisualSet(between);
    EXPECT_EQ(session.visualSelectionSet(), between);
    // A second bookmark of the same parse shares the basis, which names that parse and holds its texts
    // without copying them.
    EXPECT_EQ(session.mappedSourceSet(between).projection->basis, mapped.projection->basis);
    EXPECT_EQ(mapped.projection->basis->generation, session.generation());
    EXPECT_EQ(mapped.projection->basis->source.view().data(), session.buffer.text->view().data());
    EXPECT_EQ(mapped.projection->basis->visual.view().data(), session.visualMap()->text->view().data());

    // A parse of a changed text binds the next bookmark to a basis of its own.
    TMBLoftraSession edited = session;
    edited.replaceSource({edited.buffer.text->size(), edited.buffer.text->size()}, u"y");
    const TMBSelectionSet remapped = edited.mappedSourceSet(between);
    ASSERT_TRUE(remapped.projection);
    EXPECT_NE(remapped.projection->basis, mapped.projection->basis);
    EXPECT_EQ(remapped.projection->basis->generation, edited.generation());

    // Once the text changes, the old bookmark no longer names a place.
    session.replaceSource({0, 0}, u"z");
    EXPECT_EQ(refusal([&] { session.selectSourceSet(mapped); }),
              "projected source selection does not match current visual content");
}

TEST(SelectionMapping, BookmarkOfADocumentWithALoneSurrogate)
{
    // The writing text keeps the source's lone surrogate; the bookmark made from it must still be accepted.
    TMBLoftraSession session(u"- a\n\n\t\tx \xD800");
    const std::u16string_view writing = session.visualMap()->text->view();
    const std::size_t spaces = writing.find(u"  x");
    ASSERT_NE(spaces, std::u16string::npos) << Testing::dumpVisualMap(*session.visualMap());
    const TMBSelectionSet between = caret(spaces + 1);

    const TMBSelectionSet mapped = session.mappedSourceSet(between);
    ASSERT_TRUE(mapped.projection);
    EXPECT_EQ(refusal([&] { session.selectVisualSet(between); }), "no refusal");
    EXPECT_EQ(session.visualSelectionSet(), between);
    EXPECT_EQ(refusal([&] { session.selectSourceSet(mapped); }), "no refusal");
    EXPECT_EQ(session.visualSelectionSet(), between);
}

TEST(SelectionMapping, CombinedGlyphAtomsSnapToTheirSource)
{
    TMBLoftraSession session{std::u16string(combinedAtom)};
    ASSERT_EQ(session.visualMap()->text->view(), u"a\u2242\u0338b");
    const TMBSelectionSet inside = caret(2);

    const TMBSelectionSet mapped = session.mappedSourceSet(inside);
    EXPECT_EQ(mapped.active, (TMBSelection{16, 16}));
    EXPECT_FALSE(mapped.projection);

    session.selectVisualSet(inside); // accepted: no navigation memory to lose
    EXPECT_EQ(session.buffer.selection.active.caret, 16u);
    EXPECT_EQ(session.visualSelectionSet(), caret(3));

    TMBSelectionSet remembered = inside;
    remembered.navigation = validNavigation();
    EXPECT_EQ(refusal([&] { session.selectVisualSet(remembered); }),
              "visual selection cannot retain its exact projected state");

    const TMBSelectionSet cut = spans({{0, 2}}, {0, 2});
    EXPECT_EQ(session.mappedSourceSet(cut).spans, (std::vector<TMBSlice>{{0, 16}}));
}

TEST(SelectionMapping, OverlappingSourceSpansMergeAndTouchingOnesStay)
{
    TMBLoftraSession ligature(u"&fjlig;"); // writing "fj", one piece of printable ASCII
    const TMBSelectionSet merged = ligature.mappedSourceSet(spans({{0, 1}, {1, 2}}, {0, 2}));
    EXPECT_EQ(merged.spans, (std::vector<TMBSlice>{{0, 7}}));

    TMBLoftraSession plain(u"ab");
    const TMBSelectionSet touching = plain.mappedSourceSet(spans({{0, 1}, {1, 2}}, {0, 2}));
    EXPECT_EQ(touching.spans, (std::vector<TMBSlice>{{0, 1}, {1, 2}}));
}

TEST(SelectionMapping, VerticalGoalAtTheDocumentEnd)
{
    TMBLoftraSession session(u"a\n\n"); // writing "a\n": the final slot sits at source 3
    TMBSelectionSet set = caret(0);
    set.navigation = validNavigation();
    set.navigation.verticalGoal = TMBNavigationBoundary{2, TMBSelectionEdge::leading};
    const TMBSelectionSet mapped = session.mappedSourceSet(set);
    ASSERT_TRUE(mapped.navigation.verticalGoal);
    EXPECT_EQ(mapped.navigation.verticalGoal->offset, 3u);
    EXPECT_EQ(sourceToVisualSet(*session.visualMap(), session.buffer.text->view(), *session.parseResult(), mapped,
                                TMBUnmappedSpans::refuse),
              set);
}

// Blocks that name a vertical goal in their own way (an empty heading, the empty slots of a list item and
// a quote, a table, code, an image), written often enough that their records fill many chunks and groups.
std::u16string goalBlocks(int repeats)
{
    std::u16string text;
    for (int k = 0; k < repeats; ++k) {
        text += u"Plain words and **strong** ones.\n\n#\n\n- \n- item\n\n> \n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                u"```\ncode\n```\n\n![alt](p.png) and $x$\n\n";
    }
    return text + u"The end.\n\n";
}

// The same map with runs and block records held again unsummed, so that a lookup reads every record.
TMBVisualMap unsummed(const TMBVisualMap& map)
{
    TMBVisualMap copy = map;
    copy.runs = {};
    for (const TMBVisualRun& run : map.runs)
        copy.runs.push_back(run);
    copy.blocks = {};
    for (const TMBVisualBlock& block : map.blocks)
        copy.blocks.push_back(block);
    return copy;
}

// A source vertical goal maps to the writing text as a walk over every record maps it, wherever it stands
// in a long document: among the records a lookup skips, and after edits moved them.
TEST(SelectionMapping, VerticalGoalsInALongDocumentMapAsAWalkOverEveryRecord)
{
    TMBLoftraSession session(goalBlocks(400));
    std::mt19937 random(42);
    for (int edit = 0; edit < 3; ++edit) {
        SCOPED_TRACE("after " + std::to_string(edit) + " edits, seed 42");
        const std::u16string_view source = session.buffer.text->view();
        const TMBVisualMap walked = unsummed(*session.visualMap());
        std::vector<std::uint64_t> goals;
        for (std::uint64_t at = 0; at < 200; ++at)
            goals.push_back(at);
        for (std::uint64_t at = source.size() - 100; at <= source.size(); ++at)
            goals.push_back(at);
        for (int k = 0; k < 400; ++k)
            goals.push_back(random() % (source.size() + 1));
        for (const std::uint64_t at : goals) {
            for (const TMBSelectionEdge association : {TMBSelectionEdge::leading, TMBSelectionEdge::trailing}) {
                TMBSelectionSet set = caret(0);
                set.navigation = validNavigation();
                set.navigation.verticalGoal = TMBNavigationBoundary{at, association};
                const auto mapped = [&](const TMBVisualMap& map) {
                    return sourceToVisualSet(map, source, *session.parseResult(), set, TMBUnmappedSpans::drop)
                        .navigation.verticalGoal;
                };
                ASSERT_EQ(mapped(*session.visualMap()), mapped(walked))
                    << "goal " << at << (association == TMBSelectionEdge::leading ? " leading" : " trailing");
            }
        }
        const std::uint64_t middle = source.find(u"Plain", source.size() / 2);
        session.replaceSource({middle, middle}, u"typed #\n\n- \n\n");
    }
}

// A writing vertical goal at each place that names it in its own way, deep in a long document where the
// lookup skips most records, maps to its source place and back.
TEST(SelectionMapping, VerticalGoalsDeepInALongDocumentMapToTheirSource)
{
    const std::u16string text = goalBlocks(400);
    TMBLoftraSession session(text);
    const std::u16string_view writing = session.visualMap()->text->view();
    const std::uint64_t from = text.size() / 2;
    struct Case {
        const char* name;
        std::uint64_t source; // the source place the goal names
    };
    const Case cases[] = {
        {"an empty heading's content line", text.find(u"#\n\n", from) + 1},
        {"an empty list item's slot", text.find(u"- \n- item", from) + 2},
        {"an empty quote's slot", text.find(u"> \n\n", from) + 2},
        {"a word of a paragraph", text.find(u"words", from) + 2},
        {"the document's end after a blank line", text.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBSelectionSet set = caret(0);
        set.navigation = validNavigation();
        set.navigation.verticalGoal = TMBNavigationBoundary{c.source, TMBSelectionEdge::leading};
        const TMBSelectionSet inWriting = sourceToVisualSet(*session.visualMap(), text, *session.parseResult(), set,
                                                            TMBUnmappedSpans::refuse);
        ASSERT_TRUE(inWriting.navigation.verticalGoal);
        EXPECT_GT(inWriting.navigation.verticalGoal->offset, writing.size() / 3);
        const TMBSelectionSet back = session.mappedSourceSet(inWriting);
        ASSERT_TRUE(back.navigation.verticalGoal);
        EXPECT_EQ(back.navigation.verticalGoal->offset, c.source);
    }
}

TEST(SelectionMapping, SourceGoalWithoutWritingCounterpart)
{
    TMBLoftraSession session(u"**a**");
    TMBSelectionSet set = caret(0);
    set.navigation = validNavigation();
    set.navigation.verticalGoal = TMBNavigationBoundary{1, TMBSelectionEdge::leading}; // inside "**"
    session.selectSourceSet(set);
    EXPECT_FALSE(session.visualSelectionSet().navigation.verticalGoal);
    EXPECT_EQ(refusal([&] {
                  sourceToVisualSet(*session.visualMap(), session.buffer.text->view(), *session.parseResult(), set,
                                    TMBUnmappedSpans::refuse);
              }),
              "source vertical goal has no corresponding visible glyph association");
}

TEST(SelectionMapping, Refusals)
{
    TMBLoftraSession atom{std::u16string(combinedAtom)};
    TMBLoftraSession plain(u"ab");

    TMBSelectionSet bookmarked = caret(0);
    bookmarked.projection = TMBProjectedSelection{
        std::make_shared<const TMBProjectionBasis>(TMBProjectionBasis{u"ab", u"ab", nullptr}), {}, {0, 0}, {}, {}, {}};
    EXPECT_EQ(refusal([&] { plain.mappedSourceSet(bookmarked); }),
              "visual input selection cannot contain a source projection bookmark");

    TMBSelectionSet goal = caret(0);
    goal.navigation = validNavigation();
    goal.navigation.verticalGoal = TMBNavigationBoundary{2, TMBSelectionEdge::leading};
    EXPECT_EQ(refusal([&] { atom.mappedSourceSet(goal); }),
              "visual vertical goal is inside an unsupported combined glyph atom");

    TMBSelectionSet stale = caret(0);
    stale.projection = TMBProjectedSelection{
        std::make_shared<const TMBProjectionBasis>(TMBProjectionBasis{u"ab", u"abc", nullptr}), {}, {0, 0}, {}, {}, {}};
    EXPECT_EQ(refusal([&] {
                  sourceToVisualSet(*plain.visualMap(), plain.buffer.text->view(), *plain.parseResult(), stale,
                                    TMBUnmappedSpans::drop);
              }),
              "projected selection is bound to different rendered content");
    EXPECT_EQ(refusal([&] { plain.selectSourceSet(stale); }),
              "projected source selection does not match current visual content");
    EXPECT_EQ(plain.buffer.selection, caret(0));

    TMBLoftraSession edited{std::u16string(combinedAtom)};
    edited.replaceSource({0, 0}, u"x");
    const std::uint64_t revision = edited.buffer.revision;
    EXPECT_EQ(refusal([&] { edited.finalizeSourceSelectionSet(revision, stale); }),
              "projected source selection does not match current visual content");
    EXPECT_EQ(refusal([&] {
                  edited.finalizeVisualSelection(revision, {3, 3});
              }),
              "visual selection set cannot be represented by source boundaries");
    edited.finalizeVisualSelection(revision, {4, 4});
    EXPECT_EQ(edited.buffer.selection.active.caret, 17u);

    EXPECT_THROW(plain.mappedSourceSet(caret(3)), std::out_of_range);
}

// A source selection set maps over the pieces of an edited text exactly as over the text joined: the same
// writing set or the same refusal, for carets, ranges, several ranges, backward ranges and vertical goals, in
// documents of faces, links, escapes, inline HTML and containers with every line ending. Only a vertical goal
// makes the pieces join.
TEST(SelectionMapping, SetsMapOverPiecesAsOverTheJoinedText)
{
    struct Case {
        const char* name;
        std::u16string_view markdown; // LF written; each case also runs with CR LF and lone CR
    };
    const Case cases[] = {
        {"faces", u"a **bold** and *it* ~~s~~ ==h== `code` x\n\nthe end"},
        {"links", u"see [a site](http://x.org) and <http://a.b> and [ref] x\n\n[ref]: /u\n\nthe end"},
        {"escapes and references", u"a \\* b &amp; c &NotEqualTilde; d &fjlig; e\n\nthe end"},
        {"inline HTML", u"a <em>word</em> and <strong>more</strong> b\n\nthe end"},
        {"containers and empty slots", u"- one\n- \n\n> quote\n> \n\n#\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nthe end"},
    };
    const auto mapped = [](const TMBLoftraSession& session, const auto& source, const TMBSelectionSet& set,
                           TMBUnmappedSpans unmapped) -> std::variant<TMBSelectionSet, std::string> {
        try {
            return sourceToVisualSet(*session.visualMap(), source, *session.parseResult(), set, unmapped);
        } catch (const std::out_of_range& error) {
            return "out of range: " + std::string(error.what());
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
    };
    for (const Case& c : cases) {
        for (const std::u16string_view ending : Testing::lineEndings) {
            SCOPED_TRACE(std::string(c.name) + " with line ending " + Testing::visible(ending));
            // Long enough that a letter typed in the middle leaves the text in three pieces. Each copy ends in a
            // paragraph of its own ("the end") where the letter goes.
            std::u16string markdown;
            while (markdown.size() < 2400)
                markdown += Testing::withLineEnding(std::u16string(c.markdown) + u"\n\n", ending);
            TMBLoftraSession session(markdown);
            const std::uint64_t typed = markdown.find(u"the end", markdown.size() / 2) + 4;
            session.replaceSource({typed, typed}, u"x");
            const TMBPieceText& pieces = *session.buffer.text;
            ASSERT_GT(pieces.pieceCount(), 1u);
            ASSERT_FALSE(pieces.holdsView());
            std::u16string scratch;
            const std::u16string joined(pieces.slice(0, pieces.size(), scratch));
            const std::uint64_t size = joined.size();
            // The offsets of the first copy, those around the letter and those of the end.
            std::vector<std::uint64_t> offsets;
            for (std::uint64_t at = 0; at <= size + 1; ++at)
                if (at < 300 || (at + 150 > typed && at < typed + 150) || at + 300 > size)
                    offsets.push_back(at);

            std::vector<TMBSelectionSet> sets;
            for (const std::uint64_t at : offsets) {
                sets.push_back(caret(at));
                sets.push_back(spans({{at, std::min(at + 3, size + 1)}}, {std::min(at + 3, size + 1), at}));
                if (at + 7 <= size) {
                    TMBSelectionSet several = spans({{at, at + 2}, {at + 4, at + 7}}, {at, at + 7});
                    several.navigation = validNavigation();
                    several.navigation.secondary = at + 5;
                    sets.push_back(several);
                }
            }
            for (const TMBSelectionSet& set : sets)
                for (const TMBUnmappedSpans unmapped : {TMBUnmappedSpans::refuse, TMBUnmappedSpans::drop})
                    ASSERT_EQ(mapped(session, pieces, set, unmapped),
                              mapped(session, std::u16string_view(joined), set, unmapped))
                        << "set at " << set.active.anchor << " to " << set.active.caret;
            EXPECT_FALSE(pieces.holdsView()) << "a set without a vertical goal joined the pieces";

            for (const std::uint64_t at : offsets) {
                for (const TMBSelectionEdge association : {TMBSelectionEdge::leading, TMBSelectionEdge::trailing}) {
                    TMBSelectionSet set = caret(0);
                    set.navigation = validNavigation();
                    set.navigation.verticalGoal = TMBNavigationBoundary{at, association};
                    ASSERT_EQ(mapped(session, pieces, set, TMBUnmappedSpans::refuse),
                              mapped(session, std::u16string_view(joined), set, TMBUnmappedSpans::refuse))
                        << "goal " << at;
                }
            }
        }
    }
}

} // namespace
} // namespace TMB::Loftra
