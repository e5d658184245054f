/*
 * Checks which formulas in Markdown become a TMBFormulaAsset and what slices, body and closing
 * position that asset holds. documentAssets sends text through the real block scanner and inline
 * weaver and offers the resulting nodes to TMBFormulaFromInline and TMBFormulaFromBlock, while two
 * other tests hand these functions nodes built here, including ones that disagree with their text.
 * Slices are half-open ranges of UTF-16 units, counted from the start of the whole text and not of
 * a line. A refused node gives an empty optional, so a document test sees it as an asset missing
 * from the list.
 */
#include "TMBCore/formula/TMBFormula.h"
#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {

// Readable failures: `inline [3,6) open [3,4) close [5,6) content [4,5) body "x" closingBodyBegin 0`.
void PrintTo(const TMBFormulaAsset& asset, std::ostream* out)
{
    // GoogleTest finds PrintTo by argument-dependent lookup, so the function has to stay in the
    // asset's own namespace; in the unnamed namespace below it would not be found.
    const auto slice = [out](TMBSlice value) { *out << "[" << value.begin << "," << value.end << ")"; };
    *out << (asset.kind == TMBFormulaTokenKind::inlineMath ? "inline " : "block ");
    slice(asset.source);
    *out << " open ";
    slice(asset.opening);
    *out << " close ";
    slice(asset.closing);
    *out << " content";
    for (const TMBSlice line : asset.content) {
        *out << " ";
        slice(line);
    }
    *out << " body " << testing::PrintToString(TMBToUTF8(asset.body)) << " closingBodyBegin " << asset.closingBodyBegin;
}

} // namespace TMB::Loftra

using namespace TMB::Loftra;

namespace {

// Source, content and text are separate arguments, so that a case can make them contradict each
// other or the document.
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
    // The indents are left at their default; cases that need them set them afterwards.
    block.math = frame;
    return block;
}

// Every asset of a document in source order, from a real parse. Inline content is woven line by line, which
// finds the same formulas as weaving a whole paragraph, since inline math never crosses a line break.
std::vector<TMBFormulaAsset> documentAssets(std::u16string_view text)
{
    // The stack of blocks below holds pointers into this result, so it has to stay alive and
    // unchanged until the walk ends.
    const TMBParseResult parse = TMBBlockAtlas{}.scan(text, TMBDialect::writing);
    std::vector<TMBFormulaAsset> assets;
    // Walks one woven line depth first. The pointers reach into nodes, a temporary of the caller
    // that lives until this call returns.
    const auto addInlineAssets = [&](const std::vector<TMBInline>& nodes) {
        std::vector<const TMBInline*> pending;
        // Pushed back to front, so that the first node is popped first and the assets come out in
        // source order.
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
            pending.push_back(&*node);
        }
        while (!pending.empty()) {
            // This refers to the node itself, not to the stack's slot, so it stays valid after
            // pop_back and while the children make the stack grow.
            const TMBInline& node = *pending.back();
            pending.pop_back();
            // A node that is no formula gives an empty optional, and its children are still
            // visited: `*$e$*` yields its formula from inside the emphasis.
            if (auto asset = TMBFormulaFromInline(text, node)) {
                assets.push_back(std::move(*asset));
            }
            for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
                pending.push_back(&*child);
            }
        }
    };
    std::vector<const TMBBlock*> pending = {&parse.root};
    while (!pending.empty()) {
        const TMBBlock& block = *pending.back();
        pending.pop_back();
        if (auto asset = TMBFormulaFromBlock(text, block)) {
            assets.push_back(std::move(*asset));
        }
        // A math block's lines are formula body and must not be woven as prose. Quotes and lists
        // contribute through their children.
        if (block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading) {
            for (const TMBSlice line : block.lines) {
                addInlineAssets(TMBInlineWeaver{}.weave(text, line, parse.references, TMBDialect::writing));
            }
        }
        for (auto child = block.children.rbegin(); child != block.children.rend(); ++child) {
            pending.push_back(&*child);
        }
    }
    return assets;
}

