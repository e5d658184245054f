// The children of a block held through shared immutable nodes in shared immutable chunks, with moves
// applied when a chunk, then a child, is first read. A keystroke then copies one pointer per chunk of
// top-level blocks and the chunk it changes instead of the whole tree, and only the chunks and blocks
// something reads are ever moved. Table cells are held as records until something
// reads them as blocks, which rendering never does.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <limits>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

// A negative delta converts to its value modulo 2^64 and the unsigned sum wraps back: offset 10
// with delta -3 gives 7. The result is a valid offset only while the move does not reach below
// zero.
std::uint64_t moved(std::uint64_t offset, std::int64_t delta)
{
    return offset + static_cast<std::uint64_t>(delta);
}

TMBSlice moved(TMBSlice slice, std::int64_t delta)
{
    return {moved(slice.begin, delta), moved(slice.end, delta)};
}

// Inline nesting is unbounded, so the walk keeps its own stack.
void shiftInlines(TMBInlineNodes& top, std::int64_t delta)
{
    // The walk changes slices and never adds or removes a node, so the pointers kept here stay
    // valid until they are popped.
    std::vector<TMBInline*> pending;
    for (TMBInline& node : top)
        pending.push_back(&node);
    while (!pending.empty()) {
        TMBInline& node = *pending.back();
        pending.pop_back();
        node.source = moved(node.source, delta);
        node.content = moved(node.content, delta);
        for (TMBSlice& unit : node.editedUnitSources())
            unit = moved(unit, delta);
        for (TMBInline& child : node.children)
            pending.push_back(&child);
    }
}

// A cell record's shape: its alignment (0 to 3) in the low bits, and whether it was generated.
constexpr std::uint8_t alignmentBits = 3;
// The first bit above the alignment bits: alignment 2 in a generated cell is kept as 2 | 4 = 6,
// and 6 & 3 gives the 2 back.
constexpr std::uint8_t generatedCell = 4;

} // namespace

TMBBlock TMBTableCellBlock(const TMBTableCellRecord& cell)
{
    TMBBlock block;
    block.kind = TMBBlockKind::tableCell;
    block.source = cell.source;
    block.lines.push_back(cell.source);
    block.alignment = cell.alignment;
    block.generated = cell.generated;
    return block;
}

// Works on its own copy, because madeShifted() passes a node that other lists may share. Every
// offset a block holds has to be moved here; one left out would keep pointing at the text before
// the edit.
TMBBlock TMBShiftedBlock(TMBBlock block, std::int64_t delta)
{
    block.source = moved(block.source, delta);
    for (TMBSlice& line : block.lines)
        line = moved(line, delta);
    if (block.math) {
        block.math->opening = moved(block.math->opening, delta);
        block.math->closing = moved(block.math->closing, delta);
        block.math->closingBodyBegin = moved(block.math->closingBodyBegin, delta);
    }
    if (block.container) {
        block.container->marker = moved(block.container->marker, delta);
        block.container->contentBegin = moved(block.container->contentBegin, delta);
    }
    shiftInlines(block.inlines, delta);
    // Starting at 0 edits no chunk: each one only records the delta, so the cost does not grow
    // with the depth of the tree below.
    block.children.shift(0, delta);
    return block;
}

// A cell has no node, and its begin is kept as the shift, so moving the entry moves the cell.
// Source 100 to 108 is kept as shift 100 and length 8; after a move by 5 it reads 105 to 113. The
// caller must have checked that length and alignment fit, as appendCell() does.
TMBBlockList::Entry::Entry(const TMBTableCellRecord& cell)
    : TMBMovedHold(nullptr, static_cast<std::int64_t>(cell.source.begin)),
      cellShape(
          static_cast<std::uint8_t>(static_cast<std::uint8_t>(cell.alignment) | (cell.generated ? generatedCell : 0))),
      cellLength(static_cast<std::uint32_t>(cell.source.end - cell.source.begin))
{
}

