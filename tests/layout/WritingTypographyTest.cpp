/*
 * Checks the fonts, colours, line heights and style spans worked out for a session's text, and
 * above all that a build made from an earlier one equals a build made whole. A test turns Markdown
 * into a session, builds its typography, edits through replaceSource and builds again with the
 * typography from before the edit passed as the previous one. expectSameTypography compares such a
 * build with one made from nothing, and expectDerivationHolds compares it with its predecessor
 * outside the stretch it reports as changed. The random tests use fixed seeds and hand each result
 * on as the next previous one, so an error in one step would be carried into the next. Flags,
 * counters and storage addresses show whether the incremental path was really taken, since equal
 * output alone would not.
 */
#include "LayoutFixture.h"

#include <functional>
#include <random>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

class WritingTypographyTest : public Testing::LayoutTest {};

// Looks up the first occurrence of the needle in the writing text, where the Markdown markers are
// already gone, so a needle has to be picked with the words before it in mind. The result is a
// reference, so callers keep the typography in a local while they read it.
const Text::Attributes& attributesAtText(const TMBWritingTypography& typography, std::u16string_view needle)
{
    const auto at = typography.fullBacking.string().find(needle);
    EXPECT_NE(at, std::u16string_view::npos) << "missing text";
    // EXPECT_NE does not stop the function, so a missing needle falls back to offset 0: the
    // failure is recorded, and npos is never used as an offset.
    return typography.fullBacking.attributesAt(at == std::u16string_view::npos ? 0 : at);
}

TEST_F(WritingTypographyTest, SizeTableHoldsWithThePinnedFonts)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::u16string text;
        double size;
        double minimumLineHeight;
        double spaceBefore;
    };
    // The expected heading line heights equal 1.25 times the font size, rounded to a whole number:
    // 21 gives 26.25 and so 26, 14 gives 17.5 and so 18. The body row is looser, with 24 for a
    // size of 15.
    const Case cases[] = {
        {"body", u"Body text\n", u"Body", 15, 24, 0},       {"heading 1", u"# One\n", u"One", 28, 35, 28},
        {"heading 2", u"## Two\n", u"Two", 21, 26, 20},     {"heading 3", u"### Three\n", u"Three", 17, 21, 14},
        {"heading 4", u"#### Four\n", u"Four", 15, 19, 10}, {"heading 5", u"##### Five\n", u"Five", 14, 18, 8},
        {"heading 6", u"###### Six\n", u"Six", 13, 16, 8},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto session = sessionOf(test.markdown);
        const auto typography = typographyOf(session);
        const Text::Attributes& attributes = attributesAtText(typography, test.text);
        // The pointer-like members are asserted, not expected, because the next lines dereference
        // them; a missing font should end the test with a message, not a crash.
        ASSERT_TRUE(attributes.font);
        EXPECT_DOUBLE_EQ(attributes.font->size(), test.size);
        ASSERT_TRUE(attributes.paragraphStyle);
        EXPECT_DOUBLE_EQ(attributes.paragraphStyle->minimumLineHeight, test.minimumLineHeight);
        // The level comes from the parsed block, not from the table, so a row also fails when its
        // Markdown is read as the wrong kind of heading. Body text has level 0, which is why the
        // bold check skips it.
        const std::int32_t level = session.visualMap()->blocks.front().level;
        EXPECT_DOUBLE_EQ(TMBHeadingSpaceBefore(level), test.spaceBefore);
        if (level != 0) {
            EXPECT_NE(attributes.font->traits() & Text::boldTrait, 0u) << "semibold falls back to bold";
        }
    }
    // Levels outside 1 to 6 are accepted: 9 gets the same 8 points as levels 5 and 6, and 0, the
    // level of body text, gets no space.
    EXPECT_DOUBLE_EQ(TMBHeadingSpaceBefore(9), 8);
    EXPECT_DOUBLE_EQ(TMBHeadingSpaceBefore(0), 0);
}

