// List item markers and the prefixes that continue a quote or a list on a new line. Return writes them
// in front of the second half of a split paragraph and Return on an empty item writes the enclosing
// container's; both read the markers from the container's first line, where the writer put them.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// A list marker has at most nine digits, so a following number can be one more than this at most.
constexpr std::uint64_t largestContinuedNumber = 999999998;

// Gives the offset of the first line break in the slice, the break itself excluded, or the slice's
// end when it has none. The end is clamped to the source so the scan cannot read past the text.
std::size_t lineEndIn(std::u16string_view source, TMBSlice slice)
{
    const std::size_t end = std::min<std::size_t>(slice.end, source.size());
    for (std::size_t i = slice.begin; i < end; ++i)
        if (isLineBreak(source[i]))
            return i;
    return end;
}

// Counts from the line start even when `from` lies further right, because a tab's width depends on
// the column it starts in. Expects `lineStart` <= `from` <= `to`.
std::size_t columnsBetween(std::u16string_view source, std::size_t lineStart, std::size_t from, std::size_t to)
{
    std::size_t column = 0;
    std::size_t fromColumn = 0;
    for (std::size_t i = lineStart; i < to; ++i) {
        if (i == from)
            fromColumn = column;
        column = source[i] == u'\t' ? tabStop(column) : column + 1;
    }
    // The loop stops before reaching `to`, so with an empty range it never records the starting
    // column. Without this the whole width from the line start would be returned instead of zero.
    if (from == to)
        fromColumn = column;
    return column - fromColumn;
}

// An offset standing just after a line break is already a line start and comes back unchanged; the
// first line gives 0.
std::size_t lineStartOf(std::u16string_view source, std::size_t offset)
{
    for (std::size_t i = std::min(offset, source.size()); i > 0; --i)
        if (isLineBreak(source[i - 1]))
            return i;
    return 0;
}

// A replacement inside the prefix being built. The offsets count from the start of its line, not
// from the start of the source, and `end` is exclusive.
struct Patch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::u16string text;
};

} // namespace

// Reads the marker from the item's first line only and returns absolute source offsets. For "- [ ]
// a" at offset 0, the marker is 0 to 1, the content begins at 2 and the body at 6. For "12. a" the
// marker is 0 to 3, and content and body both begin at 4.
ItemFrame itemFrame(std::u16string_view source, const TMBBlock& item, const TMBBlock& list)
{
    if (item.source.begin >= item.source.end)
        throw std::invalid_argument("Missing actual list marker");
    const std::size_t lineEnd = lineEndIn(source, item.source);
    ItemFrame frame;
    std::size_t at = item.source.begin;
    while (at < lineEnd && isSpaceOrTab(source[at]))
        ++at;
    if (at >= lineEnd)
        throw std::invalid_argument("Missing actual list marker");
    frame.markerBegin = at;
    if (list.ordered) {
        while (at < lineEnd && source[at] >= u'0' && source[at] <= u'9')
            ++at;
        if (at >= lineEnd)
            throw std::invalid_argument("Missing actual list marker");
    }
    // `at` stands on the bullet, or on the delimiter after the digits of an ordered item, so one
    // step ends the marker in either case.
    frame.markerEnd = at + 1;
    at = frame.markerEnd;
    while (at < lineEnd && isSpaceOrTab(source[at]))
        ++at;
    frame.contentBegin = at;
    frame.bodyBegin = at;
    if (item.task) {
        // The length test comes first so that both bracket reads stay within the line. The
        // character between the brackets is not examined, so checked and unchecked boxes both
        // pass.
        if (frame.contentBegin + 3 > lineEnd || source[frame.contentBegin] != u'[' ||
            source[frame.contentBegin + 2] != u']')
            throw std::invalid_argument("Missing actual task marker");
        at = frame.contentBegin + 3;
        while (at < lineEnd && isSpaceOrTab(source[at]))
            ++at;
        frame.bodyBegin = at;
    }
    return frame;
}

