// Keeping a session's parse current: the no-change test, the one-block path (a top-level paragraph or
// heading re-read alone, with its change receipt; a top-level list, table, block quote or code block
// re-read with the blocks on both sides), and the full parse.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/SessionInternal.h"
#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/session/VisualMapInternal.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

// Whether the text's units [begin, end) hold a line break.
bool holdsLineBreak(const TMBPieceText& text, std::uint64_t begin, std::uint64_t end)
{
    std::u16string scratch;
    const std::u16string_view units = text.slice(begin, end, scratch);
    return std::any_of(units.begin(), units.end(), detail::isLineBreak);
}

// Whether the text's first line is exactly "---", which opens front matter when a later line closes it.
bool opensWithFrontMatterMarker(const TMBPieceText& text)
{
    return text.size() >= 3 && text[0] == u'-' && text[1] == u'-' && text[2] == u'-' &&
           (text.size() == 3 || detail::isLineBreak(text[3]));
}

// Front matter runs from a first line of "---" to the next "---" or "..." line anywhere in the document,
// so no window short of the whole text can tell its extent. An edit that starts before a front matter's
// end, or anywhere while the document opens with "---" and holds no front matter, is read whole.
bool frontMatterMayChange(const TMBBlockList& blocks, const TMBPieceText& before, const TMBPieceText& after,
                          std::size_t prefix)
{
    if (!opensWithFrontMatterMarker(before) && !opensWithFrontMatterMarker(after))
        return false;
    return blocks.empty() || blocks[0].kind != TMBBlockKind::frontMatter || prefix < blocks.source(0).end;
}

// Where a paragraph's content ends: its source without the trailing LF, CR or CR LF.
std::uint64_t contentEnd(const TMBPieceText& text, TMBSlice source)
{
    const std::uint64_t end = source.end;
    if (source.begin == end)
        return end;
    if (text[end - 1] == u'\r')
        return end - 1;
    if (text[end - 1] == u'\n')
        return end - 1 > source.begin && text[end - 2] == u'\r' ? end - 2 : end - 1;
    return end;
}

// An ATX heading is one line that no block before it continues and that continues no block after it,
// whatever its text: beside one, a block needs no blank line to be re-read alone.
bool atxHeading(const TMBPieceText& text, const TMBBlock& block)
{
    return block.kind == TMBBlockKind::heading &&
           !holdsLineBreak(text, block.source.begin, contentEnd(text, block.source));
}

std::u16string leadingBlanks(const TMBPieceText& text, std::uint64_t begin, std::uint64_t limit)
{
    std::u16string blanks;
    for (std::uint64_t at = begin; at < limit && (text[at] == u' ' || text[at] == u'\t'); ++at)
        blanks.push_back(text[at]);
    return blanks;
}

std::uint64_t moved(std::uint64_t offset, std::int64_t delta)
{
    return offset + static_cast<std::uint64_t>(delta);
}

// The old text's [begin, oldEnd) became the new text's [begin, newEnd): the texts' common prefix and
// suffix, widened so that no surrogate pair is split.
struct ChangedRange {
    std::uint64_t begin = 0;
    std::uint64_t oldEnd = 0;
    std::uint64_t newEnd = 0;
};
ChangedRange changedRange(const TMBPieceText& before, const TMBPieceText& after, std::size_t prefix,
                          std::size_t suffix)
{
    ChangedRange change{.begin = prefix, .oldEnd = before.size() - suffix, .newEnd = after.size() - suffix};
    if (detail::splitsSurrogatePair(before, change.begin))
        --change.begin;
    if (detail::splitsSurrogatePair(before, change.oldEnd)) {
        ++change.oldEnd;
        ++change.newEnd;
    }
    return change;
}

// The index of the first top-level block whose source reaches `offset`.
std::size_t firstReaching(const TMBBlockList& blocks, std::uint64_t offset)
{
    return TMBFirstChildNotBefore(blocks, [offset](TMBSlice source) { return source.end < offset; });
}

// A copy of `shared` with top-level block `index` replaced by `paragraph` and every later block moved
// by delta. The blocks are shared, not copied: the copy holds one pointer per block.
std::shared_ptr<TMBParseResult> copyAroundParagraph(const TMBParseResult& shared, std::size_t index, TMBBlock paragraph,
                                                    std::int64_t delta)
{
    auto copy = std::make_shared<TMBParseResult>(shared);
    copy->root.children.replace(index, std::move(paragraph));
    copy->root.children.shift(index + 1, delta);
    return copy;
}

// The top-level containers and code blocks the one-block path re-reads whole. A change inside one may add
// or remove lines, close a fence early, or turn its first line into something that joins the block before
// it, so the block is read again together with its neighbours, which must come out where and what they were.
bool rereadWithNeighbours(TMBBlockKind kind)
{
    return kind == TMBBlockKind::list || kind == TMBBlockKind::table || kind == TMBBlockKind::blockQuote ||
           kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
}

// Whether a container's parse stays its own: no definition inside it (a definition changes what the
// links of the whole document read) and no task item (whose blank tail the document's own empty
// paragraphs after it give way to), unless the task items are known to leave those paragraphs alone.
enum class TaskItems { refused, allowed };
bool selfContained(const TMBBlock& container, TaskItems taskItems = TaskItems::refused)
{
    std::vector<const TMBBlock*> pending{&container};
    while (!pending.empty()) {
        const TMBBlock& block = *pending.back();
        pending.pop_back();
        if (block.kind == TMBBlockKind::referenceDefinition || block.kind == TMBBlockKind::footnoteDefinition ||
            (block.task && taskItems == TaskItems::refused))
            return false;
        if (block.kind == TMBBlockKind::table)
            continue; // rows and cells hold no blocks
        for (const TMBBlock& child : block.children)
            pending.push_back(&child);
    }
    return true;
}

// The made-up cells that fill the short rows of the tables in some blocks, and whether a row was left short.
// The scanner bounds them for the whole document, and a window read again starts that bound afresh.
struct TableFilling {
    std::size_t cells = 0;
    bool shortRow = false;
};

// Whether child `index` of a row is a cell made up to fill the row, read from its record while it has one.
bool generatedCell(const TMBBlockList& cells, std::size_t index)
{
    if (const auto record = cells.cellRecord(index))
        return record->generated;
    return cells[index].generated;
}

void addFilling(TableFilling& filling, const TMBBlock& block)
{
    std::vector<const TMBBlock*> pending{&block};
    while (!pending.empty()) {
        const TMBBlock& at = *pending.back();
        pending.pop_back();
        if (at.kind != TMBBlockKind::table) {
            for (const TMBBlock& child : at.children)
                pending.push_back(&child);
            continue;
        }
        const std::size_t columns = at.children.front().children.size(); // the header row holds every column
        for (std::size_t r = 1; r < at.children.size(); ++r) {
            const TMBBlockList& cells = at.children[r].children;
            filling.shortRow = filling.shortRow || cells.size() < columns;
            for (std::size_t c = cells.size(); c > 0 && generatedCell(cells, c - 1); --c)
                ++filling.cells;
        }
    }
}

TableFilling fillingOf(const TMBBlock& block)
{
    TableFilling filling;
    addFilling(filling, block);
    return filling;
}