TEST_F(WritingTypographyTest, FocusModeUsesTheLargerBase)
{
    const Text::Font body = TMBWritingBodyFont(TMBWritingMode::focus);
    EXPECT_DOUBLE_EQ(body.size(), 16);
    // Each value is the size from the table test scaled by 16/15 and rounded to the nearest half
    // point: 21 becomes 22.4 and so 22.5, 13 becomes 13.87 and so 14. Entry 0 is level 1, hence
    // the level - 1 below.
    const double expected[] = {30, 22.5, 18, 16, 15, 14};
    for (int level = 1; level <= 6; ++level) {
        EXPECT_DOUBLE_EQ(TMBWritingFont(body, TMBFace::heading, level).size(), expected[level - 1]);
    }
    EXPECT_DOUBLE_EQ(TMBWritingFont(body, TMBFace::code, 0).size(), 14);
    EXPECT_DOUBLE_EQ(TMBWritingFont(body, TMBFace::footnoteReference, 0).size(), 11.5);
    auto session = sessionOf(u"Text\n");
    // The mode is a plain member of the session and has to be set before the build, which reads it
    // from there. The line height then follows the larger base: 26 here against 24 in the table
    // test.
    session.mode = TMBWritingMode::focus;
    const auto typography = typographyOf(session);
    EXPECT_DOUBLE_EQ(typography.containerIndent, 24);
    EXPECT_DOUBLE_EQ(typography.defaultSnapshot->defaultAttributes.paragraphStyle->minimumLineHeight, 26);
}

TEST_F(WritingTypographyTest, FontsAndColoursOfRunKinds)
{
    const auto session = sessionOf(u"Use `code` and [link](u) and ~~gone~~ and ==mark==.\n\n> quoted [in](q)\n\n"
                                   u"```\nblock\n```\n\n###### deep\n\n##### five\n");
    const auto typography = typographyOf(session);
    const auto light = Graphics::defaultSystemColors();
    const Graphics::Color accent = light.resolve(Graphics::SystemColor::controlAccent);
    const Graphics::Color label = light.resolve(Graphics::SystemColor::label);
    const Graphics::Color secondary = light.resolve(Graphics::SystemColor::secondaryLabel);

    // Inline code and fenced code share one font and differ in colour alone: the inline run has
    // its own foreground, while the fenced block keeps the label colour. The two checks on the
    // block pin both halves of that rule.
    const auto& code = attributesAtText(typography, u"code");
    EXPECT_NE(code.font->traits() & Text::monospaceTrait, 0u);
    EXPECT_DOUBLE_EQ(code.font->size(), 13);
    EXPECT_EQ(*code.foreground, (Graphics::Color{0.66, 0.18, 0.36, 1.0}));
    const auto& block = attributesAtText(typography, u"block");
    EXPECT_EQ(*block.foreground, label) << "preformatted code keeps the label colour";
    EXPECT_EQ(*block.font, *code.font);
    EXPECT_EQ(attributesAtText(typography, u"link").underlineStyle, 1);
    EXPECT_EQ(*attributesAtText(typography, u"link").foreground, accent);
    EXPECT_EQ(*attributesAtText(typography, u"in").foreground, accent) << "a link in a quote stays a link";
    EXPECT_EQ(*attributesAtText(typography, u"quoted").foreground, secondary);
    EXPECT_EQ(attributesAtText(typography, u"gone").strikethroughStyle, 1);
    EXPECT_TRUE(attributesAtText(typography, u"mark").background);
    // A level 6 heading takes the secondary colour while level 5 still has the label colour, so
    // the two headings together fix where the change happens.
    EXPECT_EQ(*attributesAtText(typography, u"deep").foreground, secondary);
    EXPECT_EQ(*attributesAtText(typography, u"five").foreground, label);

    auto dark = light;
    dark.dark = true;
    // The light build is handed in as the previous one although the session has not changed. Only
    // the palette differs, so a build that reused the earlier attributes without comparing colours
    // would still show the light code colour and fail here.
    const auto darkTypography = TMBSharedWritingTypography(session, std::nullopt, &typography, dark);
    EXPECT_EQ(*attributesAtText(darkTypography, u"code").foreground, (Graphics::Color{0.94, 0.58, 0.70, 1.0}));
}

