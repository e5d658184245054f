// Empty writing slots: the blank lines of the source that the writing view shows as empty
// paragraphs the caret can enter, each recorded with the container a paragraph typed there joins.

#include <algorithm>

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

namespace TMB::Loftra {

namespace {

bool textBlock(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading;
}

bool codeOrTable(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::fencedCode || block.kind == TMBBlockKind::indentedCode ||
           block.kind == TMBBlockKind::table;
}

// A block after which the writing text already shows a line of its own.
bool filledBlock(std::u16string_view source, const TMBBlock& block)
{
    // The formula test stands last because it has to parse the source; text, code and table blocks
    // are settled by their kind alone.
    return textBlock(block) || codeOrTable(block) || detail::blockFormulaCapsule(source, block).has_value();
}

// A block after which the writer's empty paragraphs may stand: any block the writing view shows, or the
// front matter. Any block but a definition may follow them on a line of its own.
bool closesLine(std::u16string_view source, const TMBBlock& block)
{
    // The kinds listed here answer by themselves. The rest go to filledBlock, where a paragraph,
    // heading, code block or table passes by kind and anything else passes only as a formula.
    switch (block.kind) {
    case TMBBlockKind::blockQuote:
    case TMBBlockKind::list:
    case TMBBlockKind::thematicBreak:
    case TMBBlockKind::htmlBlock:
    case TMBBlockKind::mathBlock:
    case TMBBlockKind::footnoteDefinition:
    case TMBBlockKind::frontMatter:
        return true;
    default:
        return filledBlock(source, block);
    }
}

bool opensLine(const TMBBlock& block)
{
    return block.kind != TMBBlockKind::referenceDefinition;
}

// The number of line breaks in [from, to) when it holds only spaces, tabs and line breaks.
std::optional<std::size_t> blankBreaks(std::u16string_view source, std::uint64_t from, std::uint64_t to)
{
    // A reversed range or one past the text gives nullopt, the same answer as text in the range,
    // so callers show no slot. An empty range is valid and gives 0.
    if (from > to || to > source.size())
        return std::nullopt;
    std::size_t breaks = 0;
    for (std::uint64_t position = from; position < to; ++position) {
        const char16_t unit = source[position];
        if (unit == u'\r') {
            ++breaks;
            // CR LF counts as one break, so "\r\n \n" gives 2. A pair that `to` cuts in half still
            // counts once, through its CR.
            if (position + 1 < to && source[position + 1] == u'\n')
                ++position;
        } else if (unit == u'\n') {
            ++breaks;
        } else if (!detail::isSpaceOrTab(unit)) {
            return std::nullopt;
        }
    }
    return breaks;
}

// The position just after the `count`-th line break found scanning forward from `from`.
std::uint64_t afterBreaks(std::u16string_view source, std::uint64_t from, std::size_t count)
{
    // Stops at the end of the source when there are fewer breaks than asked for. In "a\n\nb", two
    // breaks from offset 1 lead to 3, the offset of "b". Blanks after the last counted break are
    // not skipped.
    std::uint64_t position = from;
    while (count > 0 && position < source.size()) {
        if (detail::isLineBreak(source[position])) {
            position = detail::pastBreak(source, position);
            --count;
        } else {
            ++position;
        }
    }
    return position;
}

bool prefixAt(std::u16string_view source, std::uint64_t at, std::u16string_view prefix)
{
    // The bound comes first because substr throws std::out_of_range for a start beyond the end. An
    // empty prefix matches everywhere up to and including the end.
    return at <= source.size() && source.substr(at).starts_with(prefix);
}

// Walks the subtree depth first and counts the task items with source `owner` whose blank tail
// ends at `offset`. `ancestors` must hold the block itself while it is examined, since its prefix
// is worked out from that path; the pop at the end restores the caller's path.
void collectTaskTails(std::u16string_view source, const TMBBlock& block, std::vector<const TMBBlock*>& ancestors,
                      TMBSlice owner, std::uint64_t offset, std::size_t& count)
{
    ancestors.push_back(&block);
    if (block.kind == TMBBlockKind::listItem && block.task && block.source == owner) {
        const auto points = detail::taskBlankTailPoints(source, block, ancestors);
        if (points && points->back() == offset)
            ++count;
    }
    for (const auto& child : block.children)
        collectTaskTails(source, child, ancestors, owner, offset, count);
    ancestors.pop_back();
}

} // namespace

namespace detail {

// Steps over one line break, taking CR LF as a single one. `at` must be below the source size,
// because the unit there is read unchecked; callers test for a break first.
std::uint64_t pastBreak(std::u16string_view source, std::uint64_t at)
{
    if (source[at] == u'\r' && at + 1 < source.size() && source[at + 1] == u'\n')
        return at + 2;
    return at + 1;
}

std::uint64_t lineEnd(std::u16string_view source, std::uint64_t from, std::uint64_t limit)
{
    limit = std::min<std::uint64_t>(limit, source.size());
    std::uint64_t position = from;
    while (position < limit && !isLineBreak(source[position]))
        ++position;
    // The clamp matters when `from` already lies beyond the limit: the scan does not run and the
    // limit is returned, which is then before `from`.
    return std::min(position, limit);
}

std::uint64_t lineStart(std::u16string_view source, std::uint64_t offset)
{
    std::uint64_t position = std::min<std::uint64_t>(offset, source.size());
    while (position > 0 && !isLineBreak(source[position - 1]))
        --position;
    return position;
}

// Works out the text that a further line inside the innermost list item or quote must start with,
// by copying the start of that container's own line and blanking the list markers in it. An empty
// string means no such container and so no prefix; nullopt means the prefix cannot be told, and
// callers must keep the two apart. `ancestors` runs from outermost to innermost and includes the
// container.
std::optional<std::u16string> slotContinuation(std::u16string_view source,
                                               const std::vector<const TMBBlock*>& ancestors)
{
    const auto framed = [](const TMBBlock* block) {
        return block->kind == TMBBlockKind::listItem || block->kind == TMBBlockKind::blockQuote;
    };
    const auto innermost = std::find_if(ancestors.rbegin(), ancestors.rend(), framed);
    if (innermost == ancestors.rend())
        return std::u16string();
    const TMBBlock& container = **innermost;
    if (!container.container)
        return std::nullopt;
    const std::uint64_t containerLine = lineStart(source, container.source.begin);
    const std::uint64_t prefixEnd = std::min<std::uint64_t>(container.container->contentBegin, source.size());
    // Content that begins before the container's line would make the length passed to substr wrap
    // around, so no prefix is given.
    if (prefixEnd < containerLine)
        return std::nullopt;

    // Every list item opened on the container's line leaves its marker, the blanks after it and a task
    // box there; a continuation line holds spaces up to the item's content column instead.
    struct MarkerBlanking {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t spaces = 0;
    };
    std::vector<MarkerBlanking> blankings;
    for (std::size_t depth = 0; depth < ancestors.size(); ++depth) {
        const TMBBlock& item = *ancestors[depth];
        if (item.kind != TMBBlockKind::listItem)
            continue;
        // An item is accepted only directly under its list in the path, so a path that starts at
        // the item itself gets no prefix.
        if (depth == 0 || ancestors[depth - 1]->kind != TMBBlockKind::list || !item.container)
            return std::nullopt;
        const std::uint64_t itemBegin = item.source.begin;
        // An item opened on an earlier line has no marker on this one; its indentation is already
        // in the copied text and stays as written.
        if (itemBegin < containerLine)
            continue;
        blankings.push_back({.begin = itemBegin - containerLine,
                             .end = item.container->contentBegin - containerLine,
                             .spaces = static_cast<std::size_t>(item.container->contentIndent)});
    }

    std::u16string prefix(source.substr(containerLine, prefixEnd - containerLine));
    // Replaced from right to left, because a marker and its spaces may differ in length and a
    // replacement would shift the offsets of all that follows. With "> - a", a marker range of 2
    // to 4 and a contentIndent of 2, "> - " becomes "> " and two spaces.
    std::sort(blankings.begin(), blankings.end(),
              [](const MarkerBlanking& a, const MarkerBlanking& b) { return a.begin > b.begin; });
    for (const MarkerBlanking& blanking : blankings) {
        if (blanking.end > prefix.size() || blanking.begin > blanking.end)
            return std::nullopt;
        prefix.replace(blanking.begin, blanking.end - blanking.begin, blanking.spaces, u' ');
    }
    return prefix;
}

// Lists `from` and then, for each line break up to `to`, the position after the break and the
// prefix, so n breaks give n + 1 points. In "> a\n> \n> \n> b" with prefix "> ", the range 3 to 12
// gives 3, 6, 9 and 12. Callers put slots on every second point, since two breaks separate two
// paragraphs.
std::optional<std::vector<std::uint64_t>> framedBlankPoints(std::u16string_view source, std::uint64_t from,
                                                            std::uint64_t to, std::u16string_view prefix)
{
    if (to < from || to > source.size())
        return std::nullopt;
    std::vector<std::uint64_t> points{from};
    std::uint64_t position = from;
    while (position < to) {
        if (source[position] == u'\r' && position + 1 < to && source[position + 1] == u'\n') {
            position += 2;
        } else if (isLineBreak(source[position])) {
            position += 1;
        } else {
            return std::nullopt;
        }
        // The prefix must be there in full. A blank line written shorter, such as ">" where "> "
        // is expected, refuses the whole range rather than ending the list early.
        if (!prefixAt(source, position, prefix))
            return std::nullopt;
        position += prefix.size();
        // The prefix of the last line may end exactly at `to` but not run past it, so a returned
        // list always finishes on `to`.
        if (position > to)
            return std::nullopt;
        points.push_back(position);
    }
    return points;
}

// Finds the blank lines that trail a task item: the end of its text, then the end of the prefix on
// each following line that holds nothing else. With a prefix of two spaces, "- [ ] a\n  \n  "
// gives 7, 10 and 13. `ancestors` must end with the item itself, or the prefix would be that of an
// outer container.
std::optional<std::vector<std::uint64_t>> taskBlankTailPoints(std::u16string_view source, const TMBBlock& block,
                                                              const std::vector<const TMBBlock*>& ancestors)
{
    if (block.kind != TMBBlockKind::listItem || !block.task)
        return std::nullopt;
    std::uint64_t tailEnd = 0;
    if (block.children.empty()) {
        // An item without children has no text block to measure from, so its tail starts at the
        // end of its first line.
        tailEnd = lineEnd(source, block.source.begin, block.source.end);
    } else {
        const TMBBlock& last = block.children.back();
        if (!textBlock(last))
            return std::nullopt;
        tailEnd = trimmedEnd(source, last.source);
    }
    const auto prefix = slotContinuation(source, ancestors);
    if (!prefix)
        return std::nullopt;
    std::vector<std::uint64_t> points{tailEnd};
    while (tailEnd < source.size() && isLineBreak(source[tailEnd])) {
        const std::uint64_t lineBegin = pastBreak(source, tailEnd);
        if (!prefixAt(source, lineBegin, *prefix))
            break;
        const std::uint64_t next = lineBegin + prefix->size();
        // A line with anything after the prefix is content, so the tail ends at the point before
        // it. Unlike framedBlankPoints, this keeps the points found so far.
        if (next < source.size() && !isLineBreak(source[next]))
            break;
        points.push_back(next);
        tailEnd = next;
    }
    // Fewer than three points means fewer than two breaks, which is no blank paragraph. A returned
    // list therefore has a valid back() and at least one pair of breaks, which the callers rely
    // on.
    if (points.size() < 3)
        return std::nullopt;
    return points;
}

std::size_t projectedTaskBlankTail(std::u16string_view source, const TMBBlock& block,
                                   const std::vector<const TMBBlock*>& ancestors, TMBSlice owner, std::uint64_t offset)
{
    // Works on a copy of the path because the walk pushes and pops on it. `ancestors` must not
    // include `block`, which the walk adds itself.
    std::vector<const TMBBlock*> stack = ancestors;
    std::size_t count = 0;
    collectTaskTails(source, block, stack, owner, offset, count);
    return count;
}

} // namespace detail

// Adds one empty paragraph: a caret point, a block record and the line feed that gives it a line
// in the writing text. Its source and visual ranges are both empty, and lastTaskTailEnd and
// documentEndOwners recognise slots by that empty source range.
void detail::VisualProjector::emitSlot(std::uint64_t at, TMBSlotOwner owner, std::uint32_t faces)
{
    // Read before the append, so that the caret and the record point at the slot's own line feed
    // and not after it.
    const std::uint64_t here = text.size();
    caretPoints.emplace_back(here, at);
    blocks.push_back({.kind = TMBBlockKind::paragraph,
                      .source = TMBSlice{at, at},
                      .visual = TMBSlice{here, here},
                      .level = 0,
                      .generated = false,
                      .owner = owner});
    append(u"\n", {at, at}, {.faces = faces, .level = 0});
}

std::optional<std::uint64_t>
detail::VisualProjector::lastTaskTailEnd(std::u16string_view source, const TMBBlock& within,
                                         const std::vector<const TMBBlock*>& enclosing) const
{
    // Tells where the task tail ends that was shown last, looking only at the most recent block
    // record. It must therefore be asked before another block is recorded, and `enclosing` must
    // leave out `within`.
    if (blocks.empty())
        return std::nullopt;
    const TMBVisualBlock& last = blocks.back();
    if (last.kind != TMBBlockKind::paragraph || !last.owner || last.owner->kind != TMBBlockKind::listItem ||
        last.source.begin != last.source.end) {
        return std::nullopt;
    }
    const std::uint64_t at = last.source.begin;
    // Exactly one task item must match the slot's owner and position; with none or several the
    // slot is not taken for a task tail.
    if (detail::projectedTaskBlankTail(source, within, enclosing, last.owner->source, at) != 1)
        return std::nullopt;
    return at;
}

void detail::VisualProjector::emptyContainerSlots(std::u16string_view source, const TMBBlock& container,
                                                  const detail::SlotPrefix& prefix, std::uint32_t faces)
{
    const TMBSlotOwner owner{container.kind, container.source};
    const std::uint64_t firstLineEnd = detail::lineEnd(source, container.source.begin, container.source.end);
    if (!container.children.empty()) {
        // The first child starts on the container's own line, so that line is not empty and needs
        // no slot.
        if (container.children.front().source.begin < firstLineEnd)
            return;
        if (!blocks.empty()) {
            const TMBVisualBlock& last = blocks.back();
            const bool textual = last.kind == TMBBlockKind::paragraph || last.kind == TMBBlockKind::heading;
            // No slot either when the last record is a non-empty paragraph or heading and only one
            // unit, the end of its line, follows it in the writing text.
            if (textual && last.visual.begin < last.visual.end && last.visual.end + 1 == text.size())
                return;
        }
        emitSlot(firstLineEnd, owner, faces);
        return;
    }
    const bool quoteOrTask = container.kind == TMBBlockKind::blockQuote || container.task;
    if (quoteOrTask && prefix.get()) {
        // A task tail is tried first; a quote, or a task without such a tail, falls back to the
        // prefix-only lines up to its own end.
        auto points = detail::taskBlankTailPoints(source, container, ancestors);
        if (!points)
            points = detail::framedBlankPoints(source, firstLineEnd, detail::trimmedEnd(source, container.source),
                                               *prefix.get());
        if (points && points->size() >= 3) {
            // Every second point gets a slot and the last point always gets one. Points {2, 5, 8}
            // give slots at 2 and 8; five points give the first, third and fifth. The loop stops
            // at least two points before the end, so no position is used twice.
            const std::size_t slotCount = (points->size() - 1) / 2;
            for (std::size_t i = 0; i < slotCount; ++i)
                emitSlot((*points)[2 * i], owner, faces);
            emitSlot(points->back(), owner, faces);
            return;
        }
    }
    // The fallback for every other empty container: a single slot at the end of its first line.
    emitSlot(firstLineEnd, owner, faces);
}

void detail::VisualProjector::slotsBeforeChild(std::u16string_view source, const TMBBlock& container, std::size_t index,
                                               const detail::SlotPrefix& prefix, std::uint32_t faces)
{
    // Without a prefix no slot is told: each way to one below asks for it.
    const TMBSlotOwner owner{container.kind, container.source};
    const TMBBlock& child = container.children[index];

    if (opensLine(child)) {
        std::optional<std::uint64_t> gapBegin;
        if (index == 0) {
            // Before the first child the gap starts at the end of the container's first line. When
            // the child stands on that very line, the gap begins after the child and the
            // comparison below drops it.
            const std::uint64_t end = detail::lineEnd(source, container.source.begin, source.size());
            if (end < source.size())
                gapBegin = end;
        } else if (closesLine(source, container.children[index - 1])) {
            gapBegin = detail::trimmedEnd(source, container.children[index - 1].source);
        }
        if (gapBegin && *gapBegin <= child.source.begin && prefix.get()) {
            if (auto points = detail::framedBlankPoints(source, *gapBegin, child.source.begin, *prefix.get())) {
                const std::size_t slotCount = (points->size() - 1) / 2;
                // Between two children the first pair of breaks is their ordinary separation, so
                // counting starts at 1 and four breaks are needed for a slot. Before the first
                // child nothing needs separating: "> \n> \n> b" has points 2, 5 and 8 and gets a
                // slot at 2.
                for (std::size_t j = index == 0 ? 0 : 1; j < slotCount; ++j)
                    emitSlot((*points)[2 * j], owner, faces);
            }
        }
    }

    if (index > 0 && child.kind == TMBBlockKind::referenceDefinition && codeOrTable(container.children[index - 1])) {
        // Blank prefix-only lines between a code block or table and a definition: one slot after the last.
        if (!prefix.get())
            return;
        const std::u16string& continuation = *prefix.get();
        const std::uint64_t lineBegin = detail::lineStart(source, child.source.begin);
        std::uint64_t position = detail::trimmedEnd(source, container.children[index - 1].source);
        // The comparison with lineBegin comes first and keeps the read inside the source, here and
        // in the loop below.
        if (position >= lineBegin || !detail::isLineBreak(source[position]))
            return;
        position = detail::pastBreak(source, position);
        std::size_t breaks = 1;
        std::uint64_t lastPrefixEnd = position;
        while (position < lineBegin) {
            if (!prefixAt(source, position, continuation))
                return;
            position += continuation.size();
            lastPrefixEnd = position;
            if (position >= lineBegin || !detail::isLineBreak(source[position]))
                return;
            position = detail::pastBreak(source, position);
            ++breaks;
        }
        // Three breaks mean two blank lines between the block and the definition; with fewer there
        // is no slot. The slot stands after the prefix of the last blank line.
        if (position == lineBegin && breaks > 2)
            emitSlot(lastPrefixEnd, owner, faces);
    }
}

// Shows the blank lines at the end of a container: first a task item's tail, then the closing
// empty lines of a quote. The container must be the last entry of `ancestors`, and a quote must
// have children, since its last child is read below.
void detail::VisualProjector::slotsAfterChildren(std::u16string_view source, const TMBBlock& container,
                                                 const detail::SlotPrefix& prefix, std::uint32_t faces)
{
    const TMBSlotOwner owner{container.kind, container.source};
    if (auto points = detail::taskBlankTailPoints(source, container, ancestors)) {
        const std::size_t slotCount = (points->size() - 1) / 2;
        // The first point is the end of the item's text, where a caret already belongs to that
        // text, so it gets no slot.
        for (std::size_t j = 1; j < slotCount; ++j)
            emitSlot((*points)[2 * j], owner, faces);
        emitSlot(points->back(), owner, faces);
    }
    if (container.kind != TMBBlockKind::blockQuote)
        return;

    const std::uint64_t quoteEnd = detail::trimmedEnd(source, container.source);
    // A quote nested in another container may begin in the middle of its line; the later of the
    // two positions keeps the outer markers out of the tail examined below.
    const std::uint64_t lastLineBegin = std::max(detail::lineStart(source, quoteEnd), container.source.begin);
    std::uint64_t childrenEnd = 0;
    for (const auto& child : container.children)
        childrenEnd = std::max(childrenEnd, child.source.end);
    const std::vector<const TMBBlock*> enclosing(ancestors.begin(), ancestors.end() - 1);
    // A task item inside the quote has already put a slot at this very end, and a second one would
    // double the empty paragraph.
    if (lastTaskTailEnd(source, container, enclosing) == quoteEnd)
        return;
    // Goes on only when the quote's last line lies wholly after its children; otherwise that line
    // is content.
    if (!(childrenEnd <= lastLineBegin && lastLineBegin < quoteEnd))
        return;
    const std::u16string_view tail = source.substr(lastLineBegin, quoteEnd - lastLineBegin);
    // The last line must be made of quote markers and blanks, with at least one marker.
    if (tail.find_first_not_of(u" \t>") != std::u16string_view::npos || tail.find(u'>') == std::u16string_view::npos) {
        return;
    }
    const auto points =
        prefix.get() ? detail::framedBlankPoints(source, detail::trimmedEnd(source, container.children.back().source),
                                                 quoteEnd, *prefix.get())
                     : std::nullopt;
    if (points) {
        const std::size_t slotCount = std::max<std::size_t>((points->size() - 1) / 2, 1);
        for (std::size_t j = 1; j < slotCount; ++j)
            emitSlot((*points)[2 * j], owner, faces);
    }
    // The closing line gets its slot even when the lines between could not be matched to the
    // prefix; only the slots in between depend on the points.
    emitSlot(quoteEnd, owner, faces);
}

void detail::VisualProjector::leadingDocumentSlots(std::u16string_view source, const TMBBlock& root)
{
    const TMBSlotOwner owner{TMBBlockKind::document, root.source};
    const std::uint64_t length = source.size();
    if (root.children.empty()) {
        const auto breaks = blankBreaks(source, 0, length);
        if (length == 0 || !breaks || *breaks == 0)
            return;
        // In a text of nothing but blanks, a slot stands at every second break and the last one at
        // the end of the text. Four line feeds give slots at 0, 2 and 4; a single one gives only a
        // slot at 1.
        const std::size_t last = *breaks / 2;
        for (std::size_t slot = 0; slot <= last; ++slot)
            emitSlot(slot == last ? length : afterBreaks(source, 0, 2 * slot), owner, 0);
        return;
    }
    const TMBBlock& first = root.children.front();
    const auto breaks = blankBreaks(source, 0, first.source.begin);
    if (!breaks)
        return;
    if (first.kind == TMBBlockKind::referenceDefinition && *breaks > 1)
        emitSlot(0, owner, 0);
    if (textBlock(first)) {
        // Each full pair of breaks before the text is one empty paragraph: "\n\n\n\na" gets slots
        // at 0 and 2, and an odd break left over adds none.
        for (std::size_t slot = 0; slot < *breaks / 2; ++slot)
            emitSlot(afterBreaks(source, 0, 2 * slot), owner, 0);
    }
}

// `index` must be at least 1, since the block before the child is read.
void detail::VisualProjector::documentSlotsBefore(std::u16string_view source, const TMBBlock& root, std::size_t index)
{
    const TMBSlotOwner owner{TMBBlockKind::document, root.source};
    const TMBBlock& previous = root.children[index - 1];
    const TMBBlock& child = root.children[index];
    // The blank lines a task item's tail already showed are not the document's to show again.
    const std::uint64_t previousEnd = std::max(detail::trimmedEnd(source, previous.source),
                                               lastTaskTailEnd(source, previous, {}).value_or(0));
    const auto breaks = blankBreaks(source, previousEnd, child.source.begin);
    if (!breaks)
        return;
    // The first two breaks only separate the blocks, so a slot needs two more. In "a\n\n\n\nb"
    // there are four, and the one slot is at 3; six breaks give two slots.
    if (closesLine(source, previous) && opensLine(child) && *breaks > 3) {
        for (std::size_t slot = 1; slot < *breaks / 2; ++slot)
            emitSlot(afterBreaks(source, previousEnd, 2 * slot), owner, 0);
    }
    // Last, since a formula is parsed to tell whether it shows as one.
    if (child.kind == TMBBlockKind::referenceDefinition && *breaks > 2 &&
        (codeOrTable(previous) || detail::blockFormulaCapsule(source, previous))) {
        emitSlot(afterBreaks(source, previousEnd, 2), owner, 0);
    }
}

// Shows the blank lines after the last block. The root must have children; a text without blocks
// is served by leadingDocumentSlots.
void detail::VisualProjector::trailingDocumentSlots(std::u16string_view source, const TMBBlock& root)
{
    const TMBSlotOwner owner{TMBBlockKind::document, root.source};
    const std::uint64_t length = source.size();
    // The blank lines a task item's tail already showed are not the document's to show again, whether
    // the tail reaches the end of the text or stops before its final line feed.
    const std::optional<std::uint64_t> taskTailEnd = lastTaskTailEnd(source, root, {});
    if (taskTailEnd == length)
        return;
    const TMBBlock& last = root.children.back();
    const bool eligible =
        filledBlock(source, last) || last.kind == TMBBlockKind::blockQuote || last.kind == TMBBlockKind::list;
    const std::uint64_t blankFrom = std::max(detail::trimmedEnd(source, last.source), taskTailEnd.value_or(0));
    if (!eligible || blankFrom >= length)
        return;
    const auto breaks = blankBreaks(source, blankFrom, length);
    if (!breaks)
        return;
    const std::size_t count = *breaks / 2;
    for (std::size_t slot = 0; slot < count; ++slot) {
        // With an even number of breaks the last slot moves to the very end, past any trailing
        // blanks: "a\n\n  " gets it at 5, not 3. With an odd number it stays before the final
        // break, so "a\n\n\n" gets it at 3 although the text ends at 4.
        const bool atEnd = slot + 1 == count && *breaks % 2 == 0;
        emitSlot(atEnd ? length : afterBreaks(source, blankFrom, 2 * (slot + 1)), owner, 0);
    }
}

// Hands a slot at the end of the text over to the list item whose continuation lines reach that
// far. It changes only the owner of existing records, so it must run after the slots have been
// emitted.
void detail::VisualProjector::documentEndOwners(std::u16string_view source, const TMBBlock& root)
{
    const std::uint64_t length = source.size();
    const auto slotAtEnd = [&](const TMBVisualBlock& record) {
        return record.kind == TMBBlockKind::paragraph && record.source == TMBSlice{length, length};
    };
    if (std::none_of(blocks.begin(), blocks.end(), slotAtEnd))
        return;

    // A list item whose last line is a code block, table or formula (or an empty task item) owns the
    // prefix-only blank lines that run from it to the end of the document.
    const auto ownsDocumentEnd = [&](const TMBBlock& item, const std::vector<const TMBBlock*>& stack) {
        const bool lastIsClosed = !item.children.empty() && (codeOrTable(item.children.back()) ||
                                                             detail::blockFormulaCapsule(source, item.children.back()));
        if (!(item.task && item.children.empty()) && !lastIsClosed)
            return false;
        const auto prefix = detail::slotContinuation(source, stack);
        if (!prefix)
            return false;
        std::uint64_t position =
            detail::trimmedEnd(source, item.children.empty() ? item.source : item.children.back().source);
        if (position >= length || !detail::isLineBreak(source[position]))
            return false;
        position = detail::pastBreak(source, position);
        std::size_t breaks = 1;
        while (position < length) {
            // Every line up to the end must carry the item's prefix and nothing more. A text that
            // ends right after a break has no further line to check.
            if (!prefixAt(source, position, *prefix))
                return false;
            position += prefix->size();
            if (position == length)
                break;
            if (!detail::isLineBreak(source[position]))
                return false;
            position = detail::pastBreak(source, position);
            ++breaks;
        }
        // One break only ends the item's last line; the second shows that a prefix-only line was
        // completed before the end.
        return breaks >= 2;
    };

    std::vector<const TMBBlock*> stack;
    const auto walk = [&](const auto& self, const TMBBlock& block) -> void {
        stack.push_back(&block);
        if (block.kind == TMBBlockKind::listItem && ownsDocumentEnd(block, stack)) {
            // Parents are visited before their children, so when nested items both qualify the
            // inner one writes last and keeps the slot.
            for (auto& record : blocks) {
                if (slotAtEnd(record))
                    record.owner = TMBSlotOwner{TMBBlockKind::listItem, block.source};
            }
        }
        for (const auto& child : block.children)
            self(self, child);
        stack.pop_back();
    };
    for (const auto& child : root.children)
        walk(walk, child);
}

} // namespace TMB::Loftra
