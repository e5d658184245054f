#include "TMBCore/formula/TMBFormula.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

TMBInline inlineMath(TMBSlice source, TMBSlice content, std::u16string text)
{
    TMBInline node;
    node.kind = TMBInlineKind::inlineMath;
    node.source = source;
    node.content = content;
    node.text = std::move(text);
    return node;
}

// A math block as the scanner reports it: the slices are given, the frame only when it is closed.
TMBBlock mathBlock(TMBSlice source, std::vector<TMBSlice> lines, std::optional<TMBMathBlockFrame> frame)
{
    TMBBlock block;
    block.kind = TMBBlockKind::mathBlock;
    block.source = source;
    block.lines = std::move(lines);
    block.math = frame;
    return block;
}

}  // namespace

TEST(FormulaAssetTest, InlineFormulas)
{
    TMBInline codeSpan = inlineMath({0, 3}, {1, 2}, u"x");
    codeSpan.kind = TMBInlineKind::codeSpan;
    TMBInline withChildren = inlineMath({0, 3}, {1, 2}, u"x");
    withChildren.children.push_back(TMBInline{});

    struct Case {
        const char* name;
        std::u16string text;
        TMBInline node;
        std::optional<TMBFormulaAsset> expected;
    };
    const Case cases[] = {
        {"single letter",
         u"$x$",
         inlineMath({0, 3}, {1, 2}, u"x"),
         TMBFormulaAsset{TMBFormulaTokenKind::inlineMath, {0, 3}, {0, 1}, {2, 3}, {{1, 2}}, u"x", 0}},
        {"inside a sentence, escapes kept",
         u"so $a\\$b$ here",
         inlineMath({3, 9}, {4, 8}, u"a\\$b"),
         TMBFormulaAsset{TMBFormulaTokenKind::inlineMath, {3, 9}, {3, 4}, {8, 9}, {{4, 8}}, u"a\\$b", 0}},
        {"not inline math", u"$x$", codeSpan, std::nullopt},
        {"with children", u"$x$", withChildren, std::nullopt},
        {"double dollars", u"$$x$$", inlineMath({0, 5}, {2, 3}, u"x"), std::nullopt},
        {"empty body", u"$$", inlineMath({0, 2}, {1, 1}, u""), std::nullopt},
        {"source beyond the text", u"$x$", inlineMath({0, 4}, {1, 3}, u"x$"), std::nullopt},
        {"content beyond the text", u"$x$", inlineMath({0, 3}, {1, 7}, u"x"), std::nullopt},
        {"reversed slice", u"$x$", inlineMath({3, 0}, {1, 2}, u"x"), std::nullopt},
        {"delimiter is not a dollar", u"%x$", inlineMath({0, 3}, {1, 2}, u"x"), std::nullopt},
        {"body changed by the parser", u"$&amp;$", inlineMath({0, 7}, {1, 6}, u"&"), std::nullopt},
        {"body differs in one unit", u"$ab$", inlineMath({0, 4}, {1, 3}, u"aB"), std::nullopt},
        {"body over a line break", u"$a\nb$", inlineMath({0, 5}, {1, 4}, u"a\nb"), std::nullopt},
        {"body with a carriage return", u"$a\rb$", inlineMath({0, 5}, {1, 4}, u"a\rb"), std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBFormulaFromInline(test.text, test.node), test.expected);
    }
}

