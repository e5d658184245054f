// The escapes the editor wrote itself. A blank typed at the end of a paragraph must be a character
// reference for as long as it stands there, and a star may need its backslash until the text around it
// changes; once the writer types on, the same character reads as itself written plainly. The session
// remembers which escapes its edits wrote (the ink buffer keeps the marks through every change), and an
// edit offers to write those plainly again; escapes from the file or typed in the source are never marked.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <span>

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

namespace {

// The escapes in the differing middle of two texts that the new text brought in: those not standing at
// the same distance from the middle's start or end in the old text, where an unchanged escape of the
// writer's would stand.
std::vector<WrittenEscape> newEscapes(const TMBPieceText& old, const TMBPieceText& now)
{
    const std::size_t prefix = old.commonPrefix(now);
    const std::size_t suffix = old.commonSuffix(now, std::min(old.size(), now.size()) - prefix);
    std::u16string oldScratch;
    std::u16string newScratch;
    const std::u16string_view before = old.slice(prefix, old.size() - suffix, oldScratch);
    const std::u16string_view after = now.slice(prefix, now.size() - suffix, newScratch);
    const auto standsIn = [](std::u16string_view text, std::ptrdiff_t at, std::u16string_view escape) {
        return at >= 0 && static_cast<std::size_t>(at) <= text.size() &&
               text.substr(static_cast<std::size_t>(at)).starts_with(escape);
    };
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(after.size()) - static_cast<std::ptrdiff_t>(before.size());
    std::vector<WrittenEscape> escapes;
    for (std::size_t at = 0; at < after.size();) {
        const std::size_t length = escapeLength(after, at);
        if (length == 0) {
            ++at;
            continue;
        }
        const std::u16string_view escape = after.substr(at, length);
        const auto signedAt = static_cast<std::ptrdiff_t>(at);
        if (!standsIn(before, signedAt, escape) && !standsIn(before, signedAt - shift, escape))
            escapes.push_back({.source = {prefix + at, prefix + at + length}, .plain = TMBDecodeMarkdownLiteral(escape)});
        at += length;
    }
    return escapes;
}

// Writes the escapes of [first, last) plainly at once when the candidate then reads the same; otherwise
// each half on its own, the later half first so that the earlier offsets stay as they are. A candidate
// with a few needed escapes among many costs a few tries per needed one.
void dropWhereNeedless(TMBLoftraSession& candidate, std::span<const WrittenEscape> escapes)
{
    if (escapes.empty())
        return;
    TMBLoftraSession plainer = candidate;
    for (auto escape = escapes.rbegin(); escape != escapes.rend(); ++escape)
        plainer.buffer.replace(escape->source, escape->plain, TMBSelection{});
    plainer.parse();
    if (sameReading(plainer, candidate)) {
        candidate = std::move(plainer);
        return;
    }
    if (escapes.size() == 1)
        return;
    const std::size_t half = escapes.size() / 2;
    dropWhereNeedless(candidate, escapes.subspan(half));
    dropWhereNeedless(candidate, escapes.first(half));
}

} // namespace

void writeNewEscapesPlainly(const TMBLoftraSession& session, TMBLoftraSession& candidate)
{
    const std::vector<WrittenEscape> escapes = newEscapes(*session.buffer.text, *candidate.buffer.text);
    if (escapes.empty())
        return;
    // Marked first: the buffer moves the marks of the escapes kept through the drops around them.
    for (const WrittenEscape& escape : escapes)
        candidate.buffer.markWritten(escape.source);
    dropWhereNeedless(candidate, escapes);
}

} // namespace TMB::Loftra::detail