// Whether blocks read again from a window fill their tables' rows as the whole text fills them. Making as many
// cells as the old blocks made, they leave the tables after them theirs. A window read from the document's
// start has the tables before them as the text has; from elsewhere, when neither they nor the old blocks
// leave a row short, the tables before them left room for every cell.
bool fillsAsTheWholeText(const TableFilling& old, const TableFilling& rescanned, std::uint64_t windowBegin)
{
    return old.cells == rescanned.cells && (windowBegin == 0 || (!old.shortRow && !rescanned.shortRow));
}

// Whether at most one blank line stands between the end of a container's text and the block after it. A
// task item's blank tail takes two blank lines or more, so no tail of the container's task items reaches
// past it to the document's empty paragraphs there.
bool atMostOneBlankLineBetween(const TMBPieceText& text, TMBSlice container, std::uint64_t next)
{
    std::u16string scratch;
    const std::uint64_t end = detail::trimmedEnd(text, container);
    if (end > next)
        return false;
    const std::u16string_view between = text.slice(end, next, scratch);
    std::size_t breaks = 0;
    for (std::size_t at = 0; at < between.size(); ++at)
        if (between[at] == u'\n' || (between[at] == u'\r' && (at + 1 == between.size() || between[at + 1] != u'\n')))
            ++breaks;
    return breaks <= 2;
}

// The top-level container `index` of `blocks` read again from the new text with the blocks on both sides:
// the new container (its offsets from the window's start) and the window it was read from. Nothing when
// the neighbours do not come out as before, or the container changed its kind or its place.
struct RescannedContainer {
    TMBBlock block;
    TMBPieceText::SharedUnits window;
    std::uint64_t windowBegin = 0;
};
std::optional<RescannedContainer> rescanWithNeighbours(const TMBBlockList& blocks, std::size_t index,
                                                       const TMBPieceText& before, const TMBPieceText& after,
                                                       std::int64_t delta)
{
    // The document's last block owns the empty paragraphs that end the document: it takes the full path.
    if (index + 1 >= blocks.size())
        return std::nullopt;
    const TMBBlock& old = blocks[index];
    const std::uint64_t windowBegin = index == 0 ? 0 : blocks.source(index - 1).begin;
    if (windowBegin > 0 && !detail::isLineBreak(before[windowBegin - 1]))
        return std::nullopt;
    const TMBSlice next = blocks.source(index + 1);
    const std::uint64_t windowEnd = moved(next.end, delta);
    const TaskItems oldTaskItems = atMostOneBlankLineBetween(before, old.source, next.begin) ? TaskItems::allowed
                                                                                             : TaskItems::refused;
    if (windowEnd > after.size() || !selfContained(old, oldTaskItems))
        return std::nullopt;
    RescannedContainer result{.block = {}, .window = after.sharedSlice(windowBegin, windowEnd), .windowBegin = windowBegin};
    TMBParseResult rescan = TMBBlockAtlas().scan(result.window.units, TMBDialect::writing);
    // The container defines nothing (see selfContained): a definition the window holds is a neighbour's,
    // which must stand as it stood, so the document's definitions stay what they were.
    const std::size_t count = index == 0 ? 2 : 3;
    if (rescan.root.children.size() != count || !rescan.diagnostics.empty())
        return std::nullopt;
    // Where a rescanned block stands in the new text, and whether it is an old block of that kind there.
    const auto standsAs = [&](const TMBBlock& block, TMBBlockKind kind, TMBSlice source) {
        return block.kind == kind && block.source.begin + windowBegin == source.begin &&
               block.source.end + windowBegin == source.end;
    };
    TMBBlockList& found = rescan.root.children;
    if (index > 0 && !standsAs(std::as_const(found)[0], blocks[index - 1].kind, blocks.source(index - 1)))
        return std::nullopt;
    if (!standsAs(std::as_const(found)[count - 1], blocks[index + 1].kind,
                  TMBSlice{moved(next.begin, delta), windowEnd}))
        return std::nullopt;
    result.block = std::move(found[count - 2]);
    const TMBSlice newSource{old.source.begin, moved(old.source.end, delta)};
    const TaskItems newTaskItems = atMostOneBlankLineBetween(after, newSource, moved(next.begin, delta))
                                       ? TaskItems::allowed
                                       : TaskItems::refused;
    if (!standsAs(result.block, old.kind, newSource) || !selfContained(result.block, newTaskItems) ||
        !fillsAsTheWholeText(fillingOf(old), fillingOf(result.block), windowBegin))
        return std::nullopt;
    return result;
}

// The items of a top-level list that a change touches read again from the item before them to the item after
// them: what now stands in their place (offsets from the window's start; Return may split an item in two,
// Backspace join two), the index of the first among the list's items, how many old items they replace, and
// the window they were read from. A list of a hundred thousand items then takes a key in one of them as a
// short list does. Nothing when the change has no item on both sides, or when the item before does not
// come out where and what it was or the item after does not start where it started: each item's blocks
// follow from its own lines once it is known where it starts and ends, and from the item after on the list
// reads as before. The window's list must be as tight or loose as the whole one was, so that every other item keeps
// its reading (a loose window is loose in the whole list; a tight one keeps a tight list tight), or read
// tight in a loose list both before and after the change: the blank lines that loosen the list then lie
// outside the window and stay. A task item's blank tail stays inside the list, since an item follows it.
struct RescannedItems {
    std::vector<TMBBlock> blocks;
    std::size_t index = 0;
    std::size_t oldItems = 0;
    TMBPieceText::SharedUnits window;
    std::uint64_t windowBegin = 0;
};
std::optional<RescannedItems> rescanListItems(const TMBBlock& list, const TMBPieceText& before,
                                              const TMBPieceText& after, ChangedRange change)
{
    const TMBBlockList& items = list.children;
    const std::size_t index = firstReaching(items, change.begin);
    std::size_t end = index + 1;
    while (end < items.size() && items.source(end - 1).end < change.oldEnd)
        ++end;
    if (index == 0 || end >= items.size())
        return std::nullopt;
    const TMBSlice old{items.source(index).begin, items.source(end - 1).end};
    if (old.begin > change.begin || change.oldEnd > old.end)
        return std::nullopt;
    const std::int64_t delta = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    const TMBSlice previous = items.source(index - 1);
    const TMBSlice next = items.source(end);
    const std::uint64_t windowBegin = previous.begin;
    const std::uint64_t windowEnd = moved(next.end, delta);
    if ((windowBegin > 0 && !detail::isLineBreak(before[windowBegin - 1])) || windowEnd > after.size())
        return std::nullopt;
    for (std::size_t k = index; k < end; ++k)
        if (!selfContained(items[k], TaskItems::allowed))
            return std::nullopt;
    const std::size_t oldItems = end - index;
    RescannedItems result{.blocks = {}, .index = index, .oldItems = oldItems,
                          .window = after.sharedSlice(windowBegin, windowEnd), .windowBegin = windowBegin};
    // Whether the list is loose and the window's items read as a tight list before the change.
    const auto tightBefore = [&] {
        if (list.tight)
            return false;
        std::u16string scratch;
        const TMBParseResult reading =
            TMBBlockAtlas().scan(before.slice(windowBegin, next.end, scratch), TMBDialect::writing);
        return reading.root.children.size() == 1 && reading.root.children[0].kind == TMBBlockKind::list &&
               reading.root.children[0].children.size() == oldItems + 2 && reading.root.children[0].tight;
    };
    TMBParseResult rescan = TMBBlockAtlas().scan(result.window.units, TMBDialect::writing);
    if (rescan.root.children.size() != 1 || !rescan.references.empty() || !rescan.diagnostics.empty())
        return std::nullopt;
    TMBBlock& found = rescan.root.children[0];
    if (found.kind != TMBBlockKind::list || found.children.size() < 3 || found.ordered != list.ordered ||
        found.text != list.text || (found.tight != list.tight && !tightBefore()))
        return std::nullopt;
    const std::size_t newItems = found.children.size() - 2;
    const auto standsAt = [&](const TMBBlock& block, TMBSlice source) {
        return block.kind == TMBBlockKind::listItem && block.source.begin + windowBegin == source.begin &&
               block.source.end + windowBegin == source.end;
    };
    // The item after starts where it started: everything from there on reads as it read. Its end in the
    // window may differ (blank lines that end the window end no item), and is not taken.
    const TMBBlock& following = std::as_const(found.children)[newItems + 1];
    if (!standsAt(std::as_const(found.children)[0], previous) || following.kind != TMBBlockKind::listItem ||
        following.source.begin + windowBegin != moved(next.begin, delta))
        return std::nullopt;
    // The new items stand where the old ones stood, from the first one's begin to the last one's end moved.
    for (std::size_t k = 1; k <= newItems; ++k) {
        TMBBlock& block = found.children[k];
        const std::uint64_t itemBegin = k == 1 ? old.begin : block.source.begin + windowBegin;
        const std::uint64_t itemEnd = k == newItems ? moved(old.end, delta) : block.source.end + windowBegin;
        if (!standsAt(block, TMBSlice{itemBegin, itemEnd}) || !selfContained(block, TaskItems::allowed))
            return std::nullopt;
        block.tight = list.tight;
        result.blocks.push_back(std::move(block));
    }
    TableFilling oldFilling, newFilling;
    for (std::size_t k = index; k < end; ++k)
        addFilling(oldFilling, items[k]);
    for (const TMBBlock& block : result.blocks)
        addFilling(newFilling, block);
    if (!fillsAsTheWholeText(oldFilling, newFilling, windowBegin))
        return std::nullopt;
    return result;
}

