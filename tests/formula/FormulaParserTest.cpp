/*
 * Drives TMBParseFormula with UTF-16 bodies and checks its whole contract: a root with no error,
 * or an error with an offset and no root. Two table-driven tests cover fixed bodies, one comparing
 * a text dump of the tree and the other the error and its offset. A third test throws seeded
 * random bodies at the parser and checks just the rules that hold for whatever body comes up. Each
 * body is parsed independently, so the order of the cases does not matter.
 */
#include "TMBCore/formula/TMBFormula.h"

#include "support/FormulaTreeDump.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Formula;
using TMB::Testing::dumpFormula;

namespace {

// Appends the piece count times, so a count of zero gives an empty string. The limit cases use it
// to build bodies of an exact length.
std::u16string repeated(std::u16string_view piece, std::size_t count)
{
    std::u16string text;
    for (std::size_t index = 0; index < count; ++index) {
        text += piece;
    }
    return text;
}

// Puts depth openers before the inner text and as many closers after it: opener "x^{", inner "x",
// closer "}" and depth 2 give "x^{x^{x}}". The inner text appears once, at the deepest level.
std::u16string nested(std::u16string_view opener, std::u16string_view inner, std::u16string_view closer,
                      std::size_t depth)
{
    return repeated(opener, depth) + std::u16string(inner) + repeated(closer, depth);
}

} // namespace