// Code blocks keep the label colour and inline code its own in every part of a long document (the
// blocks are looked up by chunks of the map's blocks), in a whole build and in one after typing.
TEST_F(WritingTypographyTest, CodeBlocksAreBlocksThroughoutALongDocument)
{
    // Three block records a section: three chunks of them at least.
    const std::size_t sections = TMBVisualBlockList::chunkCapacity;
    std::u16string markdown;
    for (std::size_t section = 0; section < sections; ++section) {
        markdown += u"Words and `code` here.\n\n```\nblock\n```\n\n- item with `code`\n\n";
    }
    auto session = sessionOf(markdown);
    const Graphics::Color label = Graphics::defaultSystemColors().resolve(Graphics::SystemColor::label);
    // The session is captured by reference, so the second call reads the map as it stands after
    // the edit. An ASSERT inside the lambda leaves only the lambda; the test itself goes on.
    const auto check = [&](const TMBWritingTypography& typography) {
        ASSERT_GT(session.visualMap()->blocks.chunkCount(), 2u);
        // Offsets found in the map's text are used directly on the backing, which works because
        // both hold the same writing text unit for unit.
        const std::u16string_view writing = session.visualMap()->text->view();
        std::size_t blocks = 0;
        std::size_t inline_ = 0;
        for (std::size_t at = writing.find(u"block"); at != std::u16string_view::npos;
             at = writing.find(u"block", at + 1), ++blocks) {
            ASSERT_EQ(*typography.fullBacking.attributesAt(at).foreground, label) << at;
        }
        for (std::size_t at = writing.find(u"code"); at != std::u16string_view::npos;
             at = writing.find(u"code", at + 1), ++inline_) {
            ASSERT_NE(*typography.fullBacking.attributesAt(at).foreground, label) << at;
        }
        // The loops above would pass if they found nothing, so the matches are counted: one fenced
        // block a section, and two pieces of inline code, one in the paragraph and one in the list
        // item.
        EXPECT_EQ(blocks, sections);
        EXPECT_EQ(inline_, 2 * sections);
    };
    auto typography = typographyOf(session);
    check(typography);
    // A letter typed into the last paragraph but one: the build looks up only the blocks around it.
    const std::u16string text(session.buffer.text->view());
    // The inner rfind gives the last section's paragraph, and starting the outer one a unit
    // earlier gives the one before it. The edit thus has blocks on both sides of it, almost all of
    // them ahead.
    const std::size_t at = text.rfind(u"Words", text.rfind(u"Words") - 1);
    session.replaceSource({at, at}, u"x");
    typography = typographyOf(session, &typography);
    // Without a derivation the second check would only repeat the test of a whole build, so its
    // presence is asserted first.
    ASSERT_TRUE(typography.defaultSnapshot->derivation);
    check(typography);
}

// Spans tile the text: the first begins at 0, each begins where the one before ended, and the last
// ends at the backing's length. Neighbours must differ in flags or level, since two spans with the
// same key should have been joined into one.
TEST_F(WritingTypographyTest, SpansCoverTheWritingTextWithoutRepeats)
{
    const auto session = sessionOf(u"A *b* c\n\n# H\n\n- x\n");
    const auto typography = typographyOf(session);
    const auto& spans = typography.defaultSnapshot->spans;
    ASSERT_FALSE(spans.empty());
    std::uint64_t cursor = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].slice.begin, cursor);
        cursor = spans[i].slice.end;
        if (i > 0) {
            EXPECT_FALSE(spans[i].flags == spans[i - 1].flags && spans[i].level == spans[i - 1].level);
        }
    }
    EXPECT_EQ(cursor, typography.fullBacking.length());
    // The snapshot and the typography must share one backing object, not hold two equal ones.
    EXPECT_TRUE(typography.defaultSnapshot->backing.sameObject(typography.fullBacking));
}

// With no text there are no spans to carry a font, so the single entry at offset 0 is what still
// supplies the body font.
TEST_F(WritingTypographyTest, EmptyDocumentHasOneEmptyFont)
{
    const auto session = sessionOf(u"");
    const auto typography = typographyOf(session);
    EXPECT_EQ(typography.fullBacking.length(), 0u);
    EXPECT_TRUE(typography.defaultSnapshot->spans.empty());
    ASSERT_EQ(typography.emptyFonts.size(), 1u);
    EXPECT_EQ(typography.emptyFonts[0].offset, 0u);
    EXPECT_EQ(typography.emptyFonts[0].font, TMBWritingBodyFont(TMBWritingMode::writing));
}

TEST_F(WritingTypographyTest, EmptyFontsOfCodeAndTables)
{
    const auto session = sessionOf(u"Text\n\n```\nx\n```\n\n| a |\n|---|\n| b |\n");
    const auto typography = typographyOf(session);
    // The fenced block and the table have an entry each even though both hold text, in document
    // order: the code font first, then the body font for the table. The plain paragraph adds none.
    ASSERT_EQ(typography.emptyFonts.size(), 2u);
    EXPECT_NE(typography.emptyFonts[0].font.traits() & Text::monospaceTrait, 0u);
    EXPECT_EQ(typography.emptyFonts[1].font, TMBWritingBodyFont(TMBWritingMode::writing));
}