// The `count` items of a list from the one that starts at `itemBegin`, alone in a list of their own kind: what
// a change inside those items projects again. An item projects the same whatever its siblings (its records,
// runs and slots follow from its own blocks and the item it lies in).
TMBBlock listOfItems(const TMBBlock& list, std::uint64_t itemBegin, std::size_t count)
{
    const std::size_t index =
        TMBFirstChildNotBefore(list.children, [itemBegin](TMBSlice source) { return source.begin < itemBegin; });
    TMBBlock alone;
    alone.kind = list.kind;
    alone.ordered = list.ordered;
    alone.startNumber = list.startNumber;
    alone.text = list.text;
    alone.tight = list.tight;
    for (std::size_t k = index; k < index + count; ++k)
        alone.children.push_back(list.children[k]);
    alone.source = {alone.children.source(0).begin, alone.children.source(count - 1).end};
    return alone;
}

bool textBlock(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading;
}

// The blocks a run may hold besides paragraphs and headings: lists, quotes and fenced code blocks (an
// indented code block or a table links the line feeds around it otherwise in a run).
bool runBlock(const TMBBlock& block)
{
    return textBlock(block) || block.kind == TMBBlockKind::list || block.kind == TMBBlockKind::blockQuote ||
           block.kind == TMBBlockKind::fencedCode;
}

// The top-level blocks a change touches, [first, end) of the old list, read again from the new text between
// the blocks on both sides, for a change that adds, removes or joins blocks (Return splitting a paragraph,
// Backspace joining two): what now stands in their place, with offsets from the window's start, and the
// window they were read from. The blocks on both sides must come out where and what they were, which
// proves that the blocks before and after them read as before; at the document's end the window reaches
// the end of the text. Nothing where they do not, or where a definition, read or removed, changes what
// the links of the whole document read.
struct RescannedRun {
    std::size_t first = 0;
    std::size_t end = 0;
    std::vector<TMBBlock> blocks;
    TMBPieceText::SharedUnits window;
    std::uint64_t windowBegin = 0;
};
// `extraBlocks`: how many more blocks after the change the run takes.
std::optional<RescannedRun> rescanRun(const TMBBlockList& blocks, ChangedRange change, const TMBPieceText& before,
                                      const TMBPieceText& after, std::size_t extraBlocks = 0)
{
    const std::int64_t delta = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    RescannedRun run;
    run.first = firstReaching(blocks, change.begin);
    // A change in the blank lines between two blocks (Return at a paragraph's end, a letter typed on a
    // blank line) may add or fill the writer's empty paragraphs there: the run takes both blocks around
    // the blank lines, so that what shows between them is the run's own.
    // After a last paragraph or heading (Return at the document's end) the run takes that block, and with
    // it the document's empty slots that end the text.
    if (run.first > 0 && (run.first == blocks.size() ? textBlock(blocks.back())
                                                     : change.begin <= blocks.source(run.first).begin))
        --run.first;
    run.end = run.first;
    while (run.end < blocks.size() &&
           (blocks.source(run.end).begin <= change.oldEnd ||
            (run.end > run.first && blocks.source(run.end - 1).end < change.oldEnd)))
        ++run.end;
    run.end = std::min(run.end + extraBlocks, blocks.size());
    // At the document's end the window reaches the end of the text: no block after it must come out as before.
    const bool atEnd = run.end >= blocks.size();
    run.windowBegin = run.first == 0 ? 0 : blocks.source(run.first - 1).begin;
    if (run.windowBegin > 0 && !detail::isLineBreak(before[run.windowBegin - 1]))
        return std::nullopt;
    for (std::size_t i = run.first; i < run.end; ++i)
        if (!selfContained(blocks[i]))
            return std::nullopt;
    const std::uint64_t windowEnd = atEnd ? after.size() : moved(blocks.source(run.end).end, delta);
    if (windowEnd > after.size())
        return std::nullopt;
    run.window = after.sharedSlice(run.windowBegin, windowEnd);
    TMBParseResult rescan = TMBBlockAtlas().scan(run.window.units, TMBDialect::writing);
    TMBBlockList& found = rescan.root.children;
    const std::size_t leading = run.first == 0 ? 0 : 1;
    const std::size_t neighbours = leading + (atEnd ? 0 : 1);
    if (found.size() < neighbours || !rescan.references.empty() || !rescan.diagnostics.empty())
        return std::nullopt;
    const auto standsAs = [&](const TMBBlock& block, TMBBlockKind kind, TMBSlice source) {
        return block.kind == kind && block.source.begin + run.windowBegin == source.begin &&
               block.source.end + run.windowBegin == source.end;
    };
    if (run.first > 0 && !standsAs(std::as_const(found)[0], blocks[run.first - 1].kind, blocks.source(run.first - 1)))
        return std::nullopt;
    if (!atEnd && !standsAs(std::as_const(found).back(), blocks[run.end].kind,
                            TMBSlice{moved(blocks.source(run.end).begin, delta), windowEnd}))
        return std::nullopt;
    // Each block added or removed remakes the list's storage after it: a change of many blocks is read whole.
    constexpr std::size_t mostBlocksAddedOrRemoved = 16;
    const std::size_t count = found.size() - neighbours;
    const std::size_t oldCount = run.end - run.first;
    if (std::max(count, oldCount) - std::min(count, oldCount) > mostBlocksAddedOrRemoved)
        return std::nullopt;
    for (std::size_t k = leading; k < leading + count; ++k) {
        if (!selfContained(std::as_const(found)[k]))
            return std::nullopt;
        run.blocks.push_back(std::move(found[k]));
    }
    TableFilling oldFilling, newFilling;
    for (std::size_t i = run.first; i < run.end; ++i)
        addFilling(oldFilling, blocks[i]);
    for (const TMBBlock& block : run.blocks)
        addFilling(newFilling, block);
    if (!fillsAsTheWholeText(oldFilling, newFilling, run.windowBegin))
        return std::nullopt;
    return run;
}