// Copies the line from its start through the marker of `path[index]`, then patches the copy. The
// path runs from the outside in, with each list directly before its item. `indent` takes
// precedence over `increment`; with neither, the item's own marker is repeated as it stands. Quote
// markers of ancestors stay in the copy. For "> 9. a", incrementing gives "> 10. ".
std::u16string continuationPrefix(std::u16string_view source, const std::vector<const TMBBlock*>& path,
                                  std::size_t index, PrefixRequest request)
{
    const TMBBlock& block = *path.at(index);
    const std::size_t lineStart = lineStartOf(source, block.source.begin);
    std::size_t end = 0;
    std::optional<ItemFrame> ownFrame;
    if (block.kind == TMBBlockKind::listItem) {
        if (index == 0 || path[index - 1]->kind != TMBBlockKind::list)
            throw std::invalid_argument("List item is missing its parent list");
        ownFrame = itemFrame(source, block, *path[index - 1]);
        end = ownFrame->bodyBegin;
    } else {
        const std::size_t lineEnd = lineEndIn(source, block.source);
        std::size_t at = block.source.begin;
        while (at < lineEnd && isSpaceOrTab(source[at]))
            ++at;
        if (at >= lineEnd || source[at] != u'>')
            throw std::invalid_argument("Missing actual quote marker");
        end = at + 1;
        // At most one blank after the quote sign belongs to the prefix; further blanks are the
        // quote's content.
        if (end < lineEnd && isSpaceOrTab(source[end]))
            ++end;
    }
    std::u16string prefix(source.substr(lineStart, end - lineStart));

    std::vector<Patch> patches;
    for (std::size_t k = 1; k < index; ++k) {
        const TMBBlock& ancestor = *path[k];
        // Only ancestors whose marker stands on this same line need blanking, as in "- 1. a".
        // Repeating the outer marker would open a new outer item instead of continuing the current
        // one.
        if (ancestor.kind != TMBBlockKind::listItem || ancestor.source.begin < lineStart ||
            ancestor.source.begin >= end)
            continue;
        const ItemFrame frame = itemFrame(source, ancestor, *path[k - 1]);
        if (frame.bodyBegin > end)
            throw std::invalid_argument("Ancestor marker crosses a container prefix");
        // The replaced range runs to the body, but the width is measured only to the content, so a
        // task box adds no indentation: "- [ ] " becomes two spaces.
        patches.push_back({.begin = ancestor.source.begin - lineStart,
                           .end = frame.bodyBegin - lineStart,
                           .text = std::u16string(
                               columnsBetween(source, lineStart, ancestor.source.begin, frame.contentBegin), u' ')});
    }
    if (ownFrame && request.indent) {
        patches.push_back({.begin = block.source.begin - lineStart,
                           .end = ownFrame->bodyBegin - lineStart,
                           .text = std::u16string(
                               columnsBetween(source, lineStart, block.source.begin, ownFrame->contentBegin), u' ')});
    } else if (ownFrame && request.increment) {
        if (path[index - 1]->ordered) {
            std::uint64_t number = 0;
            // Stops before the delimiter, which therefore stays as written.
            std::size_t digitsEnd = ownFrame->markerBegin;
            for (; digitsEnd < ownFrame->markerEnd - 1; ++digitsEnd) {
                number = number * 10 + static_cast<std::uint64_t>(source[digitsEnd] - u'0');
                // Checked after every digit, so a long run is refused before the number can
                // overflow. 999999998 still continues as 999999999.
                if (number > largestContinuedNumber)
                    throw std::invalid_argument("Ordered list continuation exceeds Markdown marker width");
            }
            const std::string digits = std::to_string(number + 1);
            // The whole digit run is replaced, so leading zeros are lost ("007" is followed by
            // "8") and the prefix may grow by a digit.
            patches.push_back({.begin = ownFrame->markerBegin - lineStart,
                               .end = digitsEnd - lineStart,
                               .text = std::u16string(digits.begin(), digits.end())});
        }
        // Replaces just the character between the brackets, so the new item starts unchecked: "-
        // [x] " becomes "- [ ] ". This applies to bullets and ordered items alike.
        if (block.task)
            patches.push_back({.begin = ownFrame->contentBegin + 1 - lineStart,
                               .end = ownFrame->contentBegin + 2 - lineStart,
                               .text = u" "});
    }
    // Patch offsets refer to the unpatched prefix. Working from right to left keeps the remaining
    // ones valid when a replacement changes the length.
    std::sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.begin > b.begin; });
    for (const Patch& patch : patches)
        prefix.replace(patch.begin, patch.end - patch.begin, patch.text);
    return prefix;
}

namespace {

// Whether `inner` lies within `block`'s source: a block's descendants all do, so a walk looking for
// `inner` need not enter any other block.
bool spans(const TMBBlock& block, TMBSlice inner)
{
    return block.source.begin <= inner.begin && inner.end <= block.source.end;
}

} // namespace