// Compares everything an incremental build must reproduce: characters, attribute runs, spans,
// decorated runs and empty fonts. The serial and the derivation are left out, as they tell how a
// build came about. An ASSERT here returns from this helper alone, which is why the callers with
// loops look at HasFailure afterwards.
void expectSameTypography(const TMBWritingTypography& incremental, const TMBWritingTypography& fresh)
{
    ASSERT_EQ(incremental.fullBacking.string(), fresh.fullBacking.string());
    const auto& a = incremental.fullBacking.runs();
    const auto& b = fresh.fullBacking.runs();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].range, b[i].range) << "run " << i;
        // Attributes are compared by value through the pointers, because a fresh build need not
        // share attribute objects with a derived one.
        EXPECT_TRUE(*a[i].attributes == *b[i].attributes) << "run " << i;
    }
    EXPECT_EQ(incremental.defaultSnapshot->spans, fresh.defaultSnapshot->spans);
    EXPECT_EQ(incremental.defaultSnapshot->decoratedRuns, fresh.defaultSnapshot->decoratedRuns);
    const auto& made = incremental.emptyFonts;
    const auto& whole = fresh.emptyFonts;
    ASSERT_EQ(made.size(), whole.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Path and offset are compared as well as the font: an edit earlier in the document shifts
        // later entries, and a stale position with the right font would otherwise go unnoticed.
        EXPECT_TRUE(made[i].path == whole[i].path) << "empty font " << i;
        EXPECT_EQ(made[i].offset, whole[i].offset) << "empty font " << i;
        EXPECT_EQ(made[i].font, whole[i].font) << "empty font " << i;
    }
}

// Outside the stretch a derived build names, its backing is the previous backing moved: same characters,
// same attributes.
void expectDerivationHolds(const TMBWritingTypography& derived, const TMBWritingTypography& previous)
{
    ASSERT_TRUE(derived.defaultSnapshot->derivation);
    const TMBTypographyDerivation& derivation = *derived.defaultSnapshot->derivation;
    // The serial ties the derivation to one particular predecessor. The ranges below mean
    // something only against that build, so the caller has to pass the very typography the derived
    // one was made from.
    EXPECT_EQ(derivation.previousSerial, previous.defaultSnapshot->serial);
    EXPECT_NE(derived.defaultSnapshot->serial, previous.defaultSnapshot->serial);
    const Text::AttributedString& now = derived.fullBacking;
    const Text::AttributedString& before = previous.fullBacking;
    const TMBSlice changed = derivation.changed;
    ASSERT_LE(changed.begin, changed.end);
    ASSERT_LE(changed.end, now.length());
    ASSERT_LE(derivation.previousEnd, before.length());
    // The text after the change must have the same length in both builds, or the tails could not
    // be matched. For one letter typed at 3 in a text of length L, changed is {3, 4} and
    // previousEnd is 3: (L + 1) - 4 equals L - 3.
    ASSERT_EQ(now.length() - changed.end, before.length() - derivation.previousEnd);
    EXPECT_TRUE(now.substring({0, changed.begin}) == before.substring({0, changed.begin}));
    EXPECT_TRUE(now.substring({changed.end, now.length()}) ==
                before.substring({derivation.previousEnd, before.length()}));
}

TEST_F(WritingTypographyTest, IncrementalBuildEqualsAFreshOneOverRandomTyping)
{
    const unsigned seed = 4242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto session = sessionOf(u"# Title\n\nSome *text* with `code` and [a link](x).\n\n> quote\n\n- one\n- two\n\n"
                             u"```\nfenced\n```\n\nEnd \U0001F600 here.\n");
    const std::u16string alphabet = u"ab *`_[]#\n\u05D0\U0001F600";
    auto typography = typographyOf(session);
    for (int step = 0; step < 200; ++step) {
        const std::u16string text(session.buffer.text->view());
        // The modulo is size + 1 so that typing at the very end is tried too; the loop below then
        // has to test at < text.size() before it reads a unit.
        std::uint64_t at = random() % (text.size() + 1);
        // Steps back from a low surrogate to the start of its pair, so that an insertion never
        // lands inside a character.
        while (at > 0 && at < text.size() && (text[at] & 0xFC00) == 0xDC00) {
            --at;
        }
        const std::u16string piece = alphabet.substr(random() % alphabet.size(), 1);
        // The alphabet is drawn by UTF-16 unit, and the emoji takes two of its thirteen. Either
        // half stands for the whole emoji, so no lone surrogate is ever inserted.
        if ((piece[0] & 0xFC00) == 0xD800 || (piece[0] & 0xFC00) == 0xDC00) {
            session.replaceSource({at, at}, u"\U0001F600");
        } else if (random() % 4 == 0 && at + 1 < text.size() && (text[at] & 0xFC00) != 0xD800) {
            // One in four of the remaining steps deletes a unit instead of typing, and the drawn
            // piece is dropped. A high surrogate is excluded, as removing it alone would leave
            // half a pair behind.
            session.replaceSource({at, at + 1}, u"");
        } else {
            session.replaceSource({at, at}, piece);
        }
        auto next = typographyOf(session, &typography);
        expectSameTypography(next, typographyOf(session));
        if (next.defaultSnapshot->derivation) {
            expectDerivationHolds(next, typography);
        }
        // Stops at the first bad step, because the next build would start from the wrong
        // typography and bury the cause under later failures.
        if (HasFailure()) {
            FAIL() << "at step " << step;
        }
        typography = std::move(next);
    }
}