// A run of old top-level blocks that rescanned blocks replaced: where it began, how many blocks and what
// source it spanned, how many blocks replaced it, and the change inside it.
struct ReplacedRun {
    std::size_t first = 0;
    std::size_t oldBlocks = 0;
    TMBSlice oldSource;
    std::size_t newBlocks = 0;
    ChangedRange change;
};

// Whether a rescanned run can be projected alone with a receipt: in place of old blocks, and more than one
// block on either side (one for one is the one-block path's, but for a heading whose level changed, a run that ends the document, whose
// empty slots at the end change with it, or a container whose end moved otherwise than the change: Return
// on a list's empty last item leaves blank lines where the item was). Paragraphs and headings only at the
// document's end, whose empty slots the last container would own; elsewhere lists and quotes too. The writer's empty paragraphs before the run must stay what they were: they stand in
// unchanged text after an unchanged block (or, at the document's start, before a paragraph or heading
// before and after).
bool receiptRun(const RescannedRun& run, const TMBBlockList& blocks, ChangedRange change)
{
    const std::size_t oldCount = run.end - run.first;
    const bool textOnly = std::all_of(run.blocks.begin(), run.blocks.end(), textBlock);
    const bool endsDocument = run.end == blocks.size();
    // The one-block path keeps every block's level.
    const bool levelChanged = oldCount == 1 && run.blocks.size() == 1 &&
                              blocks[run.first].kind == TMBBlockKind::heading &&
                              run.blocks.front().kind == TMBBlockKind::heading &&
                              run.blocks.front().level != blocks[run.first].level;
    return oldCount > 0 && !run.blocks.empty() &&
           (oldCount + run.blocks.size() > 2 || endsDocument || !textOnly || levelChanged) &&
           (textOnly || (!endsDocument && std::all_of(run.blocks.begin(), run.blocks.end(), runBlock))) &&
           change.begin >= blocks.source(run.first).begin &&
           (run.first > 0 || (textBlock(blocks[run.first]) && textBlock(run.blocks.front())));
}

// Whether the writer's empty paragraphs after a run stay what they were, moved by the change: the run ended
// and ends with a paragraph or heading whose text ends where it ended, before the blank lines the change
// left alone. A run that ends the document projects the slots at its end itself.
bool keepsSlotsAfter(const RescannedRun& run, const TMBBlockList& blocks, ChangedRange change,
                     const TMBPieceText& before, const TMBPieceText& after)
{
    if (run.end == blocks.size())
        return true;
    const TMBBlock& oldLast = blocks[run.end - 1];
    const std::uint64_t oldLastEnd = detail::trimmedEnd(before, oldLast.source);
    const std::uint64_t newLastEnd = detail::trimmedEnd(run.window.units, run.blocks.back().source) + run.windowBegin;
    const std::int64_t delta = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    return textBlock(oldLast) && textBlock(run.blocks.back()) && change.oldEnd <= oldLastEnd &&
           newLastEnd == moved(oldLastEnd, delta);
}

// `parsed` with a rescanned run's blocks, woven and in place, instead of the old ones and every later
// block moved. Edited in place when nothing else holds it; otherwise a copy that shares every block, so
// that another session still reading the parse never sees it change.
std::shared_ptr<const TMBParseResult> withRun(std::shared_ptr<const TMBParseResult>& parsed, RescannedRun run,
                                              const TMBPieceText& before, const TMBPieceText& after)
{
    const std::int64_t delta = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    std::shared_ptr<TMBParseResult> result = parsed.use_count() == 1 ? std::const_pointer_cast<TMBParseResult>(parsed)
                                                                     : std::make_shared<TMBParseResult>(*parsed);
    parsed.reset();
    TMBBlockList& children = result->root.children;
    children.shift(run.end, delta);
    const std::size_t oldCount = run.end - run.first;
    for (std::size_t k = 0; k < run.blocks.size(); ++k) {
        if (k < oldCount)
            children.replace(run.first + k, std::move(run.blocks[k]));
        else
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(run.first + k), std::move(run.blocks[k]));
    }
    for (std::size_t k = run.blocks.size(); k < oldCount; ++k)
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(run.first + run.blocks.size()));
    result->root.source = {0, after.size()};
    return result;
}

bool leafInlines(std::span<const TMBInline> top)
{
    std::vector<const TMBInline*> pending;
    for (const TMBInline& node : top)
        pending.push_back(&node);
    while (!pending.empty()) {
        const TMBInline& node = *pending.back();
        pending.pop_back();
        if (node.source.begin == node.source.end || node.content.begin == node.content.end)
            return false;
        // A link is text with a look of its own, its destination hidden, and raw HTML is shown as its own
        // text (an emphasis pair as the faces it gives, within the paragraph); an image, a formula, a
        // wiki link or a footnote reference is an object or reaches beyond the paragraph.
        switch (node.kind) {
        case TMBInlineKind::image:
        case TMBInlineKind::inlineMath:
        case TMBInlineKind::wikiLink:
        case TMBInlineKind::footnoteReference:
            return false;
        default:
            break;
        }
        for (const TMBInline& child : node.children)
            pending.push_back(&child);
    }
    return true;
}

// A paragraph or heading whose change layout can follow by shifting: non-empty lines of text-like
// inlines only.
bool paragraphReceiptLeaf(const TMBBlock& block)
{
    return (block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading) && !block.generated && block.source.begin != block.source.end &&
           !block.lines.empty() &&
           std::all_of(block.lines.begin(), block.lines.end(), [](TMBSlice line) { return line.begin != line.end; }) &&
           block.children.empty() && leafInlines(block.inlines);
}

bool sameParagraphReceiptOwner(const TMBBlock& before, const TMBBlock& after)
{
    return paragraphReceiptLeaf(before) && paragraphReceiptLeaf(after) && before.kind == after.kind &&
           before.source.begin == after.source.begin &&
           before.lines.size() == after.lines.size() && before.lines[0].begin == after.lines[0].begin &&
           before.indents == after.indents &&
           before.text == after.text && before.level == after.level && before.startNumber == after.startNumber &&
           before.alignment == after.alignment && before.ordered == after.ordered && before.tight == after.tight &&
           before.task == after.task && before.checked == after.checked && before.math == after.math;
}

bool sameOwnerMapping(const TMBSlotOwner& before, const TMBSlotOwner& after, const TMBParagraphChangeReceipt& receipt)
{
    if (before.kind != after.kind)
        return false;
    if (before.kind == TMBBlockKind::document && before.source.begin == 0 &&
        before.source.end == receipt.oldSourceLength)
        return after.source == TMBSlice{0, receipt.newSourceLength};
    const auto rebased = detail::rebaseReceiptRange(before.source, receipt.oldSource, receipt.newSource);
    return rebased && *rebased == after.source;
}

