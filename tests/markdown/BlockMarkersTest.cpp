// The scanner asks a line for marked blocks only when its first unit may open one (mayOpenBlock), so
// that unit must admit every line that any of those tests accepts, in every dialect.

#include "TMBCore/markdown/MarkdownInternal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;

namespace {

// Whether any test for a block marked at a line's first unit, or for an interruption or an underline of
// a paragraph, accepts `line`.
bool anyMarkedTest(Scanner& scanner, Lines lines)
{
    const Line& line = lines.front();
    std::size_t next = 1;
    return scanner.atx(line, nullptr) != 0 || scanner.fence(line).found || scanner.math(line) ||
           scanner.thematicBreak(line) || scanner.quote(line, nullptr) || scanner.listMark(line).found ||
           scanner.html(line).found || scanner.reference(lines, 0, next).has_value() ||
           scanner.footnote(lines, 0, next, 0).has_value() || scanner.setext(line) != 0 || scanner.interrupts(line);
}

// The line with every unit past ASCII written as \u and four hex digits.
std::string printable(std::u16string_view text)
{
    std::string out;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}

} // namespace

TEST(BlockMarkersTest, EveryMarkedLineMayOpenABlockAtItsFirstUnit)
{
    // Lines made of markers, text and blanks after some indentation; a seed prints with each failure.
    const std::array<std::u16string_view, 7> indentations = {u"", u" ", u"  ", u"   ", u"    ", u"\t", u" \t"};
    const std::array<std::u16string_view, 34> pieces = {
        u"#",          u"##",     u"```", u"~~~",  u"$$",  u"***",   u"---",   u"___",     u"+ ",
        u"- ",         u"* ",     u"1. ", u"12) ", u">",   u"<div>", u"<!--",  u"<a b=c>", u"[a]: /u",
        u"[^n]: note", u"===",    u"=",   u"a",    u"b c", u" ",     u"\t",    u"|",       u"é",
        u"1",          u"\u3000", u"&",   u"!",    u":",   u"\\",    u"\u00A0"};
    constexpr std::uint32_t seed = 15;
    std::mt19937 random(seed);
    for (int sample = 0; sample < 20'000; ++sample) {
        std::u16string text(indentations[random() % indentations.size()]);
        for (std::uint32_t count = 1 + random() % 3; count > 0; --count)
            text += pieces[random() % pieces.size()];
        for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
            std::map<std::u16string, TMBReference> references;
            std::vector<std::string> diagnostics;
            Scanner scanner(text, dialect, references, diagnostics);
            std::vector<Line> lines = {Line{.begin = 0, .end = text.size()}};
            const Lead start = scanner.lead(lines.front());
            const bool admitted = start.at < text.size() && start.columns <= 3 && mayOpenBlock(text[start.at]);
            if (anyMarkedTest(scanner, lines) && !admitted) {
                ADD_FAILURE() << "seed " << seed << ", sample " << sample << ", dialect " << static_cast<int>(dialect)
                              << ": \"" << printable(text) << "\" is marked but not admitted";
                return;
            }
        }
    }
}