// A document long enough that the backing's runs and the span record fill many chunks: typing, deleting
// and opening or closing markup in random paragraphs, each build made from the previous one must equal a
// build made whole, and most of them must be spliced around the edited paragraph.
TEST_F(WritingTypographyTest, PiecewiseBuildsOfALongDocumentEqualWholeOnes)
{
    const unsigned seed = 2718;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::u16string document;
    for (int block = 0; block < 420; ++block) {
        const std::u16string n = std::u16string(1, u'a' + char16_t(block % 26));
        switch (block % 9) {
        case 0:
            document += u"## Head " + n + u"\n\n";
            break;
        case 4:
            document += u"- item *" + n + u"*\n- two `x` [link](u)\n\n";
            break;
        case 7:
            document += u"> quoted **" + n + u"** text\n\n";
            break;
        default:
            document += u"Para " + n + u" has *em* and `code` and **bold** and ~~gone~~ words.\n\n";
            break;
        }
    }
    auto session = sessionOf(document);
    auto typography = typographyOf(session);
    // Guards the premise of the test: with fewer runs the backing might not span several chunks,
    // and splicing between chunks would go untried.
    ASSERT_GT(typography.fullBacking.runs().size(), 2000u) << "several chunks of runs";
    const std::u16string pieces[] = {u"x", u"*", u"`", u"", u"\u05D0"};
    int spliced = 0;
    int unjoined = 0;
    const int steps = 120;
    for (int step = 0; step < steps; ++step) {
        const std::u16string text(session.buffer.text->view());
        // A word's start or a line's last unit, away from the blank lines between blocks.
        std::uint64_t at = random() % text.size();
        if (random() % 3 == 0) {
            while (at + 1 < text.size() && text[at + 1] != u'\n') {
                ++at;
            }
        } else {
            while (at > 0 && text[at - 1] != u' ') {
                --at;
            }
        }
        // Typed, replaced or deleted.
        const std::u16string& piece = pieces[random() % std::size(pieces)];
        // At most one unit goes, and never a line break, so blocks are not joined by deletion
        // here. An empty piece deletes the unit, and another piece replaces it or is typed before
        // it, each half the time. Document and pieces hold no surrogates, so one unit is a whole
        // character.
        const std::uint64_t removed = text[at] != u'\n' && (piece.empty() || random() % 2 == 0) ? 1 : 0;
        // Holding the old text keeps it alive through the edit, so a new text cannot be given the
        // same address and the pointer comparison below can be relied on.
        const std::shared_ptr<const TMBPieceText> writingBefore = session.visualMap()->text;
        session.replaceSource({at, at + removed}, piece);
        auto next = typographyOf(session, &typography);
        spliced += next.ownerIndex->rebased ? 1 : 0;
        // The build read a new writing text a stretch at a time: held in pieces, it is still not joined.
        const TMBPieceText& writing = *session.visualMap()->text;
        if (&writing != writingBefore.get() && writing.pieceCount() > 1) {
            ++unjoined;
            // Asked before the whole build at the end of the step, so the answer speaks for the
            // incremental build alone.
            EXPECT_FALSE(writing.holdsView());
        }
        expectSameTypography(next, typographyOf(session));
        // An edit the session refuses leaves the state, and so the typography, as it was.
        if (next.defaultSnapshot != typography.defaultSnapshot && next.defaultSnapshot->derivation) {
            expectDerivationHolds(next, typography);
        }
        if (HasFailure()) {
            FAIL() << "at step " << step;
        }
        typography = std::move(next);
    }
    // More than 60 of the 120 steps must have been spliced and as many must have left the text in
    // pieces. Otherwise the loop might have compared whole builds with whole builds.
    EXPECT_GT(spliced, steps / 2);
    EXPECT_GT(unjoined, steps / 2);
}

