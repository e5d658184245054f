// Finding a formula again in a session, and the proven replacement of its body.

#include <gtest/gtest.h>

#include <stdexcept>

#include "TMBCore/formula/TMBFormula.h"
#include "TMBCore/session/TMBSession.h"

namespace TMB::Loftra {
namespace {

// The one formula of a session of that kind, as the writing window would hand it to the editor.
TMBFormulaAsset onlyFormula(const TMBLoftraSession& session, TMBFormulaTokenKind kind)
{
    std::optional<TMBFormulaAsset> found;
    for (const auto& run : session.visualMap()->runs) {
        if (run.formula() && run.formula()->kind == kind) {
            // A second match is reported but does not stop the loop, so the last formula found is
            // the one returned.
            EXPECT_FALSE(found) << "more than one formula";
            found = *run.formula();
        }
    }
    // There is no asset to return here, and a gtest ASSERT cannot be used in a function that
    // returns a value, so the helper throws and the test fails at once.
    if (!found)
        throw std::logic_error("the fixture shows no formula of that kind");
    return *found;
}

// The lookup must match both the kind and the whole range, dollars included. For "$x$" at {0, 3},
// the range {0, 4} takes in one unit too many and {1, 3} leaves out the opening dollar, so both
// find nothing.
TEST(FormulaLookup, FindsOnlyTheExactOwner)
{
    const TMBLoftraSession session(u"$x$ and ![a $y$ b](p)\n\n$$\nz\n$$\n\n$$\nopen\n");
    const TMBSlice inlineOwner{0, 3};
    const auto found = TMBFindFormulaOwner(session, TMBFormulaTokenKind::inlineMath, inlineOwner);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->body, u"x");
    EXPECT_FALSE(TMBFindFormulaOwner(session, TMBFormulaTokenKind::mathBlock, inlineOwner));
    EXPECT_FALSE(TMBFindFormulaOwner(session, TMBFormulaTokenKind::inlineMath, {0, 4}));
    EXPECT_FALSE(TMBFindFormulaOwner(session, TMBFormulaTokenKind::inlineMath, {1, 3}));

    const std::u16string text(*session.buffer.text);
    const std::uint64_t inImage = text.find(u"$y$");
    // The dollars here stand in the description of an image, where the lookup finds no formula
    // even for the exact range.
    EXPECT_FALSE(TMBFindFormulaOwner(session, TMBFormulaTokenKind::inlineMath, {inImage, inImage + 3}));

    const std::uint64_t block = text.find(u"$$\nz");
    // The owner of a block runs through the line feed after its closing line: "$$", "z" and "$$"
    // with their breaks are 3 + 2 + 3 = 8 units. The body leaves out both "$$" lines and the final
    // break.
    const auto display = TMBFindFormulaOwner(session, TMBFormulaTokenKind::mathBlock, {block, block + 8});
    ASSERT_TRUE(display);
    EXPECT_EQ(display->body, u"z");
    EXPECT_FALSE(TMBFindFormulaOwner(session, TMBFormulaTokenKind::inlineMath, {block, block + 8}));

