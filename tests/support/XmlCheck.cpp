/*
 * Reads an XML fragment once from front to back and stops at the first problem. The loop in check
 * picks a handler by the next byte, and each handler either moves the shared position past what it
 * read or records a problem, so the loop ends. Start tags push their name on a stack and end tags
 * must match its top, which is how nesting is checked without building a tree. Attribute values go
 * through the same character and reference handlers as text.
 */
#include "support/XmlCheck.h"

#include <set>
#include <vector>

namespace TMB::Testing {
namespace {

// Surrogate code points lie in the gap between the ranges, so one written as three UTF-8 bytes or
// as a numeric reference is refused here.
bool xmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Takes ASCII letters only, so a byte of a multi-byte character cannot begin a name, and ":" is
// read as an ordinary part of it.
bool nameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool nameCharacter(char c)
{
    return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool xmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Checker {
public:
    explicit Checker(std::string_view text_) : text(text_) {}

    std::optional<std::string> check()
    {
        while (!problem && at < text.size()) {
            if (text[at] == '<') {
                markup();
            } else if (text[at] == '&') {
                reference();
            } else if (text.substr(at, 3) == "]]>") {
                fail("\"]]>\" in character data");
            } else {
                character();
            }
        }
        // The top of the stack is the innermost element still open, so "<a><b>" reports b.
        if (!problem && !open.empty()) {
            fail("unclosed element <" + open.back() + ">");
        }
        return problem;
    }

private:
    // Keeps the first problem. Callers may run on a little after a failure, as markup does after a
    // bad attribute name, and what they report then must not replace the cause.
    void fail(const std::string& what)
    {
        if (!problem) {
            problem = what + " at byte " + std::to_string(at);
        }
    }

    // One UTF-8 character of character data or of an attribute value.
    void character()
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        // A length of 0 marks a byte that cannot start a character: a continuation byte, or 0xC0
        // and 0xC1, which would only spell ASCII in two bytes.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || at + length > text.size()) {
            return fail("invalid UTF-8");
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. The bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto trail = static_cast<unsigned char>(text[at + k]);
            if ((trail & 0xC0) != 0x80) {
                return fail("invalid UTF-8");
            }
            c = (c << 6) | (trail & 0x3F);
        }
        if (!xmlCharacter(c)) {
            return fail("character U+" + std::to_string(static_cast<unsigned long>(c)) + " not allowed");
        }
        at += length;
    }

    void reference()
    {
        const std::size_t end = text.find(';', at);
        if (end == std::string_view::npos) {
            return fail("unterminated reference");
        }
        const std::string_view body = text.substr(at + 1, end - at - 1);
        static const std::set<std::string_view> predefined{"amp", "lt", "gt", "quot", "apos"};
        // A lone "#" fails the size test and is reported as an undeclared entity, so reading
        // body[1] below stays in range.
        if (body.size() > 1 && body[0] == '#') {
            const bool hex = body[1] == 'x';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            // Eight digits fit 32 bits in both bases, so the sum below cannot overflow. A longer
            // reference is refused even if its extra digits are zeros.
            if (digits.empty() || digits.size() > 8) {
                return fail("bad character reference");
            }
            char32_t c = 0;
            for (const char d : digits) {
                const int value = d >= '0' && d <= '9'          ? d - '0'
                                  : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                : -1;
                if (value < 0) {
                    return fail("bad character reference");
                }
                // For "#x41" this gives 4, then 4 * 16 + 1 = 65.
                c = c * (hex ? 16 : 10) + static_cast<char32_t>(value);
            }
            if (!xmlCharacter(c)) {
                return fail("character reference to a character XML refuses");
            }
        } else if (!predefined.contains(body)) {
            return fail("undeclared entity &" + std::string(body) + ";");
        }
        at = end + 1;
    }

    // On failure this returns an empty string with the problem set, so callers must look at the
    // problem and not at the name.
    std::string name()
    {
        const std::size_t begin = at;
        if (at >= text.size() || !nameStart(text[at])) {
            fail("bad name");
            return {};
        }
        while (at < text.size() && nameCharacter(text[at])) {
            ++at;
        }
        return std::string(text.substr(begin, at - begin));
    }

    bool skipSpace()
    {
        const std::size_t begin = at;
        while (at < text.size() && xmlSpace(text[at])) {
            ++at;
        }
        return at > begin;
    }

    // Handles comments, end tags and start tags. Other forms such as "<?" or "<!DOCTYPE" reach the
    // start tag branch and fail there as a bad name.
    void markup()
    {
        if (text.substr(at, 4) == "<!--") {
            // The search starts after the opening, so "<!-->" cannot close itself with its own
            // dashes. The first "--" found must belong to "-->", which refuses a double dash
            // inside the comment.
            const std::size_t end = text.find("--", at + 4);
            if (end == std::string_view::npos || text.substr(end, 3) != "-->") {
                return fail("bad comment");
            }
            at = end + 3;
            return;
        }
        if (text.substr(at, 2) == "</") {
            at += 2;
            const std::string tag = name();
            skipSpace();
            if (problem) {
                return;
            }
            if (at >= text.size() || text[at] != '>') {
                return fail("bad end tag");
            }
            if (open.empty() || open.back() != tag) {
                return fail("end tag </" + tag + "> does not match");
            }
            open.pop_back();
            ++at;
            return;
        }
        ++at;
        const std::string tag = name();
        std::set<std::string> attributes;
        while (!problem) {
            // White space matters only if another attribute follows: "<a>" and "<br/>" pass
            // without it, while <a b="1"c="2"> fails at c.
            const bool spaced = skipSpace();
            if (at >= text.size()) {
                return fail("unterminated tag");
            }
            if (text[at] == '>') {
                // Only this ending pushes the name; an element closed by "/>" has no end tag to
                // wait for.
                open.push_back(tag);
                ++at;
                return;
            }
            if (text.substr(at, 2) == "/>") {
                at += 2;
                return;
            }
            if (!spaced) {
                return fail("attribute without white space before it");
            }
            const std::string attribute = name();
            if (!attributes.insert(attribute).second) {
                return fail("repeated attribute " + attribute);
            }
            skipSpace();
            if (at >= text.size() || text[at] != '=') {
                return fail("attribute without value");
            }
            ++at;
            skipSpace();
            if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
                return fail("unquoted attribute value");
            }
            // The opening quote decides the closing one, so the other kind may stand inside the
            // value.
            const char quote = text[at++];
            while (!problem && at < text.size() && text[at] != quote) {
                if (text[at] == '<') {
                    return fail("\"<\" in an attribute value");
                }
                if (text[at] == '&') {
                    reference();
                } else {
                    character();
                }
            }
            if (at >= text.size()) {
                return fail("unterminated attribute value");
            }
            ++at;
        }
    }

    std::string_view text;
    // Byte offset of the next unread character, also the place that fail reports.
    std::size_t at = 0;
    // Names of the elements not yet closed, innermost last.
    std::vector<std::string> open;
    std::optional<std::string> problem;
};

} // namespace

std::optional<std::string> xmlFragmentProblem(std::string_view fragment)
{
    return Checker(fragment).check();
}

} // namespace TMB::Testing
