// The ways a text the writer typed or pasted can be written into Markdown, from the plainest to the most
// guarded. A person writing in a plain editor escapes a character only where it would otherwise mean
// Markdown; the edits do the same by trying the forms in order and keeping the first whose candidate reads
// exactly as the guarded form does. So the forms need not be right on their own: a form that reads
// differently is dropped by that check, and the guarded forms are always there to fall back on.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {
namespace {

bool digit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

} // namespace

// Characters that open or close inline syntax wherever they stand: escapes, code spans, emphasis,
// strikethrough, highlight, links and footnotes, raw HTML and autolinks, character references, math and
// table cells. The rest of ASCII punctuation means something only at the start of a line, or after one of these.
bool inlineSyntax(char16_t unit)
{
    return std::u16string_view(u"\\`*_~=[]<>&$|").find(unit) != std::u16string_view::npos;
}

// The offset of the unit that would make a line starting with `text` a block marker: its first character
// when that is punctuation ("#", "-", "+", ">", "*", "=", "`", "~", "|", "<"), or the "." or ")" after a
// leading run of digits ("1999. A year").
std::optional<std::size_t> lineStartMarker(std::u16string_view text)
{
    if (!text.empty() && asciiPunctuation(text.front()))
        return 0;
    std::size_t digits = 0;
    while (digits < text.size() && digit(text[digits]))
        ++digits;
    if (digits > 0 && digits < text.size() && (text[digits] == u'.' || text[digits] == u')'))
        return digits;
    return std::nullopt;
}

std::u16string typedLiteral(std::u16string_view text, LiteralForm form)
{
    switch (form) {
    case LiteralForm::fullyEscaped:
        return TMBMarkdownTextLiteral(text);
    case LiteralForm::referenceLed:
        return escapedLiteral(text, {.lead = true, .trail = false});
    case LiteralForm::plain:
        return std::u16string(text);
    case LiteralForm::lineStartEscaped:
    case LiteralForm::syntaxEscaped:
        break;
    }
    const std::optional<std::size_t> marker = lineStartMarker(text);
    std::u16string literal;
    literal.reserve(text.size() + 4);
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (index == marker || (form == LiteralForm::syntaxEscaped && inlineSyntax(text[index])))
            literal += u'\\';
        literal += text[index];
    }
    return literal;
}

} // namespace TMB::Loftra::detail