// Whether every record of `after` but the paragraph's (`skipped`) is the record of `before` at the same
// index moved across the change, as `same` compares two records. A group or chunk `after` shares with
// `before` wholly on one side of the paragraph is proven by its move alone, without reading it.
template <typename List, typename Same>
bool recordsRebased(const List& before, const List& after, std::optional<std::size_t> skipped,
                    const TMBParagraphChangeReceipt& receipt, Same same)
{
    const std::int64_t sourceDelta = static_cast<std::int64_t>(receipt.newSource.end - receipt.oldSource.end);
    const std::int64_t visualDelta = static_cast<std::int64_t>(receipt.newVisual.end - receipt.oldVisual.end);
    const std::int64_t lengthDelta =
        static_cast<std::int64_t>(receipt.newSourceLength) - static_cast<std::int64_t>(receipt.oldSourceLength);
    const TMBRecordMove stays{.length = lengthDelta};
    const TMBRecordMove moves{.visual = visualDelta, .source = sourceDelta, .length = lengthDelta};
    const auto moveOf = [&](const typename List::Part& part) -> std::optional<TMBRecordMove> {
        if ((skipped && *skipped >= part.first && *skipped < part.end) || !part.source || !part.visual)
            return std::nullopt;
        if (part.source->end <= receipt.oldSource.begin && part.visual->end <= receipt.oldVisual.begin)
            return stays;
        if (part.source->begin >= receipt.oldSource.end && part.visual->begin >= receipt.oldVisual.end)
            return moves;
        return std::nullopt;
    };
    return after.matches(before, moveOf, [&](const auto& oldRecord, const auto& newRecord, std::size_t index) {
        return same(oldRecord, newRecord, index == skipped);
    });
}

// Proves that the new writing text differs from the old one only inside the paragraph and fills the
// receipt's writing fields. A map re-projected from `before` (one paragraph projected again) copied the
// writing text on both sides of the paragraph's record unchanged, so once that record is found at the
// same place in both maps the two texts need no comparison.
enum class MapOrigin { paragraphReprojected, wholeProjection };
bool paragraphReceiptProjection(TMBParagraphChangeReceipt& receipt, TMBBlockKind kind, const TMBVisualMap& before,
                                const TMBVisualMap& after, MapOrigin origin)
{
    if (before.blocks.size() != after.blocks.size() || before.blocks.empty())
        return false;
    const auto oldIndex = detail::paragraphRecord(before.blocks, receipt.oldSource, kind);
    const auto newIndex = detail::paragraphRecord(after.blocks, receipt.newSource, kind);
    if (!oldIndex || !newIndex || *oldIndex != *newIndex)
        return false;
    const std::size_t index = *oldIndex;
    const TMBVisualBlock& oldParagraph = before.blocks[index];
    const TMBVisualBlock& newParagraph = after.blocks[index];
    if (oldParagraph.owner || newParagraph.owner || oldParagraph.generated || newParagraph.generated ||
        oldParagraph.visual.begin == oldParagraph.visual.end || newParagraph.visual.begin == newParagraph.visual.end)
        return false;
    receipt.oldVisual = oldParagraph.visual;
    receipt.newVisual = newParagraph.visual;
    if (receipt.oldVisual.begin != receipt.newVisual.begin)
        return false;
    const TMBPieceText& oldText = *before.text;
    const TMBPieceText& newText = *after.text;
    if (receipt.oldVisual.end > oldText.size() || receipt.newVisual.end > newText.size())
        return false;
    const std::uint64_t suffix = oldText.size() - receipt.oldVisual.end;
    if (origin == MapOrigin::wholeProjection &&
        (oldText.commonPrefix(newText) < receipt.oldVisual.begin || newText.size() - receipt.newVisual.end != suffix ||
         oldText.commonSuffix(newText, suffix) < suffix))
        return false;

    const auto sameBlock = [&receipt](const TMBVisualBlock& oldBlock, const TMBVisualBlock& newBlock, bool paragraph) {
        if (oldBlock.kind != newBlock.kind || oldBlock.level != newBlock.level ||
            oldBlock.generated != newBlock.generated || oldBlock.owner.has_value() != newBlock.owner.has_value())
            return false;
        if (paragraph)
            return true;
        const auto source = detail::rebaseReceiptRange(oldBlock.source, receipt.oldSource, receipt.newSource);
        const auto visual = detail::rebaseReceiptRange(oldBlock.visual, receipt.oldVisual, receipt.newVisual);
        if (!source || *source != newBlock.source || !visual || *visual != newBlock.visual)
            return false;
        return !oldBlock.owner || sameOwnerMapping(*oldBlock.owner, *newBlock.owner, receipt);
    };
    const auto sameSpan = [&receipt](const TMBNativeHtmlSpan& oldSpan, const TMBNativeHtmlSpan& newSpan, bool) {
        const auto opening = detail::rebaseReceiptRange(oldSpan.opening, receipt.oldSource, receipt.newSource);
        const auto content = detail::rebaseReceiptRange(oldSpan.content, receipt.oldSource, receipt.newSource);
        const auto closing = detail::rebaseReceiptRange(oldSpan.closing, receipt.oldSource, receipt.newSource);
        const auto visual = detail::rebaseReceiptRange(oldSpan.visual, receipt.oldVisual, receipt.newVisual);
        return opening && *opening == newSpan.opening && content && *content == newSpan.content && closing &&
               *closing == newSpan.closing && visual && *visual == newSpan.visual && oldSpan.faces == newSpan.faces;
    };
    // A re-projected map replaced only the HTML spans inside the paragraph and moved the others with it, so
    // the paragraph may hold spans; a whole projection's spans are compared, all of them outside it.
    if (!recordsRebased(before.blocks, after.blocks, index, receipt, sameBlock) ||
        (origin == MapOrigin::wholeProjection &&
         !recordsRebased(before.htmlSpans, after.htmlSpans, std::nullopt, receipt, sameSpan)))
        return false;

    receipt.oldVisualLength = oldText.size();
    receipt.newVisualLength = newText.size();
    return true;
}

// The writing range of a top-level container's records in a map: from its first record's start to the
// furthest end of any of them (a table's own record ends with its last cell). A range that reaches the end
// of the source takes the slots that stand there.
std::optional<TMBSlice> containerWriting(const TMBVisualMap& map, TMBSlice source)
{
    using Traits = TMBVisualBlockList::TraitsType;
    const TMBVisualBlockList& blocks = map.blocks;
    const std::size_t first = blocks.partitionPoint(
        [source](const TMBVisualBlock& record) { return Traits::sourceSpan(record).end <= source.begin; });
    const std::size_t end =
        source.end >= map.sourceLength ? blocks.size() : blocks.partitionPoint([source](const TMBVisualBlock& record) {
            return Traits::sourceSpan(record).begin < source.end;
        });
    if (first >= end)
        return std::nullopt;
    TMBSlice writing{blocks[first].visual.begin, blocks[first].visual.begin};
    // A group or chunk of records wholly inside the range gives its furthest end from its summary, so that
    // a key in one item of a long list does not read every record of the list.
    using Part = TMBVisualBlockList::Part;
    blocks.allOf(
        [&](const Part& part) {
            if (part.end <= first || part.first >= end)
                return true;
            if (part.first < first || part.end > end || !part.visual)
                return false;
            writing.end = std::max<std::uint64_t>(writing.end, part.visual->end);
            return true;
        },
        [&](std::size_t index, const TMBVisualBlock& record) {
            if (index >= first && index < end)
                writing.end = std::max<std::uint64_t>(writing.end, record.visual.end);
            return true;
        });
    return writing;
}

