// The page's keyboard commands that need the laid-out page or the writing text rather than the caret
// planner: Tab between table cells, select all, word moves and deletions, line, paragraph and document
// moves, vertical moves with a remembered horizontal goal and page scrolling. Every selection change
// goes through the controller's selectVisualSet and every deletion through its insert.

#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/views/TMBPageGeometry.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace TMB {

using namespace Loftra;

namespace {

bool extends(const std::string& command)
{
    return command.find("AndModifySelection:") != std::string::npos;
}

// A selection from the current anchor (when extending) or from the target itself.
TMBSelectionSet movedSelection(const TMBSelectionSet& current, const std::string& command, std::uint64_t target,
                               TMBSelectionEdge caretEdge)
{
    if (extends(command)) {
        return TMBPageSelection(current.active.anchor, target, current.anchorEdge, caretEdge);
    }
    return TMBPageSelection(target, target, TMBSelectionEdge::leading, caretEdge);
}

bool sameBinding(const TMBCTTableCellBinding& a, const TMBCTTableCellBinding& b)
{
    const bool sameBasis = a.basis == b.basis || (a.basis && b.basis && a.basis->source == b.basis->source &&
                                                  a.basis->visual == b.basis->visual);
    return sameBasis && a.revision == b.revision && a.mode == b.mode && a.cell == b.cell &&
           a.visual == b.visual && a.rowIndex == b.rowIndex && a.columnIndex == b.columnIndex;
}

// The placed table whose writing slice holds `offset`, when the frame has laid it out. Items stand in writing
// order, so the item is found by halving: a key's frame takes the items below an edit over moved, made only
// when read, and a walk over every item would move the whole document's.
const TMBPlacedFlowItem* tableHolding(const TMBFlowLayoutFrame& frame, std::uint64_t offset)
{
    const auto& items = frame.items;
    const auto after = std::upper_bound(
        items.begin(), items.end(), offset,
        [](std::uint64_t value, const TMBPlacedFlowItem& placed) { return value < placed.item->projected.begin; });
    if (after == items.begin()) {
        return nullptr;
    }
    const TMBPlacedFlowItem& placed = *std::prev(after);
    return placed.table && offset <= placed.item->projected.end ? &placed : nullptr;
}

// The rows of a placed table whose writing slices may hold `offset`, as [first, last): rows stand in writing
// order, and a table may have hundreds of thousands.
std::pair<std::size_t, std::size_t> rowsReaching(const TMBPlacedTable& table, std::uint64_t offset)
{
    const std::vector<TMBCTTableRowLayout>& rows = table.layout().rows;
    const auto first = std::partition_point(rows.begin(), rows.end(), [&](const TMBCTTableRowLayout& row) {
        return table.visual(row).end < offset;
    });
    const auto last = std::partition_point(first, rows.end(), [&](const TMBCTTableRowLayout& row) {
        return table.visual(row).begin <= offset;
    });
    return {static_cast<std::size_t>(first - rows.begin()), static_cast<std::size_t>(last - rows.begin())};
}

// Farther than any page is wide: a point this far left or right hits a line's first or last caret.
constexpr double beyondLine = 1e7;
// Vertical moves look for the next line by probing ever farther from the caret's line, up to this far.
constexpr double farthestProbe = 8192;

} // namespace

std::optional<TMBCTTableCellBinding> TMBWritingInputView::tableCellOccurrence()
{
    if (!tableOccurrence_) {
        return std::nullopt;
    }
    const TableOccurrence occurrence = *tableOccurrence_;
    tableOccurrence_.reset();
    if (hasMarkedText() || !isPresentationCurrent() || occurrence.binding.revision != session_->buffer.revision ||
        occurrence.binding.mode != session_->mode || occurrence.raw != session_->buffer.selection ||
        occurrence.visual != session_->visualSelectionSet()) {
        return std::nullopt;
    }
    const TMBFlowLayoutFrame& frame = presentation()->frame;
    const TMBPlacedFlowItem* item = tableHolding(frame, occurrence.binding.visual.begin);
    if (!item) {
        return std::nullopt;
    }
    const TMBPlacedTable table(frame, *item);
    const auto [firstRow, lastRow] = rowsReaching(table, occurrence.binding.visual.begin);
    for (std::size_t r = firstRow; r < lastRow; ++r) {
        for (const TMBCTTableCellLayout& cell : table.layout().rows[r].cells) {
            // A binding copies the cell's block: made only for a cell at the occurrence's place.
            if (table.visual(cell) != occurrence.binding.visual) {
                continue;
            }
            TMBCTTableCellBinding binding = table.binding(cell);
            if (sameBinding(binding, occurrence.binding)) {
                tableOccurrence_ = occurrence;
                return binding;
            }
        }
    }
    return std::nullopt;
}