TEST(FormulaAssetTest, MathBlocks)
{
    TMBBlock splitTab = mathBlock({0, 8}, {{3, 5}}, TMBMathBlockFrame{{0, 2}, {6, 8}, 6});
    splitTab.indents = {2};
    TMBBlock zeroIndents = mathBlock({0, 8}, {{3, 5}}, TMBMathBlockFrame{{0, 2}, {6, 8}, 6});
    zeroIndents.indents = {0};
    TMBBlock fencedCode = mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5});
    fencedCode.kind = TMBBlockKind::fencedCode;

    struct Case {
        const char* name;
        std::u16string text;
        TMBBlock block;
        std::optional<TMBFormulaAsset> expected;
    };
    const Case cases[] = {
        {"two body lines",
         u"$$\na\nb\n$$",
         mathBlock({0, 9}, {{3, 4}, {5, 6}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 9}, {0, 2}, {7, 9}, {{3, 4}, {5, 6}}, u"a\nb", 7}},
        {"CR LF line breaks join with one line feed",
         u"$$\r\na\r\nb\r\n$$\r\n",
         mathBlock({0, 14}, {{4, 5}, {7, 8}}, TMBMathBlockFrame{{0, 2}, {10, 12}, 10}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 14}, {0, 2}, {10, 12}, {{4, 5}, {7, 8}}, u"a\nb", 10}},
        {"lone CR line breaks",
         u"$$\ra\r$$",
         mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 7}, {0, 2}, {5, 7}, {{3, 4}}, u"a", 5}},
        {"no body lines",
         u"$$\n$$",
         mathBlock({0, 5}, {}, TMBMathBlockFrame{{0, 2}, {3, 5}, 3}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 5}, {0, 2}, {3, 5}, {}, u"", 3}},
        {"empty body line",
         u"$$\n\n$$",
         mathBlock({0, 6}, {{3, 3}}, TMBMathBlockFrame{{0, 2}, {4, 6}, 4}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 6}, {0, 2}, {4, 6}, {{3, 3}}, u"", 4}},
        {"spaces after the opening delimiter are stepped over",
         u"$$  \nx\n$$",
         mathBlock({0, 9}, {{5, 6}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 9}, {0, 2}, {7, 9}, {{5, 6}}, u"x", 7}},
        {"indented closing line",
         u"$$\na\n   $$",
         mathBlock({0, 10}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {8, 10}, 5}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 10}, {0, 2}, {8, 10}, {{3, 4}}, u"a", 5}},
        {"in a block quote",
         u"> $$\n> a\n> $$\n",
         mathBlock({2, 14}, {{7, 8}}, TMBMathBlockFrame{{2, 4}, {11, 13}, 11}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {2, 14}, {2, 4}, {11, 13}, {{7, 8}}, u"a", 11}},
        {"quote prefix of the closing line differs",
         u"> $$\n> a\n>$$",
         mathBlock({2, 12}, {{7, 8}}, TMBMathBlockFrame{{2, 4}, {10, 12}, 10}),
         std::nullopt},
        {"body lines carry no prefix at all",
         u"> $$\na\n> $$",
         mathBlock({2, 11}, {{5, 6}}, TMBMathBlockFrame{{2, 4}, {9, 11}, 9}),
         std::nullopt},
        {"unclosed", u"$$\na\n", mathBlock({0, 5}, {{3, 4}}, std::nullopt), std::nullopt},
        {"not a math block", u"$$\na\n$$", fencedCode, std::nullopt},
        {"tab remainder before a line", u"$$\n\tx\n$$", splitTab, std::nullopt},
        {"zero indents qualify",
         u"$$\n\tx\n$$",
         zeroIndents,
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 8}, {0, 2}, {6, 8}, {{3, 5}}, u"\tx", 6}},
        {"a body line left out",
         u"$$\na\nb\n$$",
         mathBlock({0, 9}, {{5, 6}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         std::nullopt},
        {"last body line left out",
         u"$$\na\nb\n$$",
         mathBlock({0, 9}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         std::nullopt},
        {"line stops before its end",
         u"$$\nab\n$$",
         mathBlock({0, 8}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {6, 8}, 6}),
         std::nullopt},
        {"line runs into the closing line",
         u"$$\na\n$$",
         mathBlock({0, 7}, {{3, 6}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         std::nullopt},
        {"opening delimiter is not two dollars",
         u"$$$\na\n$$",
         mathBlock({0, 8}, {{4, 5}}, TMBMathBlockFrame{{0, 3}, {6, 8}, 6}),
         std::nullopt},
        {"closing delimiter is not dollars",
         u"$$\na\n%%",
         mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         std::nullopt},
        {"closing line begins after its delimiter",
         u"$$\na\n$$",
         mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 6}),
         std::nullopt},
        {"closing beyond the block",
         u"$$\na\n$$",
         mathBlock({0, 6}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         std::nullopt},
        {"block beyond the text",
         u"$$\na\n$$",
         mathBlock({0, 9}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBFormulaFromBlock(test.text, test.block), test.expected);
    }
}

TEST(FormulaAssetTest, EqualityComparesEveryField)
{
    const TMBFormulaAsset asset{TMBFormulaTokenKind::mathBlock, {0, 9}, {0, 2}, {7, 9}, {{3, 4}, {5, 6}}, u"a\nb", 7};
    EXPECT_EQ(asset, asset);

    TMBFormulaAsset otherClosingLine = asset;
    otherClosingLine.closingBodyBegin = 6;
    TMBFormulaAsset otherSlice = asset;
    otherSlice.content[1] = {5, 7};
    TMBFormulaAsset fewerSlices = asset;
    fewerSlices.content.pop_back();
    TMBFormulaAsset otherBody = asset;
    otherBody.body = u"a\nc";
    TMBFormulaAsset otherKind = asset;
    otherKind.kind = TMBFormulaTokenKind::inlineMath;
    for (const TMBFormulaAsset* other : {&otherClosingLine, &otherSlice, &fewerSlices, &otherBody, &otherKind}) {
        EXPECT_FALSE(*other == asset);
    }
}
