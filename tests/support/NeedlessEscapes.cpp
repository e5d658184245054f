/*
 * Finds escapes that could be dropped without changing how a document reads. escapesOf lists
 * candidates purely by spelling, and needlessEscapes then replaces each in turn by its plain
 * character, opens a new session on that text and keeps those whose visual map detail::sameReading
 * finds equal.
 */
#include "support/NeedlessEscapes.h"

#include "TMBCore/writing/WritingInternal.h"
#include "support/WritingCases.h"

namespace TMB::Testing {
namespace {

using namespace TMB::Loftra;

bool asciiPunctuation(char16_t unit)
{
    return unit < 0x80 && TMBMarkdownPunctuation(unit);
}

// The backslash escapes and numeric character references of a source, as slices.
std::vector<TMBSlice> escapesOf(std::u16string_view source)
{
    std::vector<TMBSlice> escapes;
    for (std::size_t at = 0; at < source.size(); ++at) {
        if (source[at] == u'\\' && at + 1 < source.size() && asciiPunctuation(source[at + 1])) {
            escapes.push_back({at, at + 2});
            // Steps over the escaped character, so in \\* the second backslash does not start an
            // escape of the star.
            ++at;
        } else if (source.substr(at, 2) == u"&#") {
            const std::size_t end = source.find(u';', at);
            // For &#42; at 0 the semicolon is at 4 and the slice is 0 to 5; a semicolon more than
            // ten units on is not taken.
            if (end != std::u16string_view::npos && end - at <= 10)
                escapes.push_back({at, end + 1});
        }
    }
    return escapes;
}

} // namespace

std::vector<std::string> needlessEscapes(const TMBLoftraSession& session)
{
    std::vector<std::string> needless;
    const std::u16string source(*session.buffer.text);
    for (const TMBSlice escape : escapesOf(source)) {
        const std::u16string_view spelled = std::u16string_view(source).substr(escape.begin, escape.end - escape.begin);
        // Only this escape is replaced and the others keep their spelling, so two that are each
        // needless alone are both reported.
        std::u16string plain = source.substr(0, escape.begin);
        plain += TMBDecodeMarkdownLiteral(spelled);
        plain += source.substr(escape.end);
        if (detail::sameReading(*TMBLoftraSession(plain).visualMap(), *session.visualMap()))
            needless.push_back(visible(spelled) + " in " +
                               visible(std::u16string_view(source).substr(escape.begin > 16 ? escape.begin - 16 : 0, 40)));
    }
    return needless;
}

} // namespace TMB::Testing