TMBTableCellRecord TMBBlockList::Entry::cell() const
{
    const auto begin = static_cast<std::uint64_t>(shift);
    return {.source = {begin, begin + cellLength},
            .alignment = static_cast<TMBCellAlignment>(cellShape & alignmentBits),
            .generated = (cellShape & generatedCell) != 0};
}

std::shared_ptr<const TMBBlock> TMBBlockList::Entry::madeShifted() const
{
    // cell() already includes the shift, so shifting the cell's block as well would count the move
    // twice.
    return std::make_shared<TMBBlock>(isCell() ? TMBTableCellBlock(cell()) : TMBShiftedBlock(*held, shift));
}

TMBSlice TMBBlockList::Entry::source() const
{
    return isCell() ? cell().source : moved(held->source, shift);
}

std::shared_ptr<const TMBBlockList::Chunk> TMBBlockList::ChunkHold::madeShifted() const
{
    // Copies the entries, not their blocks, and adds the chunk's move to whatever each entry
    // already carries. The held chunk stays unchanged for other lists that share it.
    auto movedChunk = std::make_shared<Chunk>(*held);
    for (Entry& entry : *movedChunk)
        entry.move(shift);
    return movedChunk;
}

TMBBlockList::TMBBlockList(std::vector<TMBBlock> blocks)
{
    reserve(blocks.size());
    for (TMBBlock& block : blocks)
        push_back(std::move(block));
}

// A single child lives in `lone` without a chunk; the second one sends both to the chunks, first
// child first. `lone` and the chunks are never filled together, and the readers below rely on that
// by testing `lone` first.
void TMBBlockList::appended(Entry entry)
{
    if (empty()) {
        lone = std::move(entry);
        return;
    }
    if (lone) {
        Entry first = std::move(*lone);
        // A moved-from optional still counts as set, so without the reset later reads would take
        // the path for a single child.
        lone.reset();
        appendedToChunks(std::move(first));
    }
    appendedToChunks(std::move(entry));
}

void TMBBlockList::appendedToChunks(Entry entry)
{
    // A new chunk starts only when the last is full. Finding a child by dividing its index by the
    // capacity depends on every earlier chunk being full.
    if (chunks.empty() || chunks.back().held->size() == chunkCapacity) {
        chunks.emplace_back(std::make_shared<Chunk>());
    }
    chunks.back().edit().push_back(std::move(entry));
}

void TMBBlockList::push_back(TMBBlock block)
{
    appended(Entry(std::make_shared<TMBBlock>(std::move(block))));
}

void TMBBlockList::appendCell(const TMBTableCellRecord& cell)
{
    // A cell whose length or alignment does not fit the compact entry is stored as a full block
    // instead, and cellRecord() then returns nothing for it.
    const bool fits = cell.source.end - cell.source.begin <= std::numeric_limits<std::uint32_t>::max() &&
                      static_cast<std::uint8_t>(cell.alignment) <= alignmentBits;
    if (fits)
        appended(Entry(cell));
    else
        push_back(TMBTableCellBlock(cell));
}

void TMBBlockList::shrink_to_fit()
{
    chunks.shrink_to_fit();
    if (!chunks.empty())
        chunks.back().edit().shrink_to_fit();
}

std::size_t TMBBlockList::checked(std::size_t index) const
{
    if (index >= size())
        throw std::out_of_range("block list index out of range");
    return index;
}

// Leaves only full chunks before `from`, so the caller can append again without a gap. Entries are
// copied out through read(), which includes the chunk's move, because the chunk itself may be
// shared.
std::vector<TMBBlockList::Entry> TMBBlockList::taken(std::size_t from)
{
    std::vector<Entry> later;
    if (lone) {
        later.push_back(std::move(*lone));
        lone.reset();
        return later;
    }
    for (std::size_t c = from; c < chunks.size(); ++c)
        for (const Entry& child : chunks[c].read())
            later.push_back(child);
    chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(from), chunks.end());
    return later;
}