bool TMBWritingInputView::tableNavigation(const std::string& command)
{
    if (!isPresentationCurrent()) {
        throw std::invalid_argument("Table navigation presentation stale");
    }
    const std::optional<TMBCTTableCellBinding> occurrence = tableCellOccurrence();
    const std::uint64_t caret = session_->visualSelectionSet().active.caret;
    const TMBFlowLayoutFrame& frame = presentation()->frame;
    const std::uint64_t offset = occurrence ? occurrence->visual.begin : caret;
    const TMBPlacedFlowItem* item = tableHolding(frame, offset);
    if (!item) {
        return false;
    }
    const TMBPlacedTable table(frame, *item);
    const std::vector<TMBCTTableRowLayout>& rows = table.layout().rows;
    // The cells that hold the caret (or are the occurrence), by row and column: a binding copies the cell's
    // block, and is made only for a cell at the occurrence's place and for the target.
    std::vector<std::pair<std::size_t, std::size_t>> matching;
    const auto [firstRow, lastRow] = rowsReaching(table, offset);
    for (std::size_t r = firstRow; r < lastRow; ++r) {
        for (std::size_t c = 0; c < rows[r].cells.size(); ++c) {
            const TMBCTTableCellLayout& cell = rows[r].cells[c];
            const TMBSlice visual = table.visual(cell);
            const bool matches = occurrence
                                     ? visual == occurrence->visual && sameBinding(table.binding(cell), *occurrence)
                                     : visual.begin <= caret && caret <= visual.end;
            if (matches) {
                matching.emplace_back(r, c);
            }
        }
    }
    if (matching.empty()) {
        return false;
    }
    if (matching.size() > 1) {
        throw std::invalid_argument("This Table point has multiple cell occurrences; use Table Workspace.");
    }
    // The cell before or after it in reading order; none past the first or the last.
    auto [row, column] = matching.front();
    if (command == "insertTab:") {
        for (++column; row < rows.size() && column >= rows[row].cells.size(); column = 0) {
            ++row;
        }
        if (row == rows.size()) {
            return true;
        }
    } else {
        for (; column == 0; column = rows[row].cells.size()) {
            if (row == 0) {
                return true;
            }
            --row;
        }
        --column;
    }
    const TMBCTTableCellBinding target = table.binding(rows[row].cells[column]);
    input_->selectVisualSet(TMBPageSelection(target.visual.begin, target.visual.end));
    tableOccurrence_ = TableOccurrence{
        .binding = target, .raw = session_->buffer.selection, .visual = session_->visualSelectionSet()};
    return true;
}

bool TMBWritingInputView::navigationCommand(const std::string& command)
{
    const TMBSelectionSet current = session_->visualSelectionSet();
    // Only word moves read the text itself; the others its length, so they never join it.
    const TMBPieceText& text = *session_->visualMap()->text;
    const std::uint64_t caret = current.active.caret;
    if (command == "selectAll:") {
        input_->selectVisualSet(TMBPageSelection(0, text.size()));
        return true;
    }
    if (command.rfind("moveWord", 0) == 0 || command.rfind("deleteWord", 0) == 0) {
        const bool backward = command.find("Left") != std::string::npos || command == "deleteWordBackward:";
        const std::uint64_t target =
            backward ? TMBWordBackwardTarget(text.view(), caret) : TMBWordForwardTarget(text.view(), caret);
        if (command.rfind("deleteWord", 0) == 0) {
            const std::optional<TMBSlice> range =
                current.spans.empty() ? std::optional<TMBSlice>(
                                            TMBSlice{.begin = std::min(target, caret), .end = std::max(target, caret)})
                                      : std::nullopt;
            input_->insert(u"", range);
            return true;
        }
        input_->selectVisualSet(movedSelection(current, command, target, TMBSelectionEdge::leading));
        return true;
    }
    if (command.rfind("moveToBeginningOfDocument", 0) == 0 || command.rfind("moveToEndOfDocument", 0) == 0) {
        const std::uint64_t target = command.rfind("moveToBeginning", 0) == 0 ? 0 : text.size();
        input_->selectVisualSet(movedSelection(current, command, target, TMBSelectionEdge::leading));
        return true;
    }
    if (command.rfind("moveToBeginningOf", 0) == 0 || command.rfind("moveToEndOf", 0) == 0) {
        lineMove(command);
        return true;
    }
    if (command == "scrollPageUp:" || command == "pageUp:" || command == "scrollPageDown:" || command == "pageDown:") {
        pageScroll(command);
        return true;
    }
    if (command.rfind("moveUp", 0) == 0 || command.rfind("moveDown", 0) == 0) {
        verticalMove(command);
        return true;
    }
    return false;
}