// Fills the writing fields of a container's receipt. Only a map re-projected from `before` is taken: the
// re-projection replaced the container's records, runs and writing units and moved everything else, so
// what lies outside the two ranges is proven unchanged by how the map was made.
bool containerReceiptProjection(TMBParagraphChangeReceipt& receipt, const TMBVisualMap& before,
                                const TMBVisualMap& after, MapOrigin origin)
{
    if (origin != MapOrigin::paragraphReprojected)
        return false;
    const auto oldWriting = containerWriting(before, receipt.oldSource);
    const auto newWriting = containerWriting(after, receipt.newSource);
    if (!oldWriting || !newWriting || oldWriting->begin != newWriting->begin ||
        oldWriting->end > before.text->size() || newWriting->end > after.text->size() ||
        before.text->size() - oldWriting->end != after.text->size() - newWriting->end)
        return false;
    receipt.oldVisual = *oldWriting;
    receipt.newVisual = *newWriting;
    receipt.oldVisualLength = before.text->size();
    receipt.newVisualLength = after.text->size();
    return true;
}

// Fills the writing ranges of the re-read items of a list's receipt, as of the list itself: the map was
// re-projected from `before` for those items alone, so everything outside them only moved. Unproven, the
// receipt names the whole list only.
void itemsReceiptProjection(TMBParagraphChangeReceipt& receipt, const TMBVisualMap& before, const TMBVisualMap& after)
{
    TMBReceiptListItems& items = *receipt.items;
    const auto oldWriting = containerWriting(before, items.oldSource);
    const auto newWriting = containerWriting(after, items.newSource);
    if (!oldWriting || !newWriting || oldWriting->begin != newWriting->begin ||
        oldWriting->begin < receipt.oldVisual.begin || oldWriting->end > receipt.oldVisual.end ||
        newWriting->end > receipt.newVisual.end ||
        receipt.oldVisual.end - oldWriting->end != receipt.newVisual.end - newWriting->end) {
        receipt.items.reset();
        return;
    }
    items.oldVisual = *oldWriting;
    items.newVisual = *newWriting;
}

// Proves a receipt's writing fields for the block it names, of either shape.
bool receiptProjection(TMBParagraphChangeReceipt& receipt, TMBBlockKind kind, const TMBVisualMap& before,
                       const TMBVisualMap& after, MapOrigin origin)
{
    if (!rereadWithNeighbours(kind))
        return paragraphReceiptProjection(receipt, kind, before, after, origin);
    if (!containerReceiptProjection(receipt, before, after, origin))
        return false;
    if (receipt.items)
        itemsReceiptProjection(receipt, before, after);
    return true;
}

} // namespace

namespace detail {

std::optional<TMBSlice> rebaseReceiptRange(TMBSlice range, TMBSlice oldOwner, TMBSlice newOwner)
{
    if (range.begin > range.end)
        return std::nullopt;
    if (range.end <= oldOwner.begin)
        return range;
    if (range.begin < oldOwner.end)
        return std::nullopt;
    // The owner's change of length is applied as a growth or a shrink, so unsigned offsets never wrap.
    const std::uint64_t oldLength = oldOwner.end - oldOwner.begin;
    const std::uint64_t newLength = newOwner.end - newOwner.begin;
    if (newLength >= oldLength) {
        const std::uint64_t growth = newLength - oldLength;
        if (range.end > std::numeric_limits<std::uint64_t>::max() - growth)
            return std::nullopt;
        return TMBSlice{range.begin + growth, range.end + growth};
    }
    const std::uint64_t shrink = oldLength - newLength;
    if (range.begin < shrink)
        return std::nullopt;
    return TMBSlice{range.begin - shrink, range.end - shrink};
}

} // namespace detail

TMBLoftraSession::TMBLoftraSession(std::u16string text) : buffer(std::move(text))
{
    // A text whose parse does not fit in memory is refused as a document, not ended as a program.
    try {
        parse();
    } catch (const std::bad_alloc&) {
        throw std::invalid_argument(TMBSessionOutOfMemoryMessage);
    }
}

