// The children of a block held through shared immutable nodes, with moves applied when a child is
// first read. A keystroke then copies one pointer per top-level block instead of the whole tree, and
// only the blocks something reads are ever moved. Table cells are held as records until something
// reads them as blocks, which rendering never does.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <limits>

namespace TMB::Loftra {

namespace {

std::uint64_t moved(std::uint64_t offset, std::int64_t delta)
{
    return offset + static_cast<std::uint64_t>(delta);
}

TMBSlice moved(TMBSlice slice, std::int64_t delta)
{
    return {moved(slice.begin, delta), moved(slice.end, delta)};
}

// Inline nesting is unbounded, so the walk keeps its own stack.
void shiftInlines(std::vector<TMBInline>& top, std::int64_t delta)
{
    std::vector<TMBInline*> pending;
    for (TMBInline& node : top)
        pending.push_back(&node);
    while (!pending.empty()) {
        TMBInline& node = *pending.back();
        pending.pop_back();
        node.source = moved(node.source, delta);
        node.content = moved(node.content, delta);
        for (TMBSlice& unit : node.unitSources)
            unit = moved(unit, delta);
        for (TMBInline& child : node.children)
            pending.push_back(&child);
    }
}

// A cell record's shape: its alignment (0 to 3) in the low bits, and whether it was generated.
constexpr std::uint8_t alignmentBits = 3;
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

TMBBlock TMBShiftedBlock(const TMBBlock& block, std::int64_t delta)
{
    TMBBlock copy = block;
    copy.source = moved(copy.source, delta);
    for (TMBSlice& line : copy.lines)
        line = moved(line, delta);
    if (copy.math) {
        copy.math->opening = moved(copy.math->opening, delta);
        copy.math->closing = moved(copy.math->closing, delta);
        copy.math->closingBodyBegin = moved(copy.math->closingBodyBegin, delta);
    }
    if (copy.container) {
        copy.container->marker = moved(copy.container->marker, delta);
        copy.container->contentBegin = moved(copy.container->contentBegin, delta);
    }
    shiftInlines(copy.inlines, delta);
    copy.children.shift(0, delta);
    return copy;
}

TMBBlockList::Entry::Entry(const TMBTableCellRecord& cell)
    : shift(static_cast<std::int64_t>(cell.source.begin)),
      cellShape(static_cast<std::uint8_t>(cell.alignment | (cell.generated ? generatedCell : 0))),
      cellLength(static_cast<std::uint32_t>(cell.source.end - cell.source.begin))
{
}

TMBTableCellRecord TMBBlockList::Entry::cell() const
{
    const auto begin = static_cast<std::uint64_t>(shift);
    return {.source = {begin, begin + cellLength},
            .alignment = cellShape & alignmentBits,
            .generated = (cellShape & generatedCell) != 0};
}

// A copy takes the block made for a moved block or a cell where one was made, so it is never made twice.
TMBBlockList::Entry::Entry(const Entry& other)
{
    if (other.pending() && other.state.load(std::memory_order_acquire) == made) {
        block = other.shifted;
    } else {
        block = other.block;
        shift = other.shift;
        cellShape = other.cellShape;
        cellLength = other.cellLength;
    }
}

TMBBlockList::Entry::Entry(Entry&& other) noexcept
    : block(std::move(other.block)),
      shift(other.shift),
      shifted(std::move(other.shifted)),
      state(other.state.load(std::memory_order_relaxed)),
      cellShape(other.cellShape),
      cellLength(other.cellLength)
{
    other.shift = 0;
    other.state.store(absent, std::memory_order_relaxed);
}

TMBBlockList::Entry& TMBBlockList::Entry::operator=(const Entry& other)
{
    if (this != &other)
        *this = Entry(other);
    return *this;
}

TMBBlockList::Entry& TMBBlockList::Entry::operator=(Entry&& other) noexcept
{
    block = std::move(other.block);
    shift = other.shift;
    shifted = std::move(other.shifted);
    state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    cellShape = other.cellShape;
    cellLength = other.cellLength;
    other.shift = 0;
    other.state.store(absent, std::memory_order_relaxed);
    return *this;
}

const TMBBlock& TMBBlockList::Entry::read() const
{
    if (!pending())
        return *block;
    TMBMakeOnce(state, [this] {
        shifted =
            std::make_shared<const TMBBlock>(isCell() ? TMBTableCellBlock(cell()) : TMBShiftedBlock(*block, shift));
    });
    return *shifted;
}

TMBBlock& TMBBlockList::Entry::edit()
{
    if (pending()) {
        std::shared_ptr<const TMBBlock> own =
            state.load(std::memory_order_acquire) == made
                ? std::move(shifted)
                : std::make_shared<const TMBBlock>(isCell() ? TMBTableCellBlock(cell())
                                                            : TMBShiftedBlock(*block, shift));
        block = std::move(own);
        shift = 0;
        shifted.reset();
        state.store(absent, std::memory_order_relaxed);
    }
    if (block.use_count() != 1)
        block = std::make_shared<const TMBBlock>(*block);
    // Every node is made as a non-const TMBBlock; the list is its only holder now.
    return const_cast<TMBBlock&>(*block);
}

TMBSlice TMBBlockList::Entry::source() const
{
    return isCell() ? cell().source : moved(block->source, shift);
}

bool TMBBlockList::Entry::holds(const TMBBlock& child) const
{
    return block.get() == &child ||
           (pending() && state.load(std::memory_order_acquire) == made && shifted.get() == &child);
}

// A cell record moves like a block: `shift` is where it begins.
void TMBBlockList::Entry::move(std::int64_t delta)
{
    if (pending() && state.load(std::memory_order_acquire) == made) {
        block = std::move(shifted);
        shift = 0;
        shifted.reset();
        state.store(absent, std::memory_order_relaxed);
    }
    shift += delta;
}

TMBBlockList::TMBBlockList(std::vector<TMBBlock> blocks)
{
    entries.reserve(blocks.size());
    for (TMBBlock& block : blocks)
        entries.emplace_back(std::make_shared<const TMBBlock>(std::move(block)));
}

void TMBBlockList::push_back(TMBBlock block)
{
    entries.emplace_back(std::make_shared<const TMBBlock>(std::move(block)));
}

void TMBBlockList::appendCell(const TMBTableCellRecord& cell)
{
    const bool fits = cell.source.end - cell.source.begin <= std::numeric_limits<std::uint32_t>::max() &&
                      cell.alignment >= 0 && cell.alignment <= alignmentBits;
    if (fits)
        entries.emplace_back(cell);
    else
        push_back(TMBTableCellBlock(cell));
}

TMBBlockList::iterator TMBBlockList::insert(const_iterator position, TMBBlock block)
{
    const auto index = position.entry - entries.data();
    const auto at = entries.emplace(entries.begin() + index, std::make_shared<const TMBBlock>(std::move(block)));
    return iterator(entries.data() + (at - entries.begin()));
}

TMBBlockList::iterator TMBBlockList::erase(const_iterator position)
{
    const auto index = position.entry - entries.data();
    const auto after = entries.erase(entries.begin() + index);
    return iterator(entries.data() + (after - entries.begin()));
}

void TMBBlockList::replace(std::size_t index, TMBBlock block)
{
    entries[index] = Entry(std::make_shared<const TMBBlock>(std::move(block)));
}

std::size_t TMBBlockList::indexOf(const TMBBlock& child) const
{
    std::size_t index = 0;
    while (index < entries.size() && !entries[index].holds(child))
        ++index;
    return index;
}

std::optional<TMBTableCellRecord> TMBBlockList::cellRecord(std::size_t index) const
{
    const Entry& entry = entries[index];
    return entry.isCell() ? std::optional(entry.cell()) : std::nullopt;
}

void TMBBlockList::shift(std::size_t first, std::int64_t delta)
{
    if (delta == 0)
        return;
    for (std::size_t i = first; i < entries.size(); ++i)
        entries[i].move(delta);
}

} // namespace TMB::Loftra