// Returns the chain to the first block in walk order with this kind and exact source, without the
// chain's first entry. The result is empty when nothing matches, and the root itself is never a
// match.
std::vector<const TMBBlock*> blockPathTo(const TMBBlock& root, TMBBlockKind kind, TMBSlice source)
{
    std::vector<const TMBBlock*> path;
    walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
        if (&block != &root && !spans(block, source))
            return WalkStep::skipChildren;
        if (&block == &root || block.kind != kind || block.source != source)
            return WalkStep::descend;
        path.assign(chain.begin() + 1, chain.end());
        return WalkStep::stop;
    });
    return path;
}

// Gives the owner only when it is unambiguous. The walk continues after a match, also into its
// children, because a second block with the same kind and source must turn the answer into null.
const TMBBlock* soleSlotOwner(const TMBBlock& root, const TMBVisualBlock& slot)
{
    if (!slot.owner)
        return nullptr;
    const TMBBlock* owner = nullptr;
    std::size_t matches = 0;
    walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (&block != &root && !spans(block, slot.owner->source))
            return WalkStep::skipChildren;
        if (block.kind == slot.owner->kind && block.source == slot.owner->source) {
            ++matches;
            owner = &block;
        }
        return WalkStep::descend;
    });
    return matches == 1 ? owner : nullptr;
}

std::vector<LinkFingerprint> documentLinks(const TMBLoftraSession& session)
{
    return blockLinks(session, 0, rootOf(session).children.size());
}

// Collects links and images of the top-level children from `first` up to but excluding `end`; an
// `end` beyond the last child is harmless. The entries own copies of their source text, since
// `scratch` is reused for each one.
std::vector<LinkFingerprint> blockLinks(const TMBLoftraSession& session, std::size_t first, std::size_t end)
{
    const TMBPieceText& source = *session.buffer.text;
    const TMBBlockList& children = rootOf(session).children;
    std::vector<LinkFingerprint> links;
    std::u16string scratch;
    for (std::size_t child = first; child < end && child < children.size(); ++child) {
        walkBlocks(children[child], [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
                if (node.kind != TMBInlineKind::link && node.kind != TMBInlineKind::image)
                    return 0;
                const std::uint64_t linkEnd = std::min<std::uint64_t>(node.source.end, source.size());
                links.push_back({.kind = node.kind,
                                 .source = std::u16string(source.slice(node.source.begin, linkEnd, scratch)),
                                 .destination = node.text,
                                 .title = node.title()});
                // An image's inner nodes are not entered, whereas a link's are, so an image inside
                // a link gets its own entry.
                if (node.kind == TMBInlineKind::image)
                    return std::nullopt;
                return 0;
            });
            return WalkStep::descend;
        });
    }
    return links;
}

// The session's current selection is answered with the stored source selection itself; any other
// one has to be mapped from writing to source.
TMBSelectionSet selectionBefore(const TMBLoftraSession& session, const TMBSelectionSet& visual)
{
    if (visual == session.visualSelectionSet())
        return session.buffer.selection;
    return session.mappedSourceSet(visual);
}

std::u16string lineEndingFrom(std::u16string_view source, std::size_t offset)
{
    // Recognizes a CR LF pair from either half. The backward search meets the LF first and so has
    // to look one unit to its left.
    const auto endingAt = [&](std::size_t i) -> std::u16string {
        if (source[i] == u'\n')
            return i > 0 && source[i - 1] == u'\r' ? u"\r\n" : u"\n";
        return i + 1 < source.size() && source[i + 1] == u'\n' ? u"\r\n" : u"\r";
    };
    for (std::size_t i = offset; i < source.size(); ++i)
        if (isLineBreak(source[i]))
            return source[i] == u'\n' ? std::u16string(u"\n") : endingAt(i);
    // Nothing follows (the last line of the document): the document's own line ending before it.
    for (std::size_t i = std::min(offset, source.size()); i > 0; --i)
        if (isLineBreak(source[i - 1]))
            return endingAt(i - 1);
    return u"\n";
}

// The result is a view into `source` and must not outlive that text.
std::u16string_view endingOf(std::u16string_view source, TMBSlice slice)
{
    const std::size_t end = std::min<std::size_t>(slice.end, source.size());
    return trailingLineEnding(source.substr(slice.begin, end - slice.begin));
}

// The block's range without its final line ending: a block from 10 to 16 that ends in CR LF gives
// 10 to 14.
TMBSlice blockCore(std::u16string_view source, const TMBBlock& block)
{
    return {block.source.begin, block.source.end - endingOf(source, block.source).size()};
}

} // namespace TMB::Loftra::detail
