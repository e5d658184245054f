/*
 * Checks where the formula layout puts glyphs, rules and radical paths, and which inputs it
 * refuses. A typed body goes through TMBParseFormula, and the resulting tree through
 * TMBLayoutFormula, which asks a metrics callback for glyph sizes; the refusal test builds its
 * trees by hand, as it needs malformed ones. Bodies are laid out at an em of 10 with simple
 * metrics, so that positions can be worked out on paper. The origin is the left end of the
 * baseline, y grows upwards, and descent is a positive distance below the baseline.
 */
#include "TMBCore/formula/TMBFormula.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace TMB::Formula;

namespace {

// The metrics of the worked examples: advance 5, ascent 7, descent 2 at scale 1, for every glyph.
TMBFormulaGlyphMetrics uniformMetrics(std::u16string_view, TMBFormulaRole, double scale)
{
    // The callback answers for the scale it is given: a script at 0.7 measures 3.5, 4.9 and 1.4.
    return {5 * scale, 7 * scale, 2 * scale};
}

// A body that does not parse is recorded as a failure and replaced by a default node, so the empty
// optional is not dereferenced and the test runs on.
TMBFormulaNode parsed(std::u16string_view body)
{
    const TMBFormulaParseResult result = TMBParseFormula(body);
    if (!result.root) {
        ADD_FAILURE() << "body does not parse: error " << int(result.error) << " at " << result.errorOffset;
        return {};
    }
    return *result.root;
}

TMBFormulaLayout layOut(std::u16string_view body, const TMBFormulaMetricsCallback& metrics = uniformMetrics)
{
    return TMBLayoutFormula(parsed(body), 10, metrics);
}

struct Placement {
    std::string text;
    double x;
    double y;
};

void expectPlacements(const TMBFormulaLayout& layout, const std::vector<Placement>& expected)
{
    // The loop needs equal counts to index both lists. ASSERT leaves just this function, so the
    // calling test still checks its widths.
    ASSERT_EQ(layout.glyphs.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE("glyph " + std::to_string(index));
        EXPECT_EQ(TMB::Loftra::TMBToUTF8(layout.glyphs[index].text), expected[index].text);
        EXPECT_DOUBLE_EQ(layout.glyphs[index].x, expected[index].x);
        EXPECT_DOUBLE_EQ(layout.glyphs[index].y, expected[index].y);
    }
}

TMBFormulaNode glyphNode(std::u16string text, TMBFormulaSpacing spacing = TMBFormulaSpacing::ordinary)
{
    TMBFormulaNode node;
    node.kind = TMBFormulaNodeKind::glyph;
    node.text = std::move(text);
    node.spacing = spacing;
    return node;
}

// The script flags keep their defaults, so a scripts node made here disagrees with its children
// until the caller sets them.
TMBFormulaNode parent(TMBFormulaNodeKind kind, std::vector<TMBFormulaNode> children)
{
    TMBFormulaNode node;
    node.kind = kind;
    node.children = std::move(children);
    return node;
}

// Gives the refusal's message, so that a table can compare it. An exception other than
// std::invalid_argument escapes and fails the test.
std::string refusal(const TMBFormulaNode& node, double em, const TMBFormulaMetricsCallback& metrics)
{
    try {
        TMBLayoutFormula(node, em, metrics);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no refusal";
}

} // namespace

TEST(FormulaLayoutTest, WorkedExamples)
{
    struct Case {
        const char* name;
        std::u16string body;
        std::vector<Placement> glyphs;
        double width;
        double ascent;
        double descent;
    };
    // A binary operator has 3 on both sides (5 + 3 = 8, 13 + 3 = 16), a relation 4, and a comma 2
    // after it. The 2 of x^2 stands 1 past its base, so the width is 6 + 3.5 = 9.5 and the ascent
    // 6 + 4.9 = 10.9. The numerator's baseline is axis 2.5 + half rule 0.25 + gap 2 + descent 2 =
    // 6.75, the denominator's 2.5 - 0.25 - 2 - 7 = -6.75. The root is 10 + 5 + 2 = 17 wide.
    const Case cases[] = {
        {"binary operator between atoms", u"a+b", {{"a", 0, 0}, {"+", 8, 0}, {"b", 16, 0}}, 21, 7, 2},
        {"leading minus is unary", u"-a", {{"\u2212", 0, 0}, {"a", 5, 0}}, 10, 7, 2},
        {"minus after a relation is unary", u"a=-b", {{"a", 0, 0}, {"=", 9, 0}, {"\u2212", 18, 0}, {"b", 23, 0}}, 28, 7, 2},
        {"punctuation", u"a,b", {{"a", 0, 0}, {",", 5, 0}, {"b", 12, 0}}, 17, 7, 2},
        {"superscript", u"x^2", {{"x", 0, 0}, {"2", 6, 6}}, 9.5, 10.9, 2},
        {"fraction", u"\\frac{a}{b}", {{"a", 2, 6.75}, {"b", 2, -6.75}}, 9, 13.75, 8.75},
        {"root", u"\\sqrt{x}", {{"x", 10, 0}}, 17, 9.25, 2.25},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBFormulaLayout layout = layOut(test.body);
        expectPlacements(layout, test.glyphs);
        EXPECT_DOUBLE_EQ(layout.width, test.width);
        EXPECT_DOUBLE_EQ(layout.ascent, test.ascent);
        EXPECT_DOUBLE_EQ(layout.descent, test.descent);
    }

    const TMBFormulaLayout superscript = layOut(u"x^2");
    EXPECT_DOUBLE_EQ(superscript.glyphs[1].scale, 0.7);

    const TMBFormulaLayout fraction = layOut(u"\\frac{a}{b}");
    ASSERT_EQ(fraction.rules.size(), 1u);
    EXPECT_DOUBLE_EQ(fraction.rules[0].x, 0);
    // The y of a rule is its centre line, with half the thickness on either side.
    EXPECT_DOUBLE_EQ(fraction.rules[0].y, 2.5);
    EXPECT_DOUBLE_EQ(fraction.rules[0].width, 9);
    EXPECT_DOUBLE_EQ(fraction.rules[0].thickness, 0.5);

    const TMBFormulaLayout root = layOut(u"\\sqrt{x}");
    ASSERT_EQ(root.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(root.paths[0].lineWidth, 0.5);
    // The path stays half its line width inside the box, from 0.25 to 17 - 0.25 = 16.75. The bar
    // at 9 is the radicand's ascent 7 plus 2, and the low point -2 is its descent; half the line
    // width beyond them gives 9.25 and 2.25.
    const std::vector<std::pair<double, double>> radical = {{0.25, 1}, {2, 2.5}, {4, -2}, {8, 9}, {16.75, 9}};
    ASSERT_EQ(root.paths[0].points.size(), radical.size());
    for (std::size_t index = 0; index < radical.size(); ++index) {
        EXPECT_DOUBLE_EQ(root.paths[0].points[index].x, radical[index].first);
        EXPECT_DOUBLE_EQ(root.paths[0].points[index].y, radical[index].second);
    }
}

TEST(FormulaLayoutTest, RowSpacing)
{
    struct Case {
        const char* name;
        std::u16string body;
        std::vector<double> xs;
    };
    // Neighbours are kept apart by the larger of the two spaces they ask for: in `a,=b` the
    // comma's 2 gives way to the relation's 4, so `=` is at 10 + 4 = 14. Beside a fence or at the
    // end of a row an operator loses its space, and `(+a)` advances in plain steps of 5. In `a+-b`
    // the minus is unary: it sits at 13 + 3 = 16 because of the plus, and `b` follows directly at
    // 21.
    const Case cases[] = {
        {"binary after binary keeps the first one's space", u"a+-b", {0, 8, 16, 21}},
        {"binary after opening fence", u"(+a)", {0, 5, 10, 15}},
        {"binary before closing fence", u"(a+)", {0, 5, 10, 15}},
        {"binary at the end of a row", u"a+", {0, 5}},
        {"binary operator commands", u"a\\times b\\cdot c", {0, 8, 16, 24, 32}},
        {"two relations take the larger space, not the sum", u"a==b", {0, 9, 18, 27}},
        {"punctuation before a relation", u"a,=b", {0, 5, 14, 23}},
        {"ordinary atoms touch", u"ab1", {0, 5, 10}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBFormulaLayout layout = layOut(test.body);
        ASSERT_EQ(layout.glyphs.size(), test.xs.size());
        for (std::size_t index = 0; index < test.xs.size(); ++index) {
            EXPECT_DOUBLE_EQ(layout.glyphs[index].x, test.xs[index]) << "glyph " << index;
        }
    }
}

TEST(FormulaLayoutTest, Scripts)
{
    // "T" is a tall base, "D" a deep one and "S" a script that is tall and deep.
    const std::map<std::u16string, TMBFormulaGlyphMetrics> shapes = {
        {u"T", {5, 20, 2}}, {u"D", {5, 7, 12}}, {u"S", {5, 10, 6}}};
    // Glyphs without a special shape fall back to the uniform metrics. The map is held by
    // reference and has to outlive the callback.
    const TMBFormulaMetricsCallback metrics = [&shapes](std::u16string_view text, TMBFormulaRole role, double scale) {
        const auto shape = shapes.find(std::u16string(text));
        if (shape == shapes.end()) {
            return uniformMetrics(text, role, scale);
        }
        return TMBFormulaGlyphMetrics{shape->second.advance * scale, shape->second.ascent * scale,
                                      shape->second.descent * scale};
    };

    struct Case {
        const char* name;
        std::u16string body;
        std::vector<Placement> glyphs;
        double width;
        double ascent;
        double descent;
    };
    // T^2 reaches up to 17.5 + 4.9 = 22.4, and D_2 down to 13 + 1.4 = 14.4. With two S scripts the
    // upper one ends at 6 - 4.2 = 1.8 and the lower one begins at -7.2 + 7 = -0.2, a distance of
    // 2. The superscript's glyph comes first whichever was typed first. In x^{y^2} the step after
    // the base shrinks as well: 9.5 + 0.7 = 10.2, and the width is 10.2 + 2.45 = 12.65.
    const Case cases[] = {
        // u = max(6, 20 - 2.5) = 17.5.
        {"superscript on a tall base", u"T^2", {{"T", 0, 0}, {"2", 6, 17.5}}, 9.5, 22.4, 2},
        // v = max(3, 12 + 1) = 13.
        {"subscript on a deep base", u"D_2", {{"D", 0, 0}, {"2", 6, -13}}, 9.5, 7, 14.4},
        // v = max(3, 3, 7 + 2 + 4.2 - 6) = 7.2 keeps the scripts 0.2 s apart.
        {"both scripts pushed apart", u"x^S_S", {{"x", 0, 0}, {"S", 6, 6}, {"S", 6, -7.2}}, 9.5, 13, 11.4},
        {"both scripts written the other way", u"x_S^S", {{"x", 0, 0}, {"S", 6, 6}, {"S", 6, -7.2}}, 9.5, 13, 11.4},
        // The script of a script is at 0.49 of the size: u' = max(4.2, 4.9 - 1.75) = 4.2.
        {"script of a script", u"x^{y^2}", {{"x", 0, 0}, {"y", 6, 6}, {"2", 10.2, 10.2}}, 12.65, 13.63, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBFormulaLayout layout = layOut(test.body, metrics);
        expectPlacements(layout, test.glyphs);
        EXPECT_DOUBLE_EQ(layout.width, test.width);
        EXPECT_DOUBLE_EQ(layout.ascent, test.ascent);
        EXPECT_DOUBLE_EQ(layout.descent, test.descent);
    }
    EXPECT_DOUBLE_EQ(layOut(u"x^{y^2}").glyphs[2].scale, 0.49);
}

TEST(FormulaLayoutTest, FractionInSuperscriptScalesEveryConstant)
{
    const TMBFormulaLayout layout = layOut(u"x^{\\frac{a}{b}}");
    // At size 7: axis 1.75, rule 0.35, gap 1.4; numerator baseline 1.75 + 0.175 + 1.4 + 1.4 above the axis origin.
    ASSERT_EQ(layout.rules.size(), 1u);
    // The whole fraction moves to the script's position (6, 6), which is added to the figures for
    // size 7. The denominator's baseline is 1.75 - 0.175 - 1.4 - 4.9 = -4.725.
    EXPECT_DOUBLE_EQ(layout.rules[0].x, 6);
    EXPECT_DOUBLE_EQ(layout.rules[0].y, 6 + 1.75);
    EXPECT_DOUBLE_EQ(layout.rules[0].width, 3.5 + 2.8);
    EXPECT_DOUBLE_EQ(layout.rules[0].thickness, 0.35);
    expectPlacements(layout, {{"x", 0, 0}, {"a", 6 + 1.4, 6 + 4.725}, {"b", 6 + 1.4, 6 - 4.725}});
}

TEST(FormulaLayoutTest, CallbackOrderMatchesGlyphOrder)
{
    std::vector<std::pair<std::u16string, double>> calls;
    const TMBFormulaMetricsCallback recording = [&calls](std::u16string_view text, TMBFormulaRole role, double scale) {
        calls.emplace_back(std::u16string(text), scale);
        return uniformMetrics(text, role, scale);
    };
    const TMBFormulaLayout layout = layOut(u"\\frac{x_1^2}{\\sqrt{y}} + (z)", recording);
    // The order is that of the layout, not of typing: the superscript 2 comes before the subscript
    // 1, although `_1` is typed first. Scripts drop to 0.7, while the fraction's parts and the
    // radicand stay at 1. The typed spaces are not measured.
    const std::vector<std::pair<std::u16string, double>> expected = {{u"x", 1}, {u"2", 0.7}, {u"1", 0.7}, {u"y", 1},
                                                                     {u"+", 1}, {u"(", 1},   {u"z", 1},   {u")", 1}};
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(layout.glyphs.size(), calls.size());
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(layout.glyphs[index].text, calls[index].first);
        EXPECT_DOUBLE_EQ(layout.glyphs[index].scale, calls[index].second);
    }
    EXPECT_EQ(layout.glyphs[1].source, (TMBFormulaRange{10, 11}));
}

// A typed hyphen-minus is measured and drawn as the minus sign, and still stands for the typed unit.
TEST(FormulaLayoutTest, MinusIsSetAsTheMinusSign)
{
    std::vector<std::u16string> measured;
    const TMBFormulaMetricsCallback recording = [&measured](std::u16string_view text, TMBFormulaRole role,
                                                            double scale) {
        measured.emplace_back(text);
        return uniformMetrics(text, role, scale);
    };
    const TMBFormulaLayout layout = layOut(u"a-b^{-1}", recording);
    const std::vector<std::u16string> expected = {u"a", u"\u2212", u"b", u"\u2212", u"1"};
    EXPECT_EQ(measured, expected);
    ASSERT_EQ(layout.glyphs.size(), expected.size());
    EXPECT_EQ(layout.glyphs[1].text, u"\u2212");
    EXPECT_EQ(layout.glyphs[1].source, (TMBFormulaRange{1, 2})) << "the sign still stands for the typed unit";
}

TEST(FormulaLayoutTest, EmptyRowMeasuresNothing)
{
    int calls = 0;
    const TMBFormulaMetricsCallback counting = [&calls](std::u16string_view text, TMBFormulaRole role, double scale) {
        ++calls;
        return uniformMetrics(text, role, scale);
    };
    // An empty body still parses, and its row gets no default height.
    const TMBFormulaLayout layout = layOut(u"", counting);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(layout.width, 0);
    EXPECT_EQ(layout.ascent, 0);
    EXPECT_EQ(layout.descent, 0);
    EXPECT_TRUE(layout.glyphs.empty() && layout.rules.empty() && layout.paths.empty());
}

TEST(FormulaLayoutTest, Refusals)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::string badInput = "Formula layout needs native metrics and a positive em";
    const std::string badMetrics = "Invalid formula glyph metrics";
    const std::string badTree = "Malformed formula tree";
    const std::string tooDeep = "Formula layout depth exceeded";

    int calls = 0;
    // The table stores copies of this callback; they share one counter, as it is captured by
    // reference.
    const TMBFormulaMetricsCallback counting = [&calls](std::u16string_view text, TMBFormulaRole role, double scale) {
        ++calls;
        return uniformMetrics(text, role, scale);
    };
    const auto answering = [](TMBFormulaGlyphMetrics answer) {
        return TMBFormulaMetricsCallback([answer](std::u16string_view, TMBFormulaRole, double) { return answer; });
    };

    // The flag announces a superscript that is missing; the next tree is the reverse, a second
    // child that no flag announces.
    TMBFormulaNode scriptsWithoutScript = parent(TMBFormulaNodeKind::scripts, {glyphNode(u"x")});
    scriptsWithoutScript.hasSuperscript = true;
    TMBFormulaNode scriptsWithExtraChild = parent(TMBFormulaNodeKind::scripts, {glyphNode(u"x"), glyphNode(u"y")});

    // Glyph at depth 195 (the deepest allowed) and at depth 196.
    TMBFormulaNode deepest = glyphNode(u"x");
    // Each turn puts one more row around the glyph, so 195 turns take it from depth 0 to 195.
    for (int level = 0; level < 195; ++level) {
        deepest = parent(TMBFormulaNodeKind::row, {std::move(deepest)});
    }
    const TMBFormulaNode tooDeepTree = parent(TMBFormulaNodeKind::row, {deepest});

    // The layout treats this kind as a root, so one child is accepted and two make a malformed
    // tree.
    TMBFormulaNode unknownKind = parent(TMBFormulaNodeKind{9}, {glyphNode(u"x")});

    struct Case {
        const char* name;
        TMBFormulaNode node;
        double em;
        TMBFormulaMetricsCallback metrics;
        std::string expected;
    };
    // The smallest subnormal and the largest double are both a valid em, and negative zero passes
    // as a metric because it equals zero. Finite answers can still overflow: 1e308 + 1e308 exceeds
    // the largest double, about 1.8e308, and such a sum is refused with the same message as a bad
    // answer from the callback.
    const Case cases[] = {
        {"zero em", glyphNode(u"x"), 0, counting, badInput},
        {"negative em", glyphNode(u"x"), -1, counting, badInput},
        {"infinite em", glyphNode(u"x"), infinity, counting, badInput},
        {"NaN em", glyphNode(u"x"), nan, counting, badInput},
        {"empty callback", glyphNode(u"x"), 10, TMBFormulaMetricsCallback(), badInput},
        {"subnormal em", glyphNode(u"x"), std::numeric_limits<double>::denorm_min(), counting, "no refusal"},
        {"NaN ascent", glyphNode(u"x"), 10, answering({5, nan, 2}), badMetrics},
        {"negative descent", glyphNode(u"x"), 10, answering({5, 7, -0.1}), badMetrics},
        {"infinite advance", glyphNode(u"x"), 10, answering({infinity, 7, 2}), badMetrics},
        {"negative zero", glyphNode(u"x"), 10, answering({-0.0, -0.0, -0.0}), "no refusal"},
        {"finite advances adding up to infinity", parent(TMBFormulaNodeKind::row, {glyphNode(u"x"), glyphNode(u"y")}),
         10, answering({1e308, 7, 2}), badMetrics},
        {"finite ascents stacking up to infinity",
         parent(TMBFormulaNodeKind::fraction, {glyphNode(u"x"), glyphNode(u"y")}), 10, answering({5, 1e308, 1e308}),
         badMetrics},
        {"largest em", glyphNode(u"x"), std::numeric_limits<double>::max(), counting, "no refusal"},
        {"largest em in a root", parent(TMBFormulaNodeKind::root, {glyphNode(u"x")}),
         std::numeric_limits<double>::max(), counting, badMetrics},
        {"scripts missing a flagged script", scriptsWithoutScript, 10, counting, badTree},
        {"scripts with an unflagged child", scriptsWithExtraChild, 10, counting, badTree},
        {"fraction with one child", parent(TMBFormulaNodeKind::fraction, {glyphNode(u"x")}), 10, counting, badTree},
        {"root without radicand", parent(TMBFormulaNodeKind::root, {}), 10, counting, badTree},
        {"unknown kind with two children", parent(TMBFormulaNodeKind{9}, {glyphNode(u"x"), glyphNode(u"y")}), 10,
         counting, badTree},
        {"unknown kind is laid out as a root", unknownKind, 10, counting, "no refusal"},
        {"deepest allowed glyph", deepest, 10, counting, "no refusal"},
        {"glyph one level deeper", tooDeepTree, 10, counting, tooDeep},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        calls = 0;
        EXPECT_EQ(refusal(test.node, test.em, test.metrics), test.expected);
        // A bad em or an empty callback has to be found before any measuring. Other refusals may
        // follow some calls, so their count is left open.
        if (test.expected == badInput) {
            EXPECT_EQ(calls, 0);
        }
    }

    const TMBFormulaLayout unknown = TMBLayoutFormula(unknownKind, 10, uniformMetrics);
    EXPECT_EQ(unknown.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(unknown.glyphs[0].x, 10);

    // The return type is spelled out because a body that just throws would be deduced as void and
    // not fit the callback type.
    const TMBFormulaMetricsCallback throwing = [](std::u16string_view, TMBFormulaRole,
                                                  double) -> TMBFormulaGlyphMetrics {
        throw std::runtime_error("font missing");
    };
    EXPECT_THROW(TMBLayoutFormula(glyphNode(u"x"), 10, throwing), std::runtime_error);
}

// The deepest tree the parser makes: every nesting level a fence carrying a script, three node levels each,
// which puts the innermost glyph at depth 193, inside the layout's limit of 195.
TEST(FormulaLayoutTest, DeepestParsedTreeLaysOut)
{
    std::u16string body = std::u16string(64, u'(') + u"x";
    for (int level = 0; level < 64; ++level) {
        body += u")^a";
    }
    const TMBFormulaParseResult parse = TMBParseFormula(body);
    ASSERT_TRUE(parse.root.has_value());
    // Down the spine: a fence row's middle child is its inner row; every other node's first child leads on.
    std::size_t depth = 0;
    // Counts the steps from the root to the innermost glyph. A level takes three, to the scripts
    // node, its fence row and the inner row, so x lies at 64 * 3 + 1 = 193.
    for (const TMBFormulaNode* node = &*parse.root; !node->children.empty(); ++depth) {
        // Three children mean a fence row here, because the scripts nodes have a superscript alone
        // and so two children. A body with both scripts would lead this walk astray.
        node = &node->children[node->children.size() == 3 ? 1 : 0];
    }
    EXPECT_EQ(depth, 193u);
    EXPECT_NO_THROW(TMBLayoutFormula(*parse.root, 10, uniformMetrics));
}