// The children from `index`'s chunk on are taken out with their moves and appended again around the change.
TMBBlockList::iterator TMBBlockList::insert(const_iterator position, TMBBlock block)
{
    const std::size_t index = position.index;
    const std::size_t from = index / chunkCapacity;
    std::vector<Entry> later = taken(from);
    for (std::size_t i = 0; i < later.size(); ++i) {
        // With 128 children to a chunk, inserting at 130 takes out everything from 128 on and puts
        // the new block before the entry at i = 2.
        if (from * chunkCapacity + i == index)
            push_back(std::move(block));
        appended(std::move(later[i]));
    }
    // An insertion at the end matches no existing child in the loop, so it is made here.
    if (from * chunkCapacity + later.size() == index)
        push_back(std::move(block));
    return iterator(this, index);
}

TMBBlockList::iterator TMBBlockList::erase(const_iterator position)
{
    const std::size_t index = position.index;
    const std::size_t from = index / chunkCapacity;
    std::vector<Entry> later = taken(from);
    for (std::size_t i = 0; i < later.size(); ++i)
        if (from * chunkCapacity + i != index)
            appended(std::move(later[i]));
    // The same index now names the child that followed the erased one, or equals size() if the
    // last was erased.
    return iterator(this, index);
}

void TMBBlockList::replace(std::size_t index, TMBBlock block)
{
    editedEntry(index) = Entry(std::make_shared<TMBBlock>(std::move(block)));
}

TMBSlice TMBBlockList::source(std::size_t index) const
{
    if (lone)
        return lone->source();
    const ChunkHold& hold = chunks[index / chunkCapacity];
    // The entry's move and the chunk's add up, and no block is made to answer: a node at 10 to 20
    // with moves 3 and -5 gives 8 to 18.
    return moved((*hold.held)[index % chunkCapacity].source(), hold.shift);
}

std::size_t TMBBlockList::indexOf(const TMBBlock& child) const
{
    if (lone)
        return lone->holds(child) ? 0 : size();
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const ChunkHold& hold = chunks[c];
        const Chunk* madeChunk = hold.madeValue();
        // A child may have been read from the held chunk or from its moved copy, so both are
        // asked; the copy exists only once something has read it. A child found in neither gives
        // size().
        for (std::size_t i = 0; i < hold.held->size(); ++i)
            if ((*hold.held)[i].holds(child) || (madeChunk && (*madeChunk)[i].holds(child)))
                return c * chunkCapacity + i;
    }
    return size();
}

std::optional<TMBTableCellRecord> TMBBlockList::cellRecord(std::size_t index) const
{
    if (lone)
        return lone->isCell() ? std::optional(lone->cell()) : std::nullopt;
    const ChunkHold& hold = chunks[index / chunkCapacity];
    const Entry& child = (*hold.held)[index % chunkCapacity];
    if (!child.isCell())
        return std::nullopt;
    TMBTableCellRecord cell = child.cell();
    // The record holds only the entry's own move, so the chunk's is added here.
    cell.source = moved(cell.source, hold.shift);
    return cell;
}

// The children after `first` in its chunk move one by one; every later chunk records the move.
void TMBBlockList::shift(std::size_t first, std::int64_t delta)
{
    if (delta == 0 || first >= size())
        return;
    if (lone) {
        lone->move(delta);
        return;
    }
    std::size_t c = first / chunkCapacity;
    // The child at `first` moves too. For 130, the entries from 2 on in chunk 1 are moved, then
    // chunk 2 and later record the delta; on a chunk boundary no chunk is edited.
    if (first % chunkCapacity != 0) {
        Chunk& chunk = chunks[c].edit();
        for (std::size_t i = first % chunkCapacity; i < chunk.size(); ++i)
            chunk[i].move(delta);
        ++c;
    }
    for (; c < chunks.size(); ++c)
        chunks[c].move(delta);
}

} // namespace TMB::Loftra
