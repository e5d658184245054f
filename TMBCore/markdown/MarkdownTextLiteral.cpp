// Escaping plain text so that, inserted into a paragraph, it reads back as exactly the same characters.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

namespace TMB::Loftra {
namespace {

bool spaceOrTab(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

} // namespace

std::u16string TMBMarkdownTextLiteral(std::u16string_view text)
{
    // Spaces and tabs at either end would be trimmed from a paragraph line, so they are written as
    // character references; inner ones survive as they are.
    std::size_t innerBegin = 0;
    while (innerBegin < text.size() && spaceOrTab(text[innerBegin])) {
        ++innerBegin;
    }
    std::size_t innerEnd = text.size();
    while (innerEnd > innerBegin && spaceOrTab(text[innerEnd - 1])) {
        --innerEnd;
    }

    std::u16string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        const bool atEdge = index < innerBegin || index >= innerEnd;
        if (atEdge && unit == u' ') {
            out += u"&#32;";
        } else if (atEdge && unit == u'\t') {
            out += u"&#9;";
        } else if (detail::asciiPunctuation(unit)) {
            out += u'\\';
            out += unit;
        } else {
            out += unit;
        }
    }
    return out;
}

} // namespace TMB::Loftra
