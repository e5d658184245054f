// Formula assets. Every test below guards one way in which rewriting the body alone could disturb the
// Markdown around it; a formula that fails any of them gets no asset and stays plain source.

#include "TMBCore/formula/TMBFormulaAsset.h"

namespace TMB::Loftra {
namespace {

bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r';
}

bool inText(std::u16string_view text, TMBSlice slice)
{
    return slice.begin <= slice.end && slice.end <= text.size();
}

bool isDoubleDollar(std::u16string_view text, TMBSlice slice)
{
    return slice.end - slice.begin == 2 && text.substr(slice.begin, 2) == u"$$";
}

// The offset of the first CR or LF at or after `from`, or the text length.
std::size_t nextLineBreak(std::u16string_view text, std::size_t from)
{
    std::size_t index = from;
    while (index < text.size() && !isLineBreak(text[index])) {
        ++index;
    }
    return index;
}

// Just after the line break at `at` (CR LF being one), or `at` itself at the end of the text.
std::size_t afterLineBreak(std::u16string_view text, std::size_t at)
{
    if (at >= text.size()) {
        return at;
    }
    const bool crlf = text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n';
    return at + (crlf ? 2 : 1);
}

// Just after the last CR or LF before `offset`, or 0.
std::size_t lineStart(std::u16string_view text, std::size_t offset)
{
    std::size_t index = offset;
    while (index > 0 && !isLineBreak(text[index - 1])) {
        --index;
    }
    return index;
}

} // namespace

std::optional<TMBFormulaAsset> TMBFormulaFromInline(std::u16string_view text, const TMBInline& node)
{
    if (node.kind != TMBInlineKind::inlineMath || !node.children.empty()) {
        return std::nullopt;
    }
    const TMBSlice source = node.source;
    const TMBSlice content = node.content;
    if (!inText(text, source) || !inText(text, content)) {
        return std::nullopt;
    }
    // One "$" on each side of a non-empty body: "$$x$$" inside a paragraph starts its content two units in.
    if (source.end - source.begin < 3 || content.begin != source.begin + 1 || content.end != source.end - 1) {
        return std::nullopt;
    }
    if (text[source.begin] != u'$' || text[source.end - 1] != u'$') {
        return std::nullopt;
    }
    // A body the inline parser changed while reading it could not be written back unit for unit.
    const std::u16string_view written = text.substr(content.begin, content.end - content.begin);
    if (node.text != written) {
        return std::nullopt;
    }
    if (node.text.view().find_first_of(u"\r\n") != std::u16string::npos) {
        return std::nullopt;
    }
    return TMBFormulaAsset{TMBFormulaTokenKind::inlineMath,
                           source,
                           {source.begin, content.begin},
                           {content.end, source.end},
                           {content},
                           node.text,
                           0};
}

std::optional<TMBFormulaAsset> TMBFormulaFromBlock(std::u16string_view text, const TMBBlock& block)
{
    // The scanner sets the frame only on a block whose closing "$$" line it found.
    if (block.kind != TMBBlockKind::mathBlock || !block.math) {
        return std::nullopt;
    }
    const TMBMathBlockFrame& frame = *block.math;
    const bool ordered = inText(text, block.source) && inText(text, frame.opening) &&
                         block.source.begin <= frame.opening.begin && frame.opening.end <= frame.closing.begin &&
                         frame.closing.begin <= frame.closing.end && frame.closing.end <= block.source.end &&
                         frame.opening.end <= frame.closingBodyBegin && frame.closingBodyBegin <= frame.closing.begin;
    if (!ordered || !isDoubleDollar(text, frame.opening) || !isDoubleDollar(text, frame.closing)) {
        return std::nullopt;
    }

    // What the enclosing containers put before the closing line ("> ", a list item's indentation); every body
    // line must carry exactly the same prefix, so that a rewritten body line can be given it back.
    const std::size_t closingLineStart = lineStart(text, frame.closingBodyBegin);
    const std::u16string_view prefix = text.substr(closingLineStart, frame.closingBodyBegin - closingLineStart);

    // Body lines must follow the opening line and one another directly, each running to the end of its line.
    std::size_t expected = afterLineBreak(text, nextLineBreak(text, frame.opening.end));
    std::u16string body;
    for (std::size_t index = 0; index < block.lines.size(); ++index) {
        const auto [begin, end] = block.lines[index];
        if (end > closingLineStart || begin > end || end > text.size() || begin < expected) {
            return std::nullopt;
        }
        // Spaces left over from a partly consumed tab stand in no unit of the text.
        if (index < block.indents.size() && block.indents[index] != 0) {
            return std::nullopt;
        }
        // The prefix holds no line break, so matching it also proves the line starts at `expected`.
        if (text.substr(expected, begin - expected) != prefix) {
            return std::nullopt;
        }
        if (nextLineBreak(text, begin) != end) {
            return std::nullopt;
        }
        if (index > 0) {
            body += u'\n';
        }
        body += text.substr(begin, end - begin);
        expected = afterLineBreak(text, end);
    }
    if (expected != closingLineStart) {
        return std::nullopt;
    }
    return TMBFormulaAsset{
        TMBFormulaTokenKind::mathBlock,           block.source,    frame.opening,         frame.closing,
        {block.lines.begin(), block.lines.end()}, std::move(body), frame.closingBodyBegin};
}

} // namespace TMB::Loftra
