/*
 * Checks how source is rewritten when an edit cuts a link labelled by its own text, or a character
 * reference that decodes to several units. Two tables run the rewriting functions directly and
 * compare the new source, or the absence of one; a third sends such cases through whole edits,
 * where the visible text changes but the link must still find its definition. The last test holds
 * re-entry entries open to measure how deeply edits nest, and that reaching the limit refuses them
 * with the session unchanged.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <optional>

using namespace TMB::Loftra;
using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;

namespace {

struct ExpansionCase {
    const char* name;
    std::u16string_view document;
    std::u16string_view range; // marked in the writing text
    // Decides the case of a link lying wholly inside the range: false leaves it alone, since a
    // replacement removes it anyway, and true rewrites it too, since formatting keeps it.
    bool coveredToo;
    // The whole document after rewriting. No value means that there was nothing to rewrite, which
    // the tests tell apart from getting a document back.
    std::optional<std::u16string_view> expanded;
};

TEST(ReferenceExpansionTest, LinksLabelledByTheirTextBecomeFullReferencesWhereAnEditTouchesThem)
{
    // In [foo] the text doubles as the label, so changing the text would lose the definition.
    // Written as [foo][foo], the first part can change while the second still names it. Links that
    // carry their own destination or a separate label have nothing to lose and expect no value.
    const ExpansionCase cases[] = {
        {"no definitions, nothing to do", u"[foo](/u) bar", u"f[]oo bar", false, std::nullopt},
        {"a caret in a shortcut link", u"[foo] bar\n\n[foo]: /u", u"f[]oo bar", false, u"[foo][foo] bar\n\n[foo]: /u"},
        {"a caret in a collapsed link", u"[foo][] bar\n\n[foo]: /u", u"f[]oo bar", false,
         u"[foo][foo] bar\n\n[foo]: /u"},
        {"the label keeps the text's own source", u"[*f*oo] bar\n\n[*f*oo]: /u", u"fo[]o bar", false,
         u"[*f*oo][*f*oo] bar\n\n[*f*oo]: /u"},
        {"an inline link is never rewritten", u"[foo](/x) bar\n\n[foo]: /u", u"f[]oo bar", false, std::nullopt},
        {"a full reference is never rewritten", u"[foo][bar] x\n\n[bar]: /u", u"f[]oo x", false, std::nullopt},
        {"a range ending in the link", u"ab [foo]\n\n[foo]: /u", u"a[b f]oo", false, u"ab [foo][foo]\n\n[foo]: /u"},
        {"a covered link is left to the replacement", u"ab [foo] c\n\n[foo]: /u", u"ab [foo] c", false, std::nullopt},
        {"a covered link is rewritten for formatting", u"ab [foo] c\n\n[foo]: /u", u"ab [foo] c", true,
         u"ab [foo][foo] c\n\n[foo]: /u"},
        {"two links touched by one range", u"[ab] and [cd]\n\n[ab]: /1\n[cd]: /2", u"a[b and c]d", false,
         u"[ab][ab] and [cd][cd]\n\n[ab]: /1\n[cd]: /2"},
        {"a range outside every link", u"[ab] and [cd]\n\n[ab]: /1\n[cd]: /2", u"ab [and] cd", false, std::nullopt},
        {"a link inside an image is no link of its own", u"![a [foo] b](i.png) x\n\n[foo]: /u", u"x[]", false,
         std::nullopt},
    };
    for (const ExpansionCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        const TMBSlice range = markedRange(session, test.range);
        const std::optional<std::u16string> expanded = detail::expandedReferenceLabels(session, range, test.coveredToo);
        // Presence has to agree before the texts are compared, because the expected value is
        // dereferenced on the strength of the actual one.
        ASSERT_EQ(expanded.has_value(), test.expanded.has_value());
        if (expanded) {
            EXPECT_EQ(visible(*expanded), visible(*test.expanded));
        }
    }
}

TEST(ReferenceExpansionTest, ARangeBeyondTheWritingTextIsARangeError)
{
    const TMBLoftraSession session(u"[foo]\n\n[foo]: /u");
    // Just the kind of the refusal is compared, so the wording of the error may change without
    // breaking this test.
    EXPECT_EQ(refusalOf([&] {
                  detail::expandedReferenceLabels(session, {0, 99}, false);
              }).kind,
              Refusal::Kind::outOfRange);
}

// The reference in the first rows decodes to two units, f and j, and its source has no position
// between them, so a caret there turns it into plain fj. A range that holds both units, or a
// reference of one unit, cuts nothing. The function called here takes no coveredToo, so that
// column has no effect.
TEST(ReferenceExpansionTest, CharacterReferencesCutByARangeBecomeTheirText)
{
    const ExpansionCase cases[] = {
        {"a caret between two decoded letters", u"a &fjlig; b", u"a f[]j b", false, u"a fj b"},
        {"a range that starts between them", u"a &fjlig; b", u"a f[j b]", false, u"a fj b"},
        {"a range that holds both glyphs", u"a &fjlig; b", u"a [fj] b", false, std::nullopt},
        {"a reference of one unit is never cut", u"a &amp; b", u"a [&] b", false, std::nullopt},
        {"decoded spaces are written back as spaces", u"a&ThickSpace;b", u"a\u205F[]\u200Ab", false, u"a\u205F\u200Ab"},
        {"a decoded combining mark is left alone", u"x&nvlt;y", u"x<[]\u20D2y", false, std::nullopt},
    };
    for (const ExpansionCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        const TMBSlice range = markedRange(session, test.range);
        const std::optional<std::u16string> expanded = detail::expandedSelectedAtoms(session, range);
        ASSERT_EQ(expanded.has_value(), test.expanded.has_value());
        if (expanded) {
            EXPECT_EQ(visible(*expanded), visible(*test.expanded));
        }
    }
}

// Rows give the source, the marked range, the text typed and the source expected. In the first,
// the caret after f has [foo] expanded to [foo][foo], and X then goes into the text alone, giving
// [fXoo][foo]. Where the range holds the whole link, it goes without leaving a label behind.
const EditCase expansionEdits[] = {
    {"typing inside a shortcut reference link", u"[foo]\n\n[foo]: /u", u"f[]oo", u"X", u"[fXoo][foo]\n\n[foo]: /u", {}},
    {"typing inside a collapsed reference link",
     u"see [foo][]\n\n[foo]: /u",
     u"see f[]oo",
     u"X",
     u"see [fXoo][foo]\n\n[foo]: /u",
     {}},
    {"deleting the end of a shortcut link's text",
     u"[foo] bar\n\n[foo]: /u",
     u"fo[o] bar",
     u"",
     u"[fo][foo] bar\n\n[foo]: /u",
     {}},
    {"replacing a range that holds a whole shortcut link removes it",
     u"a [foo] b\n\n[foo]: /u",
     u"[a foo] b",
     u"x",
     u"x b\n\n[foo]: /u",
     {}},
    {"typing between the glyphs of a character reference", u"a &fjlig; b", u"a f[]j b", u"X", u"a fXj b", {}},
    {"deleting one glyph of a character reference", u"a &fjlig; b", u"a [f]j b", u"", u"a j b", {}},
    {"typing next to a one-unit reference keeps it", u"a &amp; b", u"a &[] b", u"X", u"a &amp;X b", {}},
};

TEST(ReferenceExpansionTest, EditsThatCutALabelOrAnAtomAreCommittedOnTheExpandedSource)
{
    expectWritingEdits(expansionEdits);
}

// Each hand-off between the edits narrows its case: replacing inside a reference link re-enters the
// replacement once, on a candidate whose link no longer needs expanding. The bound sits above that.
TEST(ReferenceExpansionTest, ReenteringEditsAreBoundedAndEachReentryNarrows)
{
    // Each edit hands its case on a bounded number of times: it is taken with that many entries left
    // under the bound and refused, without a trace, with one fewer.
    struct Case {
        const char* name;
        std::u16string_view document;
        // Offsets count in the writing text, which has no list marker and puts one break between
        // paragraphs: {1, 5} over the paragraphs one and two covers ne, the break and t.
        TMBSlice range;
        std::u16string_view typed;
        std::size_t depth; // entries open at once while the edit runs
    };
    const Case cases[] = {
        {"typing inside a shortcut reference link", u"[foo]\n\n[foo]: /u", {1, 1}, u"X", 3},
        {"two lines typed into a list item", u"- item", {2, 2}, u"a\nb", 5},
        {"a word typed over two paragraphs", u"one\n\ntwo", {1, 5}, u"X", 2},
    };
    // The held entries play the part of enclosing edits and count towards the same limit as those
    // the edit opens itself. They are released when the vector is destroyed on return, so the
    // depth can be expected to be zero afterwards.
    const auto editWithOpenEntries = [](const Case& test, std::size_t open) {
        std::vector<std::unique_ptr<detail::EditReentry>> held;
        for (std::size_t k = 0; k < open; ++k)
            held.push_back(std::make_unique<detail::EditReentry>());
        TMBLoftraSession session{std::u16string(test.document)};
        const SessionSnapshot before(session);
        const Refusal refusal = refusalOf([&] { session.replaceVisual(test.range, std::u16string(test.typed)); });
        if (refusal.kind != Refusal::Kind::none) {
            EXPECT_TRUE(SessionSnapshot(session) == before) << "a refusal changed the session";
        }
        return refusal;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The two calls pin the depth from both sides. For a depth of 3, the first leaves three
        // entries under the limit, which suffice, and the second leaves two, which do not. An edit
        // that came to nest deeper would fail the first check, and one that nested less the
        // second. The subtraction is unsigned, so maxEditReentry must not be smaller than the
        // largest depth listed, 5.
        EXPECT_EQ(editWithOpenEntries(test, detail::maxEditReentry - test.depth), Refusal{});
        EXPECT_EQ(editWithOpenEntries(test, detail::maxEditReentry - test.depth + 1),
                  Refusal::invalidArgument(detail::editReentryRefusal));
        EXPECT_EQ(detail::EditReentry::depth(), 0u) << "every entry is closed again, also after a refusal";
    }
}

} // namespace