void TMBLoftraSession::parse()
{
    basis.reset();
    // The common prefix of the parsed and the current text, and their common suffix short of that prefix.
    std::optional<std::pair<std::size_t, std::size_t>> difference;
    if (installed) {
        const TMBPieceText& before = *current.text;
        const TMBPieceText& after = *buffer.text;
        const detail::KnownAgreement known = detail::knownAgreement(current.text, buffer.text, buffer.lastChange);
        const std::size_t prefix = before.commonPrefix(after, known.prefix);
        if (before.size() == after.size() && prefix == before.size()) {
            work.unitsScanned = 0;
            work.topLevelReused = current.parseResult->root.children.size();
            return;
        }
        const std::size_t limit = std::min(before.size(), after.size()) - prefix;
        difference.emplace(prefix, before.commonSuffix(after, limit, known.suffix));
    }

    const TMBParseCounters workBefore = work;
    std::shared_ptr<const TMBParseGeneration> startedFrom = installed ? current.generation : nullptr;
    auto newGeneration = std::make_shared<const TMBParseGeneration>();
    std::optional<TMBParagraphChangeReceipt> candidate;
    if (difference && frontMatterMayChange(current.parseResult->root.children, *current.text, *buffer.text,
                                           difference->first))
        difference.reset();
    std::optional<ReparsedParagraph> reparsed;
    if (difference)
        reparsed = reparseParagraph(difference->first, difference->second, newGeneration, candidate);
    std::optional<RescannedRun> run;
    // The old run a rescan replaced (Backspace joining two paragraphs, Return splitting one, Return on a
    // list's empty last item): the new blocks are projected again alone, and their receipt names the whole
    // run.
    std::optional<ReplacedRun> replaced;
    if (!reparsed && difference) {
        const ChangedRange change = changedRange(*current.text, *buffer.text, difference->first, difference->second);
        const TMBBlockList& blocks = current.parseResult->root.children;
        const TMBPieceText& before = *current.text;
        const TMBPieceText& after = *buffer.text;
        run = rescanRun(blocks, change, before, after);
        // A paragraph that became blank lines (its last letter deleted), or a list that lost its empty last
        // item, ends the run elsewhere than the old run ended: the run is read again through the next block.
        if (run && receiptRun(*run, blocks, change) && !keepsSlotsAfter(*run, blocks, change, before, after) &&
            run->end < blocks.size())
            run = rescanRun(blocks, change, before, after, 1);
        // A run that ends the document spans the text to its end, with the slots there.
        if (run && receiptRun(*run, blocks, change) && keepsSlotsAfter(*run, blocks, change, before, after))
            replaced = ReplacedRun{.first = run->first,
                                   .oldBlocks = run->end - run->first,
                                   .oldSource = {blocks.source(run->first).begin,
                                                 run->end == blocks.size() ? before.size()
                                                                           : blocks.source(run->end - 1).end},
                                   .newBlocks = run->blocks.size(),
                                   .change = change};
    }
    if (run) {
        for (TMBBlock& block : run->blocks) {
            // Woven from the window's units, then moved to where it stands.
            weaveBlock(block, run->window.units, current.parseResult->references, run->window.storage);
            block = TMBShiftedBlock(std::move(block), static_cast<std::int64_t>(run->windowBegin));
        }
        const std::size_t added = run->blocks.size();
        work.unitsScanned = run->window.units.size();
        current.parseResult = withRun(current.parseResult, std::move(*run), *current.text, *buffer.text);
        ++work.paragraphReparses;
        work.topLevelReused = current.parseResult->root.children.size() - added;
    } else if (!reparsed) {
        const std::u16string_view source = *buffer.text;
        auto result = std::make_shared<TMBParseResult>(TMBBlockAtlas().scan(source, TMBDialect::writing));
        weaveBlock(result->root, source, result->references, buffer.text->viewStorage());
        current.parseResult = std::move(result);
        ++work.fullParses;
        work.unitsScanned = buffer.text->size();
        work.topLevelReused = 0;
    }

    auto map = std::make_shared<TMBVisualMap>();
    bool projected = false;
    const TMBVisualMap* previousMap = current.visualMap.get();
    // The paragraph alone is projected again also when it holds links or other inlines that rule out a
    // receipt: the re-projection itself proves that the rest of the map only moved.
    if (reparsed && previousMap) {
        const TMBBlock& paragraph = current.parseResult->root.children[reparsed->blockIndex];
        // A list re-read through some of its items names those items' source before, which starts after the
        // list's: those items alone are projected again.
        std::optional<TMBBlock> item;
        if (paragraph.kind == TMBBlockKind::list && reparsed->oldSource.begin != paragraph.source.begin)
            item = listOfItems(paragraph, reparsed->oldSource.begin,
                               candidate && candidate->items ? candidate->items->newItems : 1);
        projected = map->projectParagraph(*buffer.text, *current.text, item ? *item : paragraph, reparsed->oldSource,
                                          previousMap);
        if (projected && candidate &&
            !receiptProjection(*candidate, paragraph.kind, *previousMap, *map, MapOrigin::paragraphReprojected)) {
            // A container's map stands without its receipt; a paragraph's is made whole and proven again.
            if (rereadWithNeighbours(paragraph.kind))
                candidate.reset();
            else
                projected = false;
        }
        if (projected)
            ++work.paragraphProjections;
    }
    if (replaced && previousMap) {
        const TMBBlockList& blocks = current.parseResult->root.children;
        std::vector<const TMBBlock*> shown;
        for (std::size_t index = replaced->first; index < replaced->first + replaced->newBlocks; ++index)
            shown.push_back(&blocks[index]);
        const bool endsDocument = replaced->oldSource.end == current.text->size();
        projected = detail::projectParagraphRun(*map, *buffer.text, *current.text, shown, replaced->oldSource,
                                                previousMap);
        if (projected) {
            candidate = TMBParagraphChangeReceipt{.oldGeneration = current.generation,
                                                  .newGeneration = newGeneration,
                                                  .oldRevision = revisionAtParse,
                                                  .newRevision = buffer.revision,
                                                  .blockIndex = replaced->first,
                                                  .oldBlocks = replaced->oldBlocks,
                                                  .newBlocks = replaced->newBlocks,
                                                  .oldSource = replaced->oldSource,
                                                  .newSource = {shown.front()->source.begin,
                                                                endsDocument ? buffer.text->size()
                                                                             : shown.back()->source.end},
                                                  .oldVisual = {0, 0},
                                                  .newVisual = {0, 0},
                                                  .oldChanged = {replaced->change.begin, replaced->change.oldEnd},
                                                  .newChanged = {replaced->change.begin, replaced->change.newEnd},
                                                  .oldSourceLength = current.text->size(),
                                                  .newSourceLength = buffer.text->size(),
                                                  .oldVisualLength = 0,
                                                  .newVisualLength = 0,
                                                  .items = std::nullopt};
            // Unproven, the run is projected with the whole document instead.
            if (!containerReceiptProjection(*candidate, *previousMap, *map, MapOrigin::paragraphReprojected)) {
                candidate.reset();
                projected = false;
            }
        }
        if (projected)
            ++work.paragraphProjections;
    }
    if (!projected) {
        map->project(*buffer.text, *current.parseResult, previousMap);
        if (candidate &&
            !(previousMap && receiptProjection(*candidate,
                                                        current.parseResult->root.children[candidate->blockIndex].kind,
                                                        *previousMap, *map, MapOrigin::wholeProjection)))
            candidate.reset();
    }

    current.text = buffer.text;
    current.visualMap = std::move(map);
    current.generation = std::move(newGeneration);
    revisionAtParse = buffer.revision;
    lastReceipt = std::move(candidate);
    installed = true;
    parsedFrom = std::move(startedFrom);
    lastStep = {.fullParses = work.fullParses - workBefore.fullParses,
                .paragraphReparses = work.paragraphReparses - workBefore.paragraphReparses,
                .paragraphProjections = work.paragraphProjections - workBefore.paragraphProjections,
                .unitsScanned = work.unitsScanned,
                .topLevelReused = work.topLevelReused};
}

bool TMBLoftraSession::adoptCandidateParse(const TMBLoftraSession& candidate)
{
    // The candidate's last parse went from exactly this session's parse to exactly this session's new
    // text (the buffer shares the candidate's text object), so this session's own parse would make the
    // same parse result, projection and receipt; only the generation and revisions are this session's.
    if (!installed || !candidate.installed || !candidate.parsedFrom || candidate.parsedFrom != current.generation ||
        candidate.current.text != buffer.text)
        return false;
    basis.reset();
    auto newGeneration = std::make_shared<const TMBParseGeneration>();
    std::optional<TMBParagraphChangeReceipt> receipt;
    if (candidate.lastReceipt) {
        receipt.emplace(*candidate.lastReceipt);
        receipt->oldGeneration = current.generation;
        receipt->newGeneration = newGeneration;
        receipt->oldRevision = revisionAtParse;
        receipt->newRevision = buffer.revision;
    }
    parsedFrom = std::move(current.generation);
    current = {.text = buffer.text,
               .parseResult = candidate.current.parseResult,
               .visualMap = candidate.current.visualMap,
               .generation = std::move(newGeneration)};
    revisionAtParse = buffer.revision;
    lastReceipt = std::move(receipt);
    lastStep = candidate.lastStep;
    work.fullParses += lastStep.fullParses;
    work.paragraphReparses += lastStep.paragraphReparses;
    work.paragraphProjections += lastStep.paragraphProjections;
    work.unitsScanned = lastStep.unitsScanned;
    work.topLevelReused = lastStep.topLevelReused;
    return true;
}

