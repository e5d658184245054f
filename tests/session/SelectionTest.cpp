/*
 * Checks which selection sets a source text admits, how a set is made from one anchor and caret
 * pair, and when sets and bookmarks compare equal. Small builders assemble sets, broken ones
 * included, and the tables run them through the TMBInkBuffer checks inside refusalOf, which turns
 * the outcome into a Refusal that can be compared. A default Refusal in a row means that the set
 * has to be accepted. Rows with two faults fix the order of the rules, so reordering the checks
 * fails here even if the same rules are still enforced.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/Refusal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;

namespace {

// A letter, U+1F600 as a surrogate pair, a letter: offset 2 splits the pair.
const std::u16string pairText = u"a\xD83D\xDE00z";

// Anchor and caret are equal, so the spans stay empty, and a set without spans is accepted only
// with such a collapsed pair.
TMBSelectionSet caretAt(std::uint64_t offset)
{
    return TMBPlainSelectionSet({offset, offset});
}

// Fills the fields directly, so spans can be reversed, overlapping or out of order. The default
// active pair is collapsed at 0, an offset inside any text, so a refusal can't come from it.
TMBSelectionSet withSpans(std::vector<TMBSlice> spans, TMBSelection active = {0, 0})
{
    TMBSelectionSet set;
    set.spans = std::move(spans);
    set.active = active;
    return set;
}

// Validation reads a navigation context only when valid is true. The other fields keep their
// defaults, which pass, so a row that then changes one field tests that field alone.
TMBNavigationContext validNavigation()
{
    TMBNavigationContext navigation;
    navigation.valid = true;
    return navigation;
}

// Members are set by position. Source and visual text have the same type, so swapping them would
// still compile and bind the bookmark to the wrong text.
std::shared_ptr<const TMBProjectionBasis> basisOf(std::u16string source, std::u16string visual)
{
    return std::make_shared<const TMBProjectionBasis>(
        TMBProjectionBasis{std::move(source), std::move(visual), nullptr});
}

// The caret at 0 is valid in any text, so a refusal comes from the bookmark. Its spans count units
// of the visual text: {0, 2} would fit the three units of "# a" but is refused against the one
// unit of "a".
TMBSelectionSet bookmarked(std::shared_ptr<const TMBProjectionBasis> basis, std::vector<TMBSlice> spans = {})
{
    TMBSelectionSet set = caretAt(0);
    TMBProjectedSelection bookmark;
    bookmark.basis = std::move(basis);
    bookmark.spans = std::move(spans);
    set.projection = bookmark;
    return set;
}

} // namespace

// The two-fault rows give this order: bookmark, active pair, collapsed caret, glyph edges,
// navigation, spans. Only the first failing rule is reported, and its message is part of what is
// expected, so a changed wording fails too.
TEST(SelectionTest, ValidationReportsTheFirstFailingRule)
{
    const std::string splitsActive = "selection splits a UTF-16 scalar or exceeds source";
    const std::string splitsSpan = "selection span splits a UTF-16 scalar or exceeds source";
    const std::string collapsed = "an empty selection set requires a collapsed active caret";
    const std::string edge = "selection set has an invalid glyph edge";
    const std::string navigation = "selection set has invalid navigation context";
    const std::string secondary = "secondary navigation offset splits a UTF-16 scalar or exceeds source";
    const std::string goal = "vertical navigation goal splits a UTF-16 scalar or exceeds source";
    const std::string association = "vertical navigation goal has an invalid glyph association";
    const std::string nonempty = "selection spans must be nonempty";
    const std::string ordered = "selection spans must be ordered and nonoverlapping";
    const std::string foreign = "projected selection is bound to different source content";

    // Each row starts from a fresh caret at 0. The function passed in has to take its argument by
    // reference, or its edit would be lost in a copy.
    auto set = [](auto change) {
        TMBSelectionSet value = caretAt(0);
        change(value);
        return value;
    };
    struct Case {
        const char* name;
        std::u16string text;
        TMBSelectionSet set;
        Refusal expected;
    };
    const Case cases[] = {
        {"caret at start", pairText, caretAt(0), {}},
        {"caret at end", pairText, caretAt(4), {}},
        {"caret past end", pairText, caretAt(5), Refusal::outOfRange(splitsActive)},
        {"caret splits pair", pairText, caretAt(2), Refusal::outOfRange(splitsActive)},
        {"caret beside pair", pairText, caretAt(3), {}},
        {"uncollapsed caret without spans", u"abcdef", withSpans({}, {2, 5}), Refusal::invalidArgument(collapsed)},
        {"touching spans", u"abcdef", withSpans({{0, 2}, {2, 4}}), {}},
        {"overlapping spans", u"abcdef", withSpans({{0, 3}, {2, 4}}), Refusal::invalidArgument(ordered)},
        {"descending spans", u"abcdef", withSpans({{2, 4}, {0, 1}}), Refusal::invalidArgument(ordered)},
        {"empty span", u"abcdef", withSpans({{3, 3}}, {3, 3}), Refusal::invalidArgument(nonempty)},
        {"reversed span", u"abcdef", withSpans({{4, 2}}), Refusal::invalidArgument(nonempty)},
        {"span splits pair", pairText, withSpans({{1, 2}}), Refusal::outOfRange(splitsSpan)},
        {"span around pair", pairText, withSpans({{1, 3}}), {}},
        {"span past end", pairText, withSpans({{1, 5}}), Refusal::outOfRange(splitsSpan)},
        {"active pair anywhere with spans", u"abcdef", withSpans({{0, 1}}, {5, 5}), {}},
        {"anchor edge 2", u"abc", set([](auto& s) { s.anchorEdge = TMBSelectionEdge(2); }),
         Refusal::invalidArgument(edge)},
        {"caret edge -1", u"abc", set([](auto& s) { s.caretEdge = TMBSelectionEdge(-1); }),
         Refusal::invalidArgument(edge)},
        {"trailing edges", u"abc", set([](auto& s) { s.anchorEdge = s.caretEdge = TMBSelectionEdge::trailing; }), {}},
        {"invalid navigation ignored", u"abc",
         set([](auto& s) {
             // With valid left false the context is skipped. Were it true, the affinity, the NaN
             // and the goal at 99, past the three units of the text, would each be refused.
             s.navigation.affinity = 9;
             s.navigation.anchorPositionOffset = std::nan("");
             s.navigation.verticalGoal = TMBNavigationBoundary{99, TMBSelectionEdge(2)};
         }),
         {}},
        {"affinity 9", u"abc", set([](auto& s) { s.navigation = validNavigation(), s.navigation.affinity = 9; }),
         Refusal::invalidArgument(navigation)},
        {"negative affinity", u"abc", set([](auto& s) { s.navigation = validNavigation(), s.navigation.affinity = -1; }),
         Refusal::invalidArgument(navigation)},
        {"granularity 5", u"abc", set([](auto& s) { s.navigation = validNavigation(), s.navigation.granularity = 5; }),
         Refusal::invalidArgument(navigation)},
        {"granularity 4", u"abc", set([](auto& s) { s.navigation = validNavigation(), s.navigation.granularity = 4; }),
         {}},
        {"NaN position", u"abc",
         set([](auto& s) { s.navigation = validNavigation(), s.navigation.anchorPositionOffset = std::nan(""); }),
         Refusal::invalidArgument(navigation)},
        {"infinite position", u"abc",
         set([](auto& s) {
             s.navigation = validNavigation();
             // Infinity is refused like NaN, so the position must be finite; a test for NaN alone
             // would let this through.
             s.navigation.anchorPositionOffset = std::numeric_limits<double>::infinity();
         }),
         Refusal::invalidArgument(navigation)},
        {"secondary splits pair", pairText,
         set([](auto& s) { s.navigation = validNavigation(), s.navigation.secondary = 2; }),
         Refusal::outOfRange(secondary)},
        {"vertical goal past end", pairText,
         set([](auto& s) {
             s.navigation = validNavigation();
             // pairText has 4 units, so 4 is the last offset allowed and 5 the first one outside.
             s.navigation.verticalGoal = TMBNavigationBoundary{5, TMBSelectionEdge::leading};
         }),
         Refusal::outOfRange(goal)},
        {"vertical goal association 2", pairText,
         set([](auto& s) {
             s.navigation = validNavigation();
             s.navigation.verticalGoal = TMBNavigationBoundary{1, TMBSelectionEdge(2)};
         }),
         Refusal::invalidArgument(association)},
        {"goal offset before association", pairText,
         set([](auto& s) {
             s.navigation = validNavigation();
             // Offset 2 lies inside the pair and 2 is no valid edge either. The offset is checked
             // first, so its message wins.
             s.navigation.verticalGoal = TMBNavigationBoundary{2, TMBSelectionEdge(2)};
         }),
         Refusal::outOfRange(goal)},
        {"active pair before empty span", u"abc", withSpans({{1, 1}}, {7, 7}), Refusal::outOfRange(splitsActive)},
        {"collapse before edge", u"abc",
         [] {
             TMBSelectionSet s = withSpans({}, {0, 1});
             s.anchorEdge = TMBSelectionEdge(3);
             return s;
         }(),
         Refusal::invalidArgument(collapsed)},
        {"edge before navigation", u"abc",
         set([](auto& s) {
             s.caretEdge = TMBSelectionEdge(2);
             s.navigation = validNavigation();
             s.navigation.affinity = 7;
         }),
         Refusal::invalidArgument(edge)},
        {"navigation before spans", u"abc",
         [] {
             // The reversed span {2, 1} would be refused as empty, but granularity 9, above the
             // largest accepted value of 4, is found first.
             TMBSelectionSet s = withSpans({{2, 1}});
             s.navigation = validNavigation();
             s.navigation.granularity = 9;
             return s;
         }(),
         Refusal::invalidArgument(navigation)},
        {"bookmark bound to this text", u"# a", bookmarked(basisOf(u"# a", u"a"), {{0, 1}}), {}},
        {"bookmark without basis", u"# a", bookmarked(nullptr), Refusal::invalidArgument(foreign)},
        {"bookmark of other source", u"# a", bookmarked(basisOf(u"# b", u"b")), Refusal::invalidArgument(foreign)},
        {"bookmark writing text with lone surrogate", u"# a",
         bookmarked(basisOf(u"# a", std::u16string(1, char16_t(0xD83D)))), Refusal::invalidArgument(foreign)},
        {"bookmark writing text with the lone surrogate of its source", u"# \xD83D",
         bookmarked(basisOf(u"# \xD83D", std::u16string(1, char16_t(0xD83D))), {{0, 1}}), {}},
        {"bookmark span outside writing text", u"# a", bookmarked(basisOf(u"# a", u"a"), {{0, 2}}),
         Refusal::outOfRange(splitsSpan)},
        {"bookmark checked before the set", u"# a",
         [] {
             // The bookmark's span {1, 0} is reversed and the active offset 9 lies past the three
             // units of the source. The message about nonempty spans shows that the bookmark is
             // checked ahead of the set holding it.
             TMBSelectionSet s = bookmarked(basisOf(u"# a", u"a"), {{1, 0}});
             s.active = {9, 9};
             return s;
         }(),
         Refusal::invalidArgument(nonempty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf([&] { TMBInkBuffer::checkSelectionSet(c.set, c.text); }), c.expected);
    }
}

// Both ends must lie on a boundary, in either order. pairText allows 0, 1, 3 and 4, so the
// backward pair {4, 0} passes and comes back unchanged.
TEST(SelectionTest, CheckSelectionAcceptsScalarBoundariesOnly)
{
    struct Case {
        const char* name;
        TMBSelection selection;
        bool valid;
    };
    const Case cases[] = {
        {"both at pair edges", {1, 3}, true},
        {"backward", {4, 0}, true},
        {"anchor splits pair", {2, 0}, false},
        {"caret past end", {0, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Refusal refusal =
            refusalOf([&] { EXPECT_EQ(TMBInkBuffer::checkSelection(c.selection, pairText), c.selection); });
        EXPECT_EQ(refusal,
                  c.valid ? Refusal{} : Refusal::outOfRange("selection splits a UTF-16 scalar or exceeds source"));
    }
}

// Only a high surrogate directly followed by a low one forms a pair. Here the low one comes first,
// so offset 2 between them is a boundary, as is the end at 4; 5 lies outside the text.
TEST(SelectionTest, UnpairedSurrogatesDoNotMakeTheirNeighboursInvalid)
{
    const std::u16string lone{u'a', char16_t(0xDE00), char16_t(0xD83D), u'b'};
    for (std::uint64_t offset = 0; offset <= lone.size(); ++offset)
        EXPECT_TRUE(TMBScalarBoundary(lone, offset)) << offset;
    EXPECT_FALSE(TMBScalarBoundary(lone, 5));
}

// The span is put in ascending order, {5, 2} giving {2, 5}, while the active pair keeps its
// direction. A collapsed pair gives no span, since validation refuses empty ones.
TEST(SelectionTest, PlainSetOfAPair)
{
    const TMBSelectionSet backward = TMBPlainSelectionSet({5, 2});
    EXPECT_EQ(backward.spans, (std::vector<TMBSlice>{{2, 5}}));
    EXPECT_EQ(backward.active, (TMBSelection{5, 2}));
    EXPECT_EQ(backward.anchorEdge, TMBSelectionEdge::leading);
    EXPECT_EQ(backward.caretEdge, TMBSelectionEdge::leading);
    EXPECT_EQ(backward.navigation, TMBNavigationContext());
    EXPECT_FALSE(backward.projection);
    EXPECT_TRUE(TMBPlainSelectionSet({3, 3}).spans.empty());
}

// Each change works on its own copy of the base set. Navigation fields count here even while valid
// is false, although validation skips them then, so two sets that validation treats alike can
// still be unequal.
TEST(SelectionTest, EqualityComparesEveryField)
{
    const TMBSelectionSet base = withSpans({{1, 2}});
    struct Case {
        const char* name;
        void (*change)(TMBSelectionSet&);
        bool equal;
    };
    const Case cases[] = {
        {"unchanged", [](TMBSelectionSet&) {}, true},
        {"span end", [](TMBSelectionSet& s) { s.spans[0].end = 3; }, false},
        {"extra span",
         [](TMBSelectionSet& s) {
             s.spans.push_back({4, 5});
         },
         false},
        {"caret", [](TMBSelectionSet& s) { s.active.caret = 1; }, false},
        {"edge", [](TMBSelectionSet& s) { s.caretEdge = TMBSelectionEdge::trailing; }, false},
        {"navigation field while invalid", [](TMBSelectionSet& s) { s.navigation.granularity = 2; }, false},
        {"secondary", [](TMBSelectionSet& s) { s.navigation.secondary = 0; }, false},
        {"negative zero position", [](TMBSelectionSet& s) { s.navigation.anchorPositionOffset = -0.0; }, true},
        {"bookmark", [](TMBSelectionSet& s) { s.projection = TMBProjectedSelection(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBSelectionSet changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal);
    }
    // NaN differs from itself, so a set holding one isn't equal even to itself. Code that detects
    // changes by equality would see a change each time it compares such a set.
    TMBSelectionSet notANumber = base;
    notANumber.navigation.anchorPositionOffset = std::nan("");
    EXPECT_FALSE(notANumber == notANumber);
}

// Bases match when the pointers are the same or when both point to equal texts. A null basis
// matches only another null one, so the comparison has to deal with null before it reads a basis.
TEST(SelectionTest, BookmarksCompareTheirBasesByIdentityOrText)
{
    TMBProjectedSelection a;
    a.basis = basisOf(u"*a*", u"a");
    TMBProjectedSelection b = a;
    EXPECT_EQ(a, b);
    b.basis = basisOf(u"*a*", u"a");
    EXPECT_EQ(a, b) << "distinct but equal bases";
    b.basis = basisOf(u"*a*", u"b");
    EXPECT_NE(a, b);
    b.basis = nullptr;
    EXPECT_NE(a, b);
    a.basis = nullptr;
    EXPECT_EQ(a, b);
}