// Edits inside lists, tables and quotes re-read that container alone: the build made from the previous one
// re-collects the spans of the container's writing and must equal a build made whole, its derivation
// holding outside the stretch it names.
TEST_F(WritingTypographyTest, BuildsAfterEditsInsideContainersEqualWholeOnes)
{
    const unsigned seed = 20261219;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The first document nests markup in lists, a table and quotes. The second uses CRLF line ends
    // and has an empty list item, an empty quote line and an empty cell, so edits also fall
    // between CR and LF and next to containers without text.
    const std::u16string documents[] = {
        u"Lead *in*\n\n- one *em*\n- two [link](u)\n  - nested `c`\n\n1. first\n2. ~~gone~~\n\nMiddle\n\n"
        u"| a | **b** |\n|:--|--:|\n| `c` | [d](x) |\n| e |\n\n> quoted ==mark==\n> - in a quote\n\nEnd.\n",
        u"# T\r\n\r\n- a\r\n-\r\n- *c*\r\n\r\n> q\r\n>\r\n> r\r\n\r\n| x |\r\n|---|\r\n|  |\r\n\r\nEnd\r\n",
    };
    // Besides letters and inline markers, the pieces contain line breaks and the starts of list
    // items, cells and quotes, so an edit can change the structure of a container and not just its
    // text.
    const std::u16string pieces[] = {u"x", u"*", u"`", u"\n", u"- ", u"|", u"> ", u"\u05D0"};
    int containerSplices = 0;
    for (const auto& document : documents) {
        auto session = sessionOf(document);
        auto typography = typographyOf(session);
        for (int step = 0; step < 150; ++step) {
            const std::u16string text(session.buffer.text->view());
            const std::uint64_t at = random() % text.size();
            const std::u16string& piece = pieces[random() % std::size(pieces)];
            const std::uint64_t removed = random() % 4 == 0 && (text[at] & 0xFC00) != 0xD800 ? 1 : 0;
            session.replaceSource({at, at + removed}, piece);
            auto next = typographyOf(session, &typography);
            const auto& receipt = session.receipt();
            const auto& blocks = session.parseResult()->root.children;
            // Counts a step only when the index was carried over and the re-read top-level block
            // is neither a paragraph nor a heading. The index is checked against the current
            // children before it is used, because it comes from the receipt and not from this
            // tree.
            if (next.ownerIndex->rebased && receipt && receipt->blockIndex < blocks.size() &&
                blocks[receipt->blockIndex].kind != TMBBlockKind::paragraph &&
                blocks[receipt->blockIndex].kind != TMBBlockKind::heading) {
                ++containerSplices;
            }
            expectSameTypography(next, typographyOf(session));
            if (next.defaultSnapshot != typography.defaultSnapshot && next.defaultSnapshot->derivation) {
                expectDerivationHolds(next, typography);
            }
            if (HasFailure()) {
                FAIL() << "at step " << step;
            }
            typography = std::move(next);
        }
    }
    // The two documents give 300 steps in all, so at least 51 of them must have re-read a
    // container.
    EXPECT_GT(containerSplices, 50) << "the container path must be exercised";
}