void TMBWritingInputView::lineMove(const std::string& command)
{
    if (!isPresentationCurrent() || !presentation()->caret) {
        throw std::invalid_argument("Line navigation needs prepared caret");
    }
    const TMBWritingPresentation& shown = *presentation();
    const TMBFlowRect caretRect = *shown.caret;
    const double middle = caretRect.y + caretRect.height / 2;
    const std::optional<TMBFlowHitRecord> first = TMBPageHit(shown.frame, *session_, {.x = -beyondLine, .y = middle});
    const std::optional<TMBFlowHitRecord> last = TMBPageHit(shown.frame, *session_, {.x = beyondLine, .y = middle});
    if (!first || !last || first->top != caretRect.y || last->top != caretRect.y) {
        throw std::invalid_argument("Line navigation owner unavailable");
    }
    TMBSlice range{.begin = std::min(first->offset, last->offset), .end = std::max(first->offset, last->offset)};
    if (command.find("Paragraph") != std::string::npos) {
        if (const std::optional<TMBCTTableCellBinding> cell = TMBHitCell(shown.frame, *first)) {
            range = cell->visual;
        } else if (first->item && *first->item < shown.frame.items.size() && shown.frame.items[*first->item].item) {
            range = shown.frame.items[*first->item].item->projected;
        }
    }
    const bool toEnd = command.rfind("moveToEnd", 0) == 0;
    const std::uint64_t target = toEnd ? range.end : range.begin;
    const TMBSelectionEdge edge = toEnd ? TMBSelectionEdge::trailing : TMBSelectionEdge::leading;
    const TMBSelectionSet current = session_->visualSelectionSet();
    input_->selectVisualSet(movedSelection(current, command, target, edge));
}

void TMBWritingInputView::verticalMove(const std::string& command)
{
    const TMBSelectionSet current = session_->visualSelectionSet();
    TMBNavigationBoundary goal = current.navigation.verticalGoal.value_or(
        TMBNavigationBoundary{.offset = current.active.caret, .association = current.caretEdge});
    if (!isPresentationCurrent() || !presentation()->caret) {
        throw std::invalid_argument("Vertical navigation needs current caret geometry");
    }
    const TMBWritingPresentation& shown = *presentation();
    const TMBFlowRect caretRect = *shown.caret;
    // A caret at the text's end has no character to lead, one at its start none to trail (Ctrl+End and Right
    // to the end leave such a caret): the edge of the character beside it is the goal, as after End.
    if (goal.association == TMBSelectionEdge::leading && goal.offset >= session_->visualMap()->text->size() &&
        goal.offset > 0) {
        goal.association = TMBSelectionEdge::trailing;
    } else if (goal.association == TMBSelectionEdge::trailing && goal.offset == 0) {
        goal.association = TMBSelectionEdge::leading;
    }
    const std::optional<TMBFlowRect> goalRect = TMBScalarRect(shown.frame, goal.offset, goal.association);
    if (!goalRect) {
        throw std::invalid_argument("Vertical goal geometry unavailable");
    }
    const bool up = command.rfind("moveUp", 0) == 0;
    // The nearest line band wins a hit, so probing ever farther away finds the nearest line beyond
    // the caret's own; the first and last lines find none and the selection stays.
    std::optional<TMBFlowHitRecord> best;
    for (double distance = 1; distance <= farthestProbe && !best; distance *= 2) {
        const double y = up ? caretRect.y - distance : caretRect.y + caretRect.height + distance;
        const std::optional<TMBFlowHitRecord> hit = TMBPageHit(shown.frame, *session_, {.x = goalRect->x, .y = y});
        if (hit && (up ? hit->top < caretRect.y : hit->top > caretRect.y)) {
            best = hit;
        }
    }
    if (!best) {
        return;
    }
    TMBSelectionSet moved = movedSelection(current, command, best->offset, best->edge);
    if (!extends(command)) {
        moved.anchorEdge = best->edge;
    }
    moved.navigation.valid = true;
    moved.navigation.logical = true;
    moved.navigation.affinity = 1;
    moved.navigation.granularity = 0;
    moved.navigation.verticalGoal = goal;
    input_->selectVisualSet(moved);
}

void TMBWritingInputView::pageScroll(const std::string& command)
{
    QScrollArea* area = scrollArea();
    if (!area) {
        return;
    }
    QScrollBar* bar = area->verticalScrollBar();
    const int height = area->viewport()->height();
    const bool up = command == "scrollPageUp:" || command == "pageUp:";
    bar->setValue(std::max(0, bar->value() + (up ? -height : height)));
}

} // namespace TMB