// Derives the slices from the source alone: {4, 10} gives the opening [4,5), the closing [9,10)
// and one content slice [5,9). The last field is 0 because an inline formula has no closing line.
TMBFormulaAsset inlineAsset(TMBSlice source, std::u16string body)
{
    return {TMBFormulaTokenKind::inlineMath,
            source,
            {source.begin, source.begin + 1},
            {source.end - 1, source.end},
            {{source.begin + 1, source.end - 1}},
            std::move(body),
            0};
}

// closingBodyBegin is where the closing line starts once the container's prefix is taken off, but
// before its indentation: in "$$\na\n   $$" it is 5, while the closing slice is [8,10).
TMBFormulaAsset blockAsset(TMBSlice source, TMBSlice opening, TMBSlice closing, std::vector<TMBSlice> content,
                           std::u16string body, std::uint64_t closingBodyBegin)
{
    return {TMBFormulaTokenKind::mathBlock,
            source,
            opening,
            closing,
            std::move(content),
            std::move(body),
            closingBodyBegin};
}

} // namespace

// Which formulas of real documents get an asset.
TEST(FormulaAssetTest, DocumentFormulas)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<TMBFormulaAsset> expected;
    };
    // Offsets count container prefixes and line breaks too. In "> $$\n> a\n> $$\n" the opening is
    // at 2, `a` at 7 and the closing at 11, and the source [2,14) takes in the last line feed.
    // Body lines and the closing line must share one prefix: "> " followed by ">" gives no asset,
    // nor does a blank line in a list item without its two spaces. Indentation outside a container
    // stays in the slices, so "  $$\n  a\n  $$" has the body "  a", while in a list item the same
    // two spaces are prefix.
    const Case cases[] = {
        {"paragraph of one formula", u"$x$", {inlineAsset({0, 3}, u"x")}},
        {"formulas in a sentence, escapes kept",
         u"Let $a\\$b$ and $\\frac{1}{2}$.",
         {inlineAsset({4, 10}, u"a\\$b"), inlineAsset({15, 28}, u"\\frac{1}{2}")}},
        {"formulas in a heading and inside emphasis",
         u"# $h$\n\n*$e$*",
         {inlineAsset({2, 5}, u"h"), inlineAsset({8, 11}, u"e")}},
        {"double dollars inside a paragraph enclose a single-dollar formula",
         u"a $$x$$ b",
         {inlineAsset({3, 6}, u"x")}},
        {"formula over a line break is no formula", u"$a\nb$", {}},
        {"formulas in a block quote and a list",
         u"> so $x$\n\n- $y$\n",
         {inlineAsset({5, 8}, u"x"), inlineAsset({12, 15}, u"y")}},
        {"math block", u"$$\na\nb\n$$\n", {blockAsset({0, 10}, {0, 2}, {7, 9}, {{3, 4}, {5, 6}}, u"a\nb", 7)}},
        {"math block with CR LF line breaks",
         u"$$\r\na\r\nb\r\n$$\r\n",
         {blockAsset({0, 14}, {0, 2}, {10, 12}, {{4, 5}, {7, 8}}, u"a\nb", 10)}},
        {"empty math block", u"$$\n$$", {blockAsset({0, 5}, {0, 2}, {3, 5}, {}, u"", 3)}},
        {"unclosed math block", u"$$\na\n", {}},
        {"unclosed math block in a quote", u"> $$\n> a\n\n> $$", {}},
        {"indented closing line", u"$$\na\n   $$", {blockAsset({0, 10}, {0, 2}, {8, 10}, {{3, 4}}, u"a", 5)}},
        {"indented math block keeps its body indentation",
         u"  $$\n  a\n  $$",
         {blockAsset({0, 13}, {2, 4}, {11, 13}, {{5, 8}}, u"  a", 9)}},
        {"math block in a block quote",
         u"> $$\n> a\n> $$\n",
         {blockAsset({2, 14}, {2, 4}, {11, 13}, {{7, 8}}, u"a", 11)}},
        {"closing line of a quote without the space", u"> $$\n> a\n>$$\n", {}},
        {"math block in a list item",
         u"- $$\n  a\n  b\n  $$",
         {blockAsset({2, 17}, {2, 4}, {15, 17}, {{7, 8}, {11, 12}}, u"a\nb", 15)}},
        {"math block in a quote in a list item",
         u"- > $$\n  > a\n  > $$",
         {blockAsset({4, 19}, {4, 6}, {17, 19}, {{11, 12}}, u"a", 17)}},
        {"blank body line of a list item has no prefix", u"- $$\n  a\n\n  b\n  $$", {}},
        {"tab after the list marker", u"-\t$$\n\ta\n\t$$", {blockAsset({2, 11}, {2, 4}, {9, 11}, {{6, 7}}, u"a", 9)}},
        {"formulas of both kinds in order",
         u"$p$\n\n$$\nq\n$$\n\n> $r$",
         {inlineAsset({0, 3}, u"p"), blockAsset({5, 13}, {5, 7}, {10, 12}, {{8, 9}}, u"q", 10),
          inlineAsset({16, 19}, u"r")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(documentAssets(test.text), test.expected);
    }
}

TEST(FormulaAssetTest, InlineFormulas)
{
    // Both nodes start from the first accepted case below and change one thing, the kind or the
    // children, so nothing else can explain the refusal.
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
    // The accepted shape is one dollar, a non-empty body and one dollar, with the content touching
    // both. `$$x$$` fails because its content [2,3) leaves a gap after the one-unit opening [0,1).
    // `$x$` has 3 units, so a source ending at 4 or content ending at 7 is refused. The node's
    // text has to equal its slice unit by unit: `&amp;` decoded to `&` fails, and so does `aB` for
    // `ab`. CR and LF are refused even where text and slice agree.
    const Case cases[] = {
        {"single letter", u"$x$", inlineMath({0, 3}, {1, 2}, u"x"),
         TMBFormulaAsset{TMBFormulaTokenKind::inlineMath, {0, 3}, {0, 1}, {2, 3}, {{1, 2}}, u"x", 0}},
        {"inside a sentence, escapes kept", u"so $a\\$b$ here", inlineMath({3, 9}, {4, 8}, u"a\\$b"),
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
    // These two blocks share their text and slices, with the tab inside the content [3,5). They
    // differ in the indents alone, which shows that 2 refuses the block and 0 does not.
    TMBBlock splitTab = mathBlock({0, 8}, {{3, 5}}, TMBMathBlockFrame{{0, 2}, {6, 8}, 6});
    splitTab.indents = {2};
    TMBBlock zeroIndents = mathBlock({0, 8}, {{3, 5}}, TMBMathBlockFrame{{0, 2}, {6, 8}, 6});
    zeroIndents.indents = {0};
    TMBBlock fencedCode = mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5});
    fencedCode.kind = TMBBlockKind::fencedCode;

    struct Case {
        const char* name;
        std::u16string text;
        // The frame reads opening, closing, closingBodyBegin. The last may lie before the closing,
        // as 5 does for [8,10) after three spaces, but not past its start, as 6 does for [5,7).
        TMBBlock block;
        std::optional<TMBFormulaAsset> expected;
    };
    // The lines have to cover what lies between the delimiters, apart from line breaks, prefixes
    // and spaces after the opening. In "$$\na\nb\n$$" the slice [5,6) alone skips `a`, and [3,4)
    // alone stops short of the closing line at 7. In "$$\na\n$$" the slice [3,6) swallows the line
    // feed and a dollar. No body line and one empty body line both give an empty body; the content
    // tells them apart, {} against {{3, 3}}.
    const Case cases[] = {
        {"two body lines", u"$$\na\nb\n$$", mathBlock({0, 9}, {{3, 4}, {5, 6}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 9}, {0, 2}, {7, 9}, {{3, 4}, {5, 6}}, u"a\nb", 7}},
        {"CR LF line breaks join with one line feed", u"$$\r\na\r\nb\r\n$$\r\n",
         mathBlock({0, 14}, {{4, 5}, {7, 8}}, TMBMathBlockFrame{{0, 2}, {10, 12}, 10}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 14}, {0, 2}, {10, 12}, {{4, 5}, {7, 8}}, u"a\nb", 10}},
        {"lone CR line breaks", u"$$\ra\r$$", mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 7}, {0, 2}, {5, 7}, {{3, 4}}, u"a", 5}},
        {"no body lines", u"$$\n$$", mathBlock({0, 5}, {}, TMBMathBlockFrame{{0, 2}, {3, 5}, 3}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 5}, {0, 2}, {3, 5}, {}, u"", 3}},
        {"empty body line", u"$$\n\n$$", mathBlock({0, 6}, {{3, 3}}, TMBMathBlockFrame{{0, 2}, {4, 6}, 4}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 6}, {0, 2}, {4, 6}, {{3, 3}}, u"", 4}},
        {"spaces after the opening delimiter are stepped over", u"$$  \nx\n$$",
         mathBlock({0, 9}, {{5, 6}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 9}, {0, 2}, {7, 9}, {{5, 6}}, u"x", 7}},
        {"indented closing line", u"$$\na\n   $$", mathBlock({0, 10}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {8, 10}, 5}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 10}, {0, 2}, {8, 10}, {{3, 4}}, u"a", 5}},
        {"in a block quote", u"> $$\n> a\n> $$\n",
         mathBlock({2, 14}, {{7, 8}}, TMBMathBlockFrame{{2, 4}, {11, 13}, 11}),
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {2, 14}, {2, 4}, {11, 13}, {{7, 8}}, u"a", 11}},
        {"quote prefix of the closing line differs", u"> $$\n> a\n>$$",
         mathBlock({2, 12}, {{7, 8}}, TMBMathBlockFrame{{2, 4}, {10, 12}, 10}), std::nullopt},
        {"body lines carry no prefix at all", u"> $$\na\n> $$",
         mathBlock({2, 11}, {{5, 6}}, TMBMathBlockFrame{{2, 4}, {9, 11}, 9}), std::nullopt},
        {"unclosed", u"$$\na\n", mathBlock({0, 5}, {{3, 4}}, std::nullopt), std::nullopt},
        {"not a math block", u"$$\na\n$$", fencedCode, std::nullopt},
        {"tab remainder before a line", u"$$\n\tx\n$$", splitTab, std::nullopt},
        {"zero indents qualify", u"$$\n\tx\n$$", zeroIndents,
         TMBFormulaAsset{TMBFormulaTokenKind::mathBlock, {0, 8}, {0, 2}, {6, 8}, {{3, 5}}, u"\tx", 6}},
        {"a body line left out", u"$$\na\nb\n$$", mathBlock({0, 9}, {{5, 6}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         std::nullopt},
        {"last body line left out", u"$$\na\nb\n$$", mathBlock({0, 9}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {7, 9}, 7}),
         std::nullopt},
        {"line stops before its end", u"$$\nab\n$$", mathBlock({0, 8}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {6, 8}, 6}),
         std::nullopt},
        {"line runs into the closing line", u"$$\na\n$$",
         mathBlock({0, 7}, {{3, 6}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}), std::nullopt},
        {"opening delimiter is not two dollars", u"$$$\na\n$$",
         mathBlock({0, 8}, {{4, 5}}, TMBMathBlockFrame{{0, 3}, {6, 8}, 6}), std::nullopt},
        {"closing delimiter is not dollars", u"$$\na\n%%",
         mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}), std::nullopt},
        {"closing line begins after its delimiter", u"$$\na\n$$",
         mathBlock({0, 7}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 6}), std::nullopt},
        {"closing beyond the block", u"$$\na\n$$", mathBlock({0, 6}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         std::nullopt},
        {"block beyond the text", u"$$\na\n$$", mathBlock({0, 9}, {{3, 4}}, TMBMathBlockFrame{{0, 2}, {5, 7}, 5}),
         std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBFormulaFromBlock(test.text, test.block), test.expected);
    }
}

// Each variant is a copy of one asset with a single difference, so an equality that skipped that
// difference would fail here.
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
    // The variant stands on the left. The one slice left in fewerSlices equals the asset's first,
    // so a comparison that walked the left list without checking the counts would find no
    // difference.
    for (const TMBFormulaAsset* other : {&otherClosingLine, &otherSlice, &fewerSlices, &otherBody, &otherKind}) {
        EXPECT_FALSE(*other == asset);
    }
}