std::optional<TMBLoftraSession::ReparsedParagraph>
TMBLoftraSession::reparseParagraph(std::size_t prefix, std::size_t suffix,
                                   const std::shared_ptr<const TMBParseGeneration>& newGeneration,
                                   std::optional<TMBParagraphChangeReceipt>& candidate)
{
    const TMBPieceText& before = *current.text;
    const TMBPieceText& after = *buffer.text;
    const std::int64_t delta = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    const ChangedRange change = changedRange(before, after, prefix, suffix);
    const std::uint64_t changeBegin = change.begin, oldChangeEnd = change.oldEnd, newChangeEnd = change.newEnd;
    const bool breaksLines =
        holdsLineBreak(before, changeBegin, oldChangeEnd) || holdsLineBreak(after, changeBegin, newChangeEnd);

    // The top-level block holding the change: a paragraph or heading when the change holds no line break
    // (its lines stay as they were), or a container. Top-level blocks ascend without overlapping,
    // so only those whose source reaches the change can hold it.
    // Only the blocks near the change are read: a later block that was moved and never read since is
    // not made just to be looked at.
    const TMBBlockList& blocks = current.parseResult->root.children;
    const std::size_t first = firstReaching(blocks, changeBegin);
    std::optional<std::size_t> found;
    std::uint64_t contentLimit = 0;
    for (std::size_t i = first; i < blocks.size() && blocks.source(i).begin <= changeBegin; ++i) {
        const TMBBlock& block = blocks[i];
        const bool leaf = (block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading) &&
                          !block.lines.empty() && block.children.empty();
        if (!(leaf && !breaksLines) && !rereadWithNeighbours(block.kind))
            continue;
        const std::uint64_t blockContentEnd = contentEnd(before, block.source);
        // A container may also take a change at its very end (a row or an item added after its last
        // line): the rescan proves the new lines its own.
        const std::uint64_t changeLimit = leaf ? blockContentEnd : block.source.end;
        if (block.source.begin <= changeBegin && oldChangeEnd <= changeLimit) {
            found = i;
            contentLimit = blockContentEnd;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    const std::size_t index = *found;
    const TMBBlock& paragraph = blocks[index];
    const std::uint64_t paragraphBegin = paragraph.source.begin;
    const std::uint64_t paragraphEnd = paragraph.source.end;
    // Puts the new block in the old one's place, moves every later block, and counts the units read.
    const auto install = [&](TMBBlock replacement, std::uint64_t unitsScanned) {
        // Copy on write: another session still reading this parse result must never see it change. A copy
        // moves each later block while it is still in the cache, and never copies the replaced block.
        std::shared_ptr<TMBParseResult> result;
        if (current.parseResult.use_count() == 1) {
            result = std::const_pointer_cast<TMBParseResult>(current.parseResult);
            result->root.children.replace(index, std::move(replacement));
            result->root.children.shift(index + 1, delta);
        } else {
            result = copyAroundParagraph(*current.parseResult, index, std::move(replacement), delta);
        }
        result->root.source = {0, after.size()};
        current.parseResult = std::move(result);
        ++work.paragraphReparses;
        work.unitsScanned = unitsScanned;
        work.topLevelReused = current.parseResult->root.children.size() - 1;
        return ReparsedParagraph{.blockIndex = index, .oldSource = {paragraphBegin, paragraphEnd}};
    };
    // The receipt of a block re-read alone; its writing fields are filled once the projection proved them.
    const auto receiptFor = [&](TMBSlice newSource) {
        return TMBParagraphChangeReceipt{.oldGeneration = current.generation,
                                         .newGeneration = newGeneration,
                                         .oldRevision = revisionAtParse,
                                         .newRevision = buffer.revision,
                                         .blockIndex = index,
                                         .oldSource = paragraph.source,
                                         .newSource = newSource,
                                         .oldVisual = {0, 0},
                                         .newVisual = {0, 0},
                                         .oldChanged = {changeBegin, oldChangeEnd},
                                         .newChanged = {changeBegin, newChangeEnd},
                                         .oldSourceLength = before.size(),
                                         .newSourceLength = after.size(),
                                         .oldVisualLength = 0,
                                         .newVisualLength = 0,
                                         .items = std::nullopt};
    };
    if (paragraph.kind == TMBBlockKind::list) {
        if (auto items = rescanListItems(paragraph, before, after, change)) {
            // Woven from the window's units, then moved to where they stand; the other items only move.
            TMBBlock list = paragraph;
            const std::size_t firstItem = items->index, newItems = items->blocks.size();
            for (std::size_t k = 0; k < newItems; ++k) {
                weaveBlock(items->blocks[k], items->window.units, current.parseResult->references,
                           items->window.storage);
                TMBBlock block =
                    TMBShiftedBlock(std::move(items->blocks[k]), static_cast<std::int64_t>(items->windowBegin));
                if (k < items->oldItems)
                    list.children.replace(firstItem + k, std::move(block));
                else
                    list.children.insert(list.children.begin() + static_cast<std::ptrdiff_t>(firstItem + k),
                                         std::move(block));
            }
            for (std::size_t k = newItems; k < items->oldItems; ++k)
                list.children.erase(list.children.begin() + static_cast<std::ptrdiff_t>(firstItem + newItems));
            list.children.shift(firstItem + newItems, delta);
            list.source.end = moved(list.source.end, delta);
            const TMBSlice oldItems{paragraph.children.source(firstItem).begin,
                                    paragraph.children.source(firstItem + items->oldItems - 1).end};
            candidate = receiptFor(list.source);
            candidate->items = TMBReceiptListItems{.first = firstItem,
                                                   .oldItems = items->oldItems,
                                                   .newItems = newItems,
                                                   .oldSource = oldItems,
                                                   .newSource = {oldItems.begin, moved(oldItems.end, delta)},
                                                   .oldVisual = {0, 0},
                                                   .newVisual = {0, 0}};
            ReparsedParagraph reparsedItems = install(std::move(list), items->window.units.size());
            // Names the items, not the list: only the items are projected again.
            reparsedItems.oldSource = oldItems;
            return reparsedItems;
        }
    }
    if (rereadWithNeighbours(paragraph.kind)) {
        auto rescanned = rescanWithNeighbours(blocks, index, before, after, delta);
        if (!rescanned)
            return std::nullopt;
        // Woven from the window's units, then moved to where it stands.
        weaveBlock(rescanned->block, rescanned->window.units, current.parseResult->references,
                   rescanned->window.storage);
        TMBBlock replacement =
            TMBShiftedBlock(std::move(rescanned->block), static_cast<std::int64_t>(rescanned->windowBegin));
        candidate = receiptFor(replacement.source);
        return install(std::move(replacement), rescanned->window.units.size());
    }

    // Blank lines on both sides keep the neighbours from reading the paragraph as part of themselves, as
    // an ATX heading on either side of a boundary does.
    const bool heading = atxHeading(before, paragraph);
    if (index > 0 && !heading && !holdsLineBreak(before, blocks.source(index - 1).end, paragraphBegin) &&
        !atxHeading(before, blocks[index - 1]))
        return std::nullopt;
    if (index + 1 < blocks.size() && !heading &&
        !holdsLineBreak(before, paragraphEnd, blocks.source(index + 1).begin) && !atxHeading(before, blocks[index + 1]))
        return std::nullopt;
    if (leadingBlanks(before, paragraphBegin, contentLimit) !=
        leadingBlanks(after, paragraphBegin, moved(contentLimit, delta)))
        return std::nullopt;

    const std::uint64_t newEnd = moved(paragraphEnd, delta);
    // The paragraph's nodes borrow their units from shared storage that outlives this revision.
    const TMBPieceText::SharedUnits paragraphUnits = after.sharedSlice(paragraphBegin, newEnd);
    const std::u16string_view paragraphText = paragraphUnits.units;
    TMBParseResult rescan = TMBBlockAtlas().scan(paragraphText, TMBDialect::writing);
    if (rescan.root.children.size() != 1 || !rescan.references.empty() || !rescan.diagnostics.empty())
        return std::nullopt;
    TMBBlock replacement = std::move(rescan.root.children.front());
    if (replacement.kind != paragraph.kind || replacement.level != paragraph.level || !replacement.children.empty() ||
        replacement.lines.size() != paragraph.lines.size())
        return std::nullopt;
    // Woven from the paragraph's own units, then moved to where it stands.
    weaveBlock(replacement, paragraphText, current.parseResult->references, paragraphUnits.storage);
    replacement = TMBShiftedBlock(std::move(replacement), static_cast<std::int64_t>(paragraphBegin));

    if (replacement.source == TMBSlice{paragraphBegin, newEnd} && sameParagraphReceiptOwner(paragraph, replacement))
        candidate = receiptFor(replacement.source);

    return install(std::move(replacement), newEnd - paragraphBegin);
}

} // namespace TMB::Loftra
