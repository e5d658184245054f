// The escapes the editor wrote itself. A blank typed at the end of a paragraph must be a character
// reference for as long as it stands there, and a star may need its backslash until the text around it
// changes; once the writer types on, the same character reads as itself written plainly. The session
// remembers which escapes its edits wrote (the ink buffer keeps the marks through every change), and an
// edit offers to write those plainly again; escapes from the file or typed in the source are never marked.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {
namespace {

bool decimalDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

bool hexDigit(char16_t unit)
{
    return decimalDigit(unit) || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// The length of the numeric character reference ("&#32;", "&#x20;") at `at`, or 0.
std::size_t numericReferenceLength(std::u16string_view text, std::size_t at)
{
    if (text.substr(at, 2) != u"&#")
        return 0;
    std::size_t end = at + 2;
    const bool hex = end < text.size() && (text[end] == u'x' || text[end] == u'X');
    if (hex)
        ++end;
    const std::size_t digits = end;
    while (end < text.size() && end - digits < 7 && (hex ? hexDigit(text[end]) : decimalDigit(text[end])))
        ++end;
    if (end == digits || end >= text.size() || text[end] != u';')
        return 0;
    return end + 1 - at;
}

// The length of the escape at `at`: a backslash before ASCII punctuation, or a numeric reference; 0 for none.
std::size_t escapeLength(std::u16string_view text, std::size_t at)
{
    if (text[at] == u'\\')
        return at + 1 < text.size() && asciiPunctuation(text[at + 1]) ? 2 : 0;
    return numericReferenceLength(text, at);
}

} // namespace

void markWrittenEscapes(TMBLoftraSession& session, TMBSlice region)
{
    // Only the region is read: asking a piece text for its whole view would copy the document.
    std::u16string scratch;
    const std::u16string_view written = session.buffer.text->slice(region.begin, region.end, scratch);
    for (std::size_t at = 0; at < written.size();) {
        const std::size_t length = escapeLength(written, at);
        if (length == 0) {
            ++at;
            continue;
        }
        session.buffer.markWritten({region.begin + at, region.begin + at + length});
        at += length;
    }
}

void markChangedEscapes(TMBLoftraSession& session)
{
    const std::optional<TMBTextChange>& change = session.buffer.lastChange;
    if (!change)
        return;
    markWrittenEscapes(session, {change->prefix, session.buffer.text->size() - change->suffix});
}

TMBSlice touchedRootBlocks(const TMBLoftraSession& session, TMBSlice touched)
{
    const TMBBlockList& children = rootOf(session).children;
    const auto first = std::partition_point(children.begin(), children.end(),
                                            [&](const TMBBlock& block) { return block.source.end < touched.begin; });
    const auto last = std::partition_point(first, children.end(),
                                           [&](const TMBBlock& block) { return block.source.begin <= touched.end; });
    if (first == last)
        return touched;
    return {std::min<std::uint64_t>(first->source.begin, touched.begin),
            std::max<std::uint64_t>(std::prev(last)->source.end, touched.end)};
}

bool writtenEscapesAround(const TMBLoftraSession& session, TMBSlice visual)
{
    const std::vector<TMBSlice>& marks = session.buffer.writtenEscapes;
    if (marks.empty())
        return false;
    const TMBSlice blocks = touchedRootBlocks(session, mapOf(session).sourceRange(visual));
    const auto mark = std::lower_bound(marks.begin(), marks.end(), blocks.begin,
                                       [](TMBSlice slice, std::uint64_t offset) { return slice.end < offset; });
    return mark != marks.end() && mark->begin <= blocks.end;
}

std::vector<WrittenEscape> writtenEscapesIn(const TMBLoftraSession& session, TMBSlice range)
{
    // Only the range is read, as in markWrittenEscapes.
    std::u16string scratch;
    const std::u16string_view units = session.buffer.text->slice(range.begin, range.end, scratch);
    std::vector<WrittenEscape> escapes;
    for (const TMBSlice mark : session.buffer.writtenEscapes) {
        if (mark.begin < range.begin || mark.end > range.begin + units.size())
            continue;
        const std::size_t at = mark.begin - range.begin;
        if (escapeLength(units, at) != mark.end - mark.begin)
            continue;
        escapes.push_back({.source = mark, .plain = TMBDecodeMarkdownLiteral(units.substr(at, mark.end - mark.begin))});
    }
    return escapes;
}

} // namespace TMB::Loftra::detail