    const std::uint64_t unclosed = text.find(u"$$\nopen");
    // A block without a closing "$$" line is not found, even when the range runs to the end of the
    // text.
    EXPECT_FALSE(TMBFindFormulaOwner(session, TMBFormulaTokenKind::mathBlock, {unclosed, text.size()}));
}

TEST(FormulaBodyReplacement, AcceptedBodies)
{
    struct Case {
        const char* name;
        std::u16string source;
        TMBFormulaTokenKind kind;
        std::u16string body;
        std::u16string edited;
    };
    const auto inlineMath = TMBFormulaTokenKind::inlineMath;
    const auto block = TMBFormulaTokenKind::mathBlock;
    // A block body is replaced by whole lines, each given the container's prefix and a line break.
    // In the quote, "a\nb\nc" gets "> " on its new third line too, and "a\n" leaves a last line of
    // just "> ". An empty body removes the lines altogether, so the two "$$" lines meet.
    const Case cases[] = {
        {"inline body", u"$x$ after", inlineMath, u"y", u"$y$ after"},
        {"longer inline body", u"a $x$ b", inlineMath, u"x^2+1", u"a $x^2+1$ b"},
        {"block body", u"$$\na\n$$\n", block, u"b", u"$$\nb\n$$\n"},
        {"block in a quote gets the quote's prefix on every line", u"> $$\n> a\n> b\n> $$\n", block, u"a\nb\nc",
         u"> $$\n> a\n> b\n> c\n> $$\n"},
        {"block in a list keeps the item's indentation", u"- $$\n  x\n  $$\n", block, u"y\nz",
         u"- $$\n  y\n  z\n  $$\n"},
        {"CR LF body is normalised; replaced lines keep their breaks", u"$$\r\na\r\n$$\r\n", block, u"b\r\nc",
         u"$$\r\nb\r\nc\r\n$$\r\n"},
        {"a body ending in a line feed gets an empty last line", u"> $$\n> a\n> $$\n", block, u"a\n",
         u"> $$\n> a\n> \n> $$\n"},
        {"an empty block body removes every body line", u"$$\na\nb\n$$\n", block, u"", u"$$\n$$\n"},
        {"an unchanged body leaves the text as it is", u"$$\na\n$$\n", block, u"a", u"$$\na\n$$\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.source);
        const TMBFormulaAsset asset = onlyFormula(session, c.kind);
        const TMBFormulaBodyReplacement result = TMBPrepareFormulaBodyReplacement(session, asset, c.body);
        EXPECT_EQ(result.editedSource, c.edited);
        EXPECT_EQ(result.before, asset);
        std::u16string rebuilt = c.source;
        // Applying `slice` and `replacement` by hand must give the same text as `editedSource`,
        // since a caller may use either. The slice refers to the source before the edit.
        rebuilt.replace(result.slice.begin, result.slice.end - result.slice.begin, result.replacement);
        EXPECT_EQ(rebuilt, c.edited);
        const TMBLoftraSession edited(c.edited);
        // The promised `after` is checked against a fresh session of the edited text: its range
        // must lead to a formula equal to it in every compared field.
        EXPECT_EQ(TMBFindFormulaOwner(edited, c.kind, result.after.source), result.after);
    }
}

TEST(FormulaBodyReplacement, InlineEditTouchesTheBodyAlone)
{
    const TMBLoftraSession session(u"$x$ and [r]\n\n[r]: /u\n");
    const auto result =
        TMBPrepareFormulaBodyReplacement(session, onlyFormula(session, TMBFormulaTokenKind::inlineMath), u"y");
    // Only the unit between the dollars is replaced. The new body is as long as the old one, so
    // the owner stays at {0, 3} and the reference behind it does not move.
    EXPECT_EQ(result.slice, (TMBSlice{1, 2}));
    EXPECT_EQ(result.replacement, u"y");
    EXPECT_EQ(result.after.source, (TMBSlice{0, 3}));
    EXPECT_EQ(result.after.body, u"y");
}

TEST(FormulaBodyReplacement, RefusedBodies)
{
    struct Case {
        const char* name;
        std::u16string source;
        TMBFormulaTokenKind kind;
        std::u16string body;
        const char* sentence;
    };
    const auto inlineMath = TMBFormulaTokenKind::inlineMath;
    const auto block = TMBFormulaTokenKind::mathBlock;
    const char* notProven = "Formula body edit would change its owner/frame or outside AST metadata";
    // Most of these bodies would change what the text around them means. Putting "a$ b" into "$x$
    // b" gives "$a$ b$ b", where the formula would end after "a"; a "$$" line inside a block would
    // close it early. The last two rows are refused for the body itself and have sentences of
    // their own.
    const Case cases[] = {
        {"empty inline body", u"$x$ b", inlineMath, u"", notProven},
        {"\"$$\" in an inline body", u"$x$ b", inlineMath, u"a$$b", notProven},
        {"a dollar that ends the inline formula early", u"$x$ b", inlineMath, u"a$ b", notProven},
        {"a line break in an inline body", u"$x$ b", inlineMath, u"a\nb", notProven},
        {"a CR LF in an inline body", u"$x$ b", inlineMath, u"a\r\nb", notProven},
        {"a \"$$\" line closes the block early", u"$$\na\n$$\n", block, u"a\n$$\nb", notProven},
        {"an inline body inside a quote that breaks the quote", u"> $x$ b", inlineMath, u"a\n> c", notProven},
        {"an inline body in a list item that starts a new item", u"- $x$ b", inlineMath, u"a\n- c", notProven},
        {"an unpaired surrogate", u"$x$", inlineMath, std::u16string(1, u'\xD800'),
         "replacement contains an unpaired UTF-16 surrogate"},
        {"a body beyond the source limit", u"$x$", inlineMath, std::u16string(65537, u'y'),
         "Formula body exceeds the supported source limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.source);
        const TMBFormulaAsset asset = onlyFormula(session, c.kind);
        // The message is compared as well as the type, which EXPECT_THROW alone cannot do. The
        // failure after the call reports a body that was accepted, and the loop goes on with the
        // next case.
        try {
            TMBPrepareFormulaBodyReplacement(session, asset, c.body);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.sentence);
        }
    }
}

TEST(FormulaBodyReplacement, BodyLengthLimit)
{
    const TMBLoftraSession session(u"$x$");
    const auto asset = onlyFormula(session, TMBFormulaTokenKind::inlineMath);
    // This is the longest body accepted, one unit less than the 65,537 refused above; the two
    // cases together fix the limit.
    const std::u16string longest(65536, u'y');
    EXPECT_EQ(TMBPrepareFormulaBodyReplacement(session, asset, longest).after.body, longest);
}

TEST(FormulaBodyReplacement, StaleAssetIsRefused)
{
    const TMBLoftraSession before(u"$x$ b");
    const TMBFormulaAsset asset = onlyFormula(before, TMBFormulaTokenKind::inlineMath);
    const TMBLoftraSession moved(u"a $x$ b");
    const TMBLoftraSession changed(u"$z$ b");
    // Each session breaks the old asset in another way. In `moved` the same formula now starts at
    // 2, so {0, 3} no longer covers it. In `changed` kind and range still match but the body is
    // "z", so comparing the range alone would let the edit through.
    for (const TMBLoftraSession* session : {&moved, &changed}) {
        try {
            TMBPrepareFormulaBodyReplacement(*session, asset, u"y");
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Formula body edit requires the exact current actual owner");
        }
    }
}

} // namespace
} // namespace TMB::Loftra