// The fonts of items without text of their own, made after one re-read block from the list before it (the
// entries after the block moved and, when the block split or joined, renumbered), equal a whole build's.
TEST_F(WritingTypographyTest, EmptyFontsAfterAReReadBlockEqualAWholeBuilds)
{
    const std::u16string document = u"Lead paragraph.\n\n```\ncode one\n```\n\n# Heading\n\n| a | b |\n|---|---|\n"
                                    u"| c |   |\n\n- one\n-\n- three\n\n<div>html</div>\n\n$$\nx^2\n$$\n\n"
                                    u"Middle paragraph.\n\nTail paragraph.\n\n    indented code\n\n#\n\nEnd.\n\n\n";
    struct Case {
        const char* name;
        std::u16string_view find; // where in the Markdown the edit starts
        std::size_t remove;
        std::u16string_view insert;
        bool reRead; // the session re-read the block alone, and the index followed it
    };
    // The edits move, add or remove entries. Splitting the empty item turns "-\n- three" into
    // "-\n-\n- three", so one item without text becomes two and what follows is renumbered. The
    // two rows marked false must fall back to an index built anew and still give the right fonts.
    const Case cases[] = {
        {"a letter in the first paragraph", u"paragraph.", 0, u"x", true},
        {"a letter in a code block", u"code one", 0, u"y", true},
        {"a letter in a heading", u"Heading", 0, u"z", true},
        {"a letter in a table cell", u"c |", 0, u"w", true},
        {"a letter in an empty list item", u"-\n- three", 1, u"- v", true},
        {"an item added after an empty list item", u"\n- three", 0, u"\n- new", true},
        {"an empty list item split in two", u"\n- three", 0, u"\n-", true},
        {"a paragraph split in two", u" paragraph.\n\nTail", 0, u"\n\n", true},
        {"two paragraphs joined", u"\n\nTail", 2, u" ", true},
        {"a paragraph split before a code block", u"ead", 0, u"\n\n", true},
        {"a paragraph emptied", u"Middle paragraph.", 17, u"", false},
        {"a paragraph made a heading", u"Tail", 0, u"# ", true},
        {"a letter in the last paragraph", u"End", 0, u"u", true},
        {"the empty heading given text", u"#\n\nEnd", 1, u" t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = sessionOf(document);
        const auto before = typographyOf(session);
        // Ensures that there are enough entries on either side of an edit for a wrongly shifted
        // one to show.
        ASSERT_GE(before.emptyFonts.size(), 8u);
        const std::size_t at = document.find(c.find);
        ASSERT_NE(at, std::u16string::npos);
        session.replaceSource({at, at + c.remove}, std::u16string(c.insert));
        const auto after = typographyOf(session, &before);
        EXPECT_EQ(after.ownerIndex->rebased, c.reRead);
        expectSameTypography(after, typographyOf(session));
    }
}

// U+1F600 is D83D DE00 and U+1F601 is D83D DE01, so a comparison unit by unit finds a difference
// only at unit 2. A stretch beginning there would cut the character in two; the result has to
// match a build in which the pair is whole.
TEST_F(WritingTypographyTest, AstralReplacementReplacesTheWholePair)
{
    auto session = sessionOf(u"a\U0001F600b\n");
    const auto before = typographyOf(session);
    session.replaceSource({1, 3}, u"\U0001F601"); // shares the high surrogate
    const auto after = typographyOf(session, &before);
    expectSameTypography(after, typographyOf(session));
}

TEST_F(WritingTypographyTest, TypingReusesThePreviousIndexAndKeepsOtherSpans)
{
    auto session = sessionOf(u"First paragraph.\n\nSecond *one*.\n");
    const auto before = typographyOf(session);
    session.replaceSource({3, 3}, u"x");
    const auto after = typographyOf(session, &before);
    EXPECT_TRUE(after.ownerIndex->rebased);
    expectSameTypography(after, typographyOf(session));
    expectDerivationHolds(after, before);
    // The slice is half-open and in writing offsets, which match the source here because no markup
    // comes before the edit. It must be as narrow as the letter although the paragraph around it
    // runs to 17.
    EXPECT_EQ(after.defaultSnapshot->derivation->changed, (TMBSlice{3, 4})) << "only the typed letter";
}

TEST_F(WritingTypographyTest, TypingAtAParagraphsEdgesKeepsTheSpansOfAFreshBuild)
{
    // Neighbours of the edited paragraph start and end with faced text, plain text and code, so the spans
    // kept on either side meet re-collected spans of the same and of other keys.
    const std::u16string document = u"*Lead* text\n\nplain middle\n\n`code` tail *end*\n\nlast\n";
    struct Case {
        const char* name;
        std::u16string_view find; // where in the Markdown the edit starts
        std::size_t remove;
        std::u16string_view insert;
    };
    const Case cases[] = {
        {"a letter at the paragraph's start", u"plain", 0, u"x"},
        {"a letter at the paragraph's end", u"\n\n`code`", 0, u"y"},
        {"emphasis opened at the start", u"plain", 0, u"*"},
        {"emphasis closed at the end", u"\n\n`code`", 0, u"*"},
        {"code opened mid-paragraph", u"middle", 0, u"`"},
        {"the paragraph's first letter removed", u"plain", 1, u""},
        {"a letter at the document's start", u"*Lead*", 0, u"z"},
        {"a letter at the document's end", u"\n", 0, u"w"},
        {"the last paragraph grows", u"last", 4, u"l*a*st"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = sessionOf(document);
        const auto before = typographyOf(session);
        // The lone line break stands for the document's last one; find would return the first, at
        // the end of the opening paragraph.
        const std::size_t at = c.find == u"\n" ? document.size() - 1 : document.find(c.find);
        ASSERT_NE(at, std::u16string::npos);
        session.replaceSource({at, at + c.remove}, std::u16string(c.insert));
        const auto after = typographyOf(session, &before);
        expectSameTypography(after, typographyOf(session));
        expectDerivationHolds(after, before);
        // Every row has to take the incremental path; a whole build would pass the comparison
        // without trying the joins at the edges.
        EXPECT_TRUE(after.ownerIndex->rebased);
    }
}

// A heading made a paragraph (Backspace at its start) or a paragraph made a heading, between neighbours
// that start or end in plain or faced text: the build equals a fresh one and is still spliced, its spans
// before the change read from the previous record's storage, so a kept span that meets a new one of its
// key joins the stretch collected anew.
TEST_F(WritingTypographyTest, ABlockThatChangesItsKindIsSplicedAsAFreshBuild)
{
    // Three hundred paragraphs put the first span far from the changed block, so its storage can
    // be kept; the last check of the test depends on that. The filler has no "%", so the search
    // below finds the placeholder.
    std::u16string filler;
    for (int block = 0; block < 300; ++block)
        filler += u"Filler *" + std::u16string(1, u'a' + char16_t(block % 26)) + u"* words.\n\n";
    struct Case {
        const char* name;
        std::u16string_view around; // "%" stands for the changed block
        std::u16string_view from;
        std::u16string_view to;
    };
    const Case cases[] = {
        {"a heading made a paragraph before plain text", u"plain before\n\n%\n\nplain after\n", u"# Title", u"Title"},
        {"a heading made a paragraph before faced text", u"*faced* before\n\n%\n\n**faced** after\n", u"# Title",
         u"Title"},
        {"a heading made a paragraph between lists", u"- item\n\n%\n\n- item\n", u"## Title", u"Title"},
        {"a paragraph made a heading before plain text", u"plain before\n\n%\n\nplain after\n", u"Title",
         u"# Title"},
        {"a paragraph made a heading before faced text", u"plain before\n\n%\n\n`code` after\n", u"Title",
         u"### Title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string document = filler + std::u16string(c.around);
        const std::size_t at = document.find(u'%');
        document.replace(at, 1, c.from);
        auto session = sessionOf(document);
        const auto before = typographyOf(session);
        session.replaceSource({at, at + c.from.size()}, std::u16string(c.to));
        const auto after = typographyOf(session, &before);
        EXPECT_TRUE(after.ownerIndex->rebased);
        expectSameTypography(after, typographyOf(session));
        expectDerivationHolds(after, before);
        // Compares addresses, not values: an equal span at another address would mean the record
        // had been copied or collected anew instead of sharing the earlier storage.
        EXPECT_EQ(&after.defaultSnapshot->spans[0], &before.defaultSnapshot->spans[0]) << "spliced";
    }
}

TEST_F(WritingTypographyTest, ABuildOfTheSameStateIsThePreviousOne)
{
    // Each row changes one input of a build: the session, the document URL or the palette. Only a
    // change that can affect the typography may lead to a new build, so moving the caret, which
    // touches neither text nor mode, must give back the old one.
    struct Case {
        const char* name;
        std::function<void(TMBLoftraSession&)> change;
        std::optional<std::string> documentURL;
        bool dark;
        bool same;
    };
    const Case cases[] = {
        {"nothing changed", [](TMBLoftraSession&) {}, std::nullopt, false, true},
        {"the caret moved",
         [](TMBLoftraSession& session) {
             TMBSelectionSet caret;
             // Anchor and caret are equal, so this is a bare caret with nothing selected.
             caret.active = {.anchor = 4, .caret = 4};
             session.selectVisualSet(caret);
         },
         std::nullopt, false, true},
        {"a letter typed",
         [](TMBLoftraSession& session) {
             session.replaceSource({3, 3}, u"x");
         },
         std::nullopt, false, false},
        {"focus mode", [](TMBLoftraSession& session) { session.mode = TMBWritingMode::focus; }, std::nullopt, false,
         false},
        {"dark colours", [](TMBLoftraSession&) {}, std::nullopt, true, false},
        {"another document", [](TMBLoftraSession&) {}, std::string("file:///other.md"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = sessionOf(u"First paragraph.\n\n- a *list*\n");
        const auto before = typographyOf(session);
        c.change(session);
        Graphics::SystemColors colors = Graphics::defaultSystemColors();
        colors.dark = c.dark;
        const auto after = TMBSharedWritingTypography(session, c.documentURL, &before, colors);
        // Snapshot, owner index and empty fonts are compared by identity and must be kept or
        // replaced together; a mix would pair parts that come from two different builds.
        EXPECT_EQ(after.defaultSnapshot == before.defaultSnapshot, c.same);
        EXPECT_EQ(after.ownerIndex == before.ownerIndex, c.same);
        EXPECT_EQ(after.emptyFonts.sameStorage(before.emptyFonts), c.same);
        Graphics::SystemColors fresh = Graphics::defaultSystemColors();
        fresh.dark = c.dark;
        // The result must also be right, not merely reused or replaced as expected, so it is
        // compared with a build from the same inputs and no previous one.
        expectSameTypography(after, TMBSharedWritingTypography(session, c.documentURL, nullptr, fresh));
    }
}

} // namespace
} // namespace TMB::Loftra