TEST(FormulaParserTest, Trees)
{
    struct Case {
        const char* name;
        std::u16string body;
        // One line per node, indented two spaces per level, with the node's start and end in
        // UTF-16 units. A glyph shows its text as UTF-8, so a command such as \cdot appears as the
        // two bytes C2 B7 while its range covers all five typed units.
        std::string dump;
    };
    // A scripts node lists its base, then the superscript, then the subscript, whichever was typed
    // first; the ranges still tell the typed order. Braces are included in their row's range,
    // whereas the row inside a fence starts after the opener and runs through the closer, so "(a)"
    // has an inner row of 1-3. Trailing whitespace belongs to the outer row alone: in "x ^ 2 " the
    // scripts end at 5 and the row at 6.
    const Case cases[] = {
        {"empty body", u"", "row 0-0\n"},
        {"whitespace only", u" \t\r\n", "row 0-4\n"},
        {"atoms with spacing classes", u"a + 1 = .",
         "row 0-9\n"
         "  glyph \"a\" 0-1 variable ordinary\n"
         "  glyph \"+\" 2-3 operator binary\n"
         "  glyph \"1\" 4-5 number ordinary\n"
         "  glyph \"=\" 6-7 operator relation\n"
         "  glyph \".\" 8-9 number ordinary\n"},
        {"operators kept as typed", u"-*/<>,:;",
         "row 0-8\n"
         "  glyph \"-\" 0-1 operator binary\n"
         "  glyph \"*\" 1-2 operator binary\n"
         "  glyph \"/\" 2-3 operator binary\n"
         "  glyph \"<\" 3-4 operator relation\n"
         "  glyph \">\" 4-5 operator relation\n"
         "  glyph \",\" 5-6 operator punctuation\n"
         "  glyph \":\" 6-7 operator punctuation\n"
         "  glyph \";\" 7-8 operator punctuation\n"},
        {"subscript then superscript", u"x_1^2",
         "row 0-5\n"
         "  scripts 0-5 ordinary ^_\n"
         "    glyph \"x\" 0-1 variable ordinary\n"
         "    glyph \"2\" 4-5 number ordinary\n"
         "    glyph \"1\" 2-3 number ordinary\n"},
        {"superscript then subscript", u"x^2_1",
         "row 0-5\n"
         "  scripts 0-5 ordinary ^_\n"
         "    glyph \"x\" 0-1 variable ordinary\n"
         "    glyph \"2\" 2-3 number ordinary\n"
         "    glyph \"1\" 4-5 number ordinary\n"},
        {"scripts across whitespace", u"x ^ 2 ",
         "row 0-6\n"
         "  scripts 0-5 ordinary ^\n"
         "    glyph \"x\" 0-1 variable ordinary\n"
         "    glyph \"2\" 4-5 number ordinary\n"},
        {"scripts take the base's spacing", u"\\cdot_k",
         "row 0-7\n"
         "  scripts 0-7 binary _\n"
         "    glyph \"\xC2\xB7\" 0-5 operator binary\n"
         "    glyph \"k\" 6-7 variable ordinary\n"},
        {"fence", u"(a)",
         "row 0-3\n"
         "  row 0-3\n"
         "    glyph \"(\" 0-1 delimiter opening\n"
         "    row 1-3\n"
         "      glyph \"a\" 1-2 variable ordinary\n"
         "    glyph \")\" 2-3 delimiter closing\n"},
        {"empty bracket fence as a script", u"x^[]",
         "row 0-4\n"
         "  scripts 0-4 ordinary ^\n"
         "    glyph \"x\" 0-1 variable ordinary\n"
         "    row 2-4\n"
         "      glyph \"[\" 2-3 delimiter opening\n"
         "      row 3-4\n"
         "      glyph \"]\" 3-4 delimiter closing\n"},
        {"braced group, empty group", u"{x}{}",
         "row 0-5\n"
         "  row 0-3\n"
         "    glyph \"x\" 1-2 variable ordinary\n"
         "  row 3-5\n"},
        {"fraction", u"\\frac{a}{b}",
         "row 0-11\n"
         "  fraction 0-11\n"
         "    row 5-8\n"
         "      glyph \"a\" 6-7 variable ordinary\n"
         "    row 8-11\n"
         "      glyph \"b\" 9-10 variable ordinary\n"},
        {"root with whitespace before its argument", u"\\sqrt {x}",
         "row 0-9\n"
         "  root 0-9\n"
         "    row 6-9\n"
         "      glyph \"x\" 7-8 variable ordinary\n"},
        {"command followed by a digit", u"\\alpha2",
         "row 0-7\n"
         "  glyph \"\xCE\xB1\" 0-6 variable ordinary\n"
         "  glyph \"2\" 6-7 number ordinary\n"},
        {"table commands", u"\\Delta\\infty\\pm\\ne",
         "row 0-18\n"
         "  glyph \"\xCE\x94\" 0-6 variable ordinary\n"
         "  glyph \"\xE2\x88\x9E\" 6-12 number ordinary\n"
         "  glyph \"\xC2\xB1\" 12-15 operator binary\n"
         "  glyph \"\xE2\x89\xA0\" 15-18 operator relation\n"},
        {"escapes", u"\\$\\{\\%",
         "row 0-6\n"
         "  glyph \"$\" 0-2 delimiter ordinary\n"
         "  glyph \"{\" 2-4 delimiter ordinary\n"
         "  glyph \"%\" 4-6 delimiter ordinary\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBFormulaParseResult result = TMBParseFormula(test.body);
        // The dump below dereferences the root, so a missing one has to end the test here; the
        // cases after it are then not run.
        ASSERT_TRUE(result.root.has_value()) << "error " << int(result.error) << " at " << result.errorOffset;
        EXPECT_EQ(result.error, TMBFormulaError::none);
        // A successful parse reports offset zero, so an offset has meaning only together with an
        // error.
        EXPECT_EQ(result.errorOffset, 0u);
        EXPECT_EQ(dumpFormula(*result.root), test.dump);
    }
}

TEST(FormulaParserTest, ErrorsAndLimits)
{
    using enum TMBFormulaError;
    struct Case {
        const char* name;
        std::u16string body;
        TMBFormulaError error;
        // For most syntax errors this is the position just after the unit or token that failed:
        // the second caret of "x^2^3" is at 3 and gives 4. An unpaired surrogate is reported at
        // its own position, a missing argument where parsing stopped looking for it, and a body
        // over the length limit at 0.
        std::uint64_t offset;
    };
    // The root row counts as a node, so 16383 letters make 16384 nodes and fit. Each "x^1" costs
    // three nodes, so 5461 of them also fill the limit and the letter after them fails at 5461 * 3
    // + 1 = 16384. Depth stops at 64, and a braced script uses two levels: the 33rd fails right
    // after its caret, at 32 * 3 + 2 = 98. The literal with a high surrogate before "b" is split
    // because "b" is a hex digit and would otherwise join the escape.
    const Case cases[] = {
        {"longest body of spaces", std::u16string(65536, u' '), none, 0},
        {"body one unit too long", std::u16string(65537, u' '), limitExceeded, 0},
        {"too long body is not scanned", u"\xD800" + std::u16string(65536, u'x'), limitExceeded, 0},
        {"16383 letters", std::u16string(16383, u'x'), none, 0},
        {"16384 letters", std::u16string(16384, u'x'), limitExceeded, 16384},
        {"node limit counts scripts nodes", repeated(u"x^1", 5461) + u"x", limitExceeded, 16384},
        {"64 nested groups", nested(u"{", u"x", u"}", 64), none, 0},
        {"65 nested groups", nested(u"{", u"x", u"}", 65), limitExceeded, 65},
        {"64 nested fences", nested(u"(", u"x", u")", 64), none, 0},
        {"65 nested fences", nested(u"[", u"", u"]", 65), limitExceeded, 65},
        {"32 nested braced scripts", nested(u"x^{", u"x", u"}", 32), none, 0},
        {"33 nested braced scripts", nested(u"x^{", u"x", u"}", 33), limitExceeded, 98},
        {"64 nested root arguments", nested(u"\\sqrt{", u"x", u"}", 64), none, 0},
        {"65 nested root arguments", nested(u"\\sqrt{", u"x", u"}", 65), limitExceeded, 390},
        {"lone high surrogate at the end", u"a\xD800", invalidText, 1},
        {"high surrogate before a letter",
         u"\xD800"
         u"b",
         invalidText, 0},
        {"lone low surrogate, first reported", u"x\xDC00\xD800", invalidText, 1},
        {"surrogate pair is outside the language", u"\xD835\xDC65", unsupportedSyntax, 1},
        {"unknown command", u"\\foo", unsupportedSyntax, 4},
        {"command names are case-sensitive", u"\\delta", unsupportedSyntax, 6},
        {"longest letter run is the name", u"\\alphax", unsupportedSyntax, 7},
        {"lone backslash", u"\\", unsupportedSyntax, 1},
        {"escaped backslash", u"\\\\", unsupportedSyntax, 1},
        {"escaped space", u"\\ x", unsupportedSyntax, 1},
        {"escaped digit", u"\\1", unsupportedSyntax, 1},
        {"lone dollar", u"$", unsupportedSyntax, 1},
        {"script without base", u"^2", unsupportedSyntax, 1},
        {"typed Greek letter", u"a\u03B1", unsupportedSyntax, 2},
        {"typed relation", u"\u2264", unsupportedSyntax, 1},
        {"no-break space", u"a\u00A0b", unsupportedSyntax, 2},
        {"bar", u"|x|", unsupportedSyntax, 1},
        {"missing script at the end", u"x^", missingArgument, 2},
        {"missing script after whitespace", u"x_ ", missingArgument, 3},
        {"empty script", u"x^{}", missingArgument, 4},
        {"root index is not supported", u"\\sqrt[3]{x}", missingArgument, 5},
        {"root without braces", u"\\sqrt x", missingArgument, 6},
        {"root at the end", u"\\sqrt", missingArgument, 5},
        {"empty root", u"\\sqrt{}", missingArgument, 7},
        {"fraction missing its denominator", u"\\frac{a}", missingArgument, 8},
        {"fraction with empty numerator", u"\\frac{}{b}", missingArgument, 7},
        {"mismatched fence", u"(a+b]", unbalancedGrouping, 5},
        {"unclosed group", u"{a", unbalancedGrouping, 2},
        {"unclosed fence", u"(a ", unbalancedGrouping, 3},
        {"stray closing brace", u"a}", unbalancedGrouping, 2},
        {"stray closing parenthesis", u"x)", unbalancedGrouping, 2},
        {"second superscript", u"x^2^3", duplicateScript, 4},
        {"second subscript", u"x_1^2_3", duplicateScript, 6},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBFormulaParseResult result = TMBParseFormula(test.body);
        EXPECT_EQ(result.error, test.error);
        EXPECT_EQ(result.errorOffset, test.offset);
        // Checked for both outcomes: a failed parse must not hand back a partial tree.
        EXPECT_EQ(result.root.has_value(), test.error == none);
        if (result.root) {
            // Whitespace at either end counts too, so the body of 65536 spaces still has a root
            // covering all of it.
            EXPECT_EQ(result.root->source, (TMBFormulaRange{0, test.body.size()}));
        }
    }
}

// Random bodies over the language's own units and a few foreign ones: the parser never throws, and a root,
// when there is one, spans the whole body.
TEST(FormulaParserTest, RandomBodiesNeverThrow)
{
    // The letters of the command names are drawn one by one, so a complete command appears just by
    // chance, while broken ones are common. The two surrogates are separate entries as well and
    // mostly come up unpaired.
    const std::u16string alphabet = u"xy12+-=,.(){}[]^_\\ \nfracsqrtalpha$\xD800\xDC00\u03B1";
    const std::uint32_t seed = 4096;
    // The standard fixes the output of mt19937 for a given seed, and the draws are reduced with a
    // plain modulo, so the same bodies come up on every platform. A standard distribution would
    // not guarantee that.
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 23, so empty bodies are included and the length, node and depth
        // limits stay out of reach.
        std::u16string body(random() % 24, u' ');
        for (char16_t& unit : body) {
            unit = alphabet[random() % alphabet.size()];
        }
        // A round's body depends on all the draws before it, so reproducing a failure means
        // running from this seed up to the reported round.
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        TMBFormulaParseResult result;
        ASSERT_NO_THROW(result = TMBParseFormula(body));
        ASSERT_EQ(result.root.has_value(), result.error == TMBFormulaError::none);
        // The offset may equal the size, as when an argument is missing at the end: "x^" gives 2.
        ASSERT_LE(result.errorOffset, body.size());
        if (result.root) {
            ASSERT_EQ(result.root->source, (TMBFormulaRange{0, body.size()}));
        }
    }
}
