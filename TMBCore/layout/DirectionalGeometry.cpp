// The geometry half of bidirectional carets: an immutable record of lines and composed-character cells,
// validated once, shared between copies and rebound to new offsets when an edit elsewhere only moves the
// piece. Every question is checked against the basis it is asked for.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBDirectionalGeometry.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

// Every refused check carries this one text, so a caller can tell that an input was refused but
// not which check refused it.
const char* const invalidGeometry = "Invalid directional geometry or selection";

// Being noreturn, it lets the checks below carry on after a refusal without a return of their own.
[[noreturn]] void refuse()
{
    throw std::invalid_argument(invalidGeometry);
}

} // namespace

// Handing the same pointer to a geometry and its basis to later queries lets checkBasis stop at
// the address comparison instead of comparing texts.
std::shared_ptr<const TMBProjectionBasis> TMBLocalBasis(std::u16string literal)
{
    return std::make_shared<const TMBProjectionBasis>(localBasis(literal));
}

// Takes the basis by value, puts it under shared ownership and leaves the validation to the
// constructor below.
TMBDirectionalGeometry::TMBDirectionalGeometry(TMBProjectionBasis basis, TMBSlice visual,
                                               std::vector<TMBDirectionalLine> lines,
                                               std::vector<TMBDirectionalCell> cells)
    : TMBDirectionalGeometry(std::make_shared<const TMBProjectionBasis>(std::move(basis)), visual, std::move(lines),
                             std::move(cells))
{
}

// The storage records the same range as the geometry, so shift() is 0 for a new geometry; it
// changes only in copies made by movedTo.
TMBDirectionalGeometry::TMBDirectionalGeometry(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual,
                                               std::vector<TMBDirectionalLine> lines,
                                               std::vector<TMBDirectionalCell> cells)
    : basis_(std::move(basis)),
      visual_(visual),
      storage_(std::make_shared<const Storage>(Storage{visual, std::move(lines), std::move(cells)}))
{
    validate();
}

// Shares lines and cells that already exist. They must have been stored for exactly this range,
// because validate compares stored offsets with visual_ without shifting them.
TMBDirectionalGeometry::TMBDirectionalGeometry(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual,
                                               std::shared_ptr<const Storage> storage)
    : basis_(std::move(basis)), visual_(visual), storage_(std::move(storage))
{
    if (!storage_ || storage_->visual != visual_) {
        refuse();
    }
    validate();
}

// Keeps only the source. Its stored range is not compared with `visual` here, since asking for the
// storage could lay the paragraph out, as FarParagraph does on its first read.
TMBDirectionalGeometry::TMBDirectionalGeometry(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual,
                                               std::shared_ptr<const Source> source)
    : basis_(std::move(basis)), visual_(visual), source_(std::move(source))
{
    if (!source_) {
        refuse();
    }
    validate();
}

std::shared_ptr<const TMBDirectionalGeometry::Storage> TMBDirectionalGeometry::storage() const
{
    // The caller gets shared ownership and may keep the storage after this geometry is gone,
    // whereas a reference from stored() depends on the geometry's own storage or source.
    return source_ ? source_->storage() : storage_;
}

const TMBDirectionalGeometry::Storage& TMBDirectionalGeometry::stored() const
{
    // A source keeps what it made for as long as it is read.
    return source_ ? *source_->storage() : *storage_;
}

// Proves what the queries below rely on: lines and cells in text order, without gaps or overlaps.
// It holds stored offsets against visual_ directly, so it suits only a geometry that has not been
// moved.
void TMBDirectionalGeometry::validate() const
{
    if (!basis_) {
        refuse();
    }
    const TMBSharedText& whole = basis_->visual;
    // The order of the range tests matters: both ends are known to lie inside the text before the
    // boundary tests look at them. An end inside a surrogate pair would split a character.
    if (visual_.begin > visual_.end || visual_.end > whole.size() || !detail::scalarBoundary(whole, visual_.begin) ||
        !detail::scalarBoundary(whole, visual_.end)) {
        refuse();
    }
    // Leaving before stored() is called also keeps a far paragraph unread; going on would lay it
    // out as soon as keptFar had put it away.
    if (source_) {
        return; // made again as it was made the first time, when it was validated
    }
    // The units of the range itself, for the boundaries inside it.
    std::u16string scratch;
    const std::u16string_view text = whole.slice(visual_.begin, visual_.end, scratch);
    const auto& lines = stored().lines;
    const auto& cells = stored().cells;
    // Even an empty range needs a line, which gives its caret a position and a height.
    if (lines.empty()) {
        refuse();
    }
    // Lines must tile the range: for [10,20), the lines [10,16) and [16,20) pass, while [10,16)
    // and [17,20) are refused at the second one. `cell` runs on across lines, so each cell is
    // visited once.
    std::uint64_t lineStart = visual_.begin;
    std::size_t cell = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const TMBDirectionalLine& line = lines[l];
        if (line.visual.begin != lineStart || line.visual.end < line.visual.begin || line.visual.end > visual_.end) {
            refuse();
        }
        // The sum is tested as well as its parts, because two finite numbers can add up to
        // infinity.
        if (!finite(line.minX) || !finite(line.maxX) || line.minX > line.maxX || !finite(line.top) ||
            !finite(line.height) || line.height <= 0 || !finite(line.top + line.height)) {
            refuse();
        }
        // Lines may leave space between them but not overlap: after a line at top 0 with height
        // 20, the next may start at 20 or lower down the page, not at 19.
        if (l > 0 && line.top < lines[l - 1].top + lines[l - 1].height) {
            refuse();
        }
        // Typeset storage has to come without a cell list: `cell` stays 0 here, so the count check
        // after the loop refuses any cells given with it.
        if (stored().typeset) {
            lineStart = line.visual.end; // the cells are proven as they are asked for
            continue;
        }
        // The cells of a line must tile it in text order, each at least one unit long. Their x
        // positions need only be finite, since leadingX lies right of trailingX in right-to-left
        // text.
        std::uint64_t cursor = line.visual.begin;
        for (; cell < cells.size() && cells[cell].line == l; ++cell) {
            const TMBDirectionalCell& c = cells[cell];
            // Only the end needs a boundary test, because the begin equals the cursor, which is
            // the line's begin or an end already tested. The text is a slice, hence the
            // subtraction of visual_.begin.
            if (c.visual.begin != cursor || c.visual.end <= c.visual.begin || c.visual.end > line.visual.end ||
                !detail::scalarBoundary(text, c.visual.end - visual_.begin) || !finite(c.leadingX) ||
                !finite(c.trailingX)) {
                refuse();
            }
            cursor = c.visual.end;
        }
        // A line without cells passes only when its range is empty, as a blank line's is.
        if (cursor != line.visual.end) {
            refuse();
        }
        lineStart = line.visual.end;
    }
    // Cells naming a line out of order or past the last one are never consumed by the loop, so
    // they show up here as a count that falls short.
    if (lines.back().visual.end != visual_.end || cell != cells.size()) {
        refuse();
    }
}

// The offsets returned are the stored ones; callers move them with shifted() or compare them with
// offsets taken back by shift().
std::vector<TMBDirectionalCell> TMBDirectionalGeometry::lineCells(std::size_t line) const
{
    if (stored().typeset) {
        return detail::provenLineCells(*stored().typeset, line);
    }
    const auto& cells = stored().cells;
    // Two binary searches cut out the line's cells, which works because validate proved the cells
    // ordered by line.
    const auto first = std::partition_point(cells.begin(), cells.end(),
                                            [line](const TMBDirectionalCell& cell) { return cell.line < line; });
    const auto last =
        std::partition_point(first, cells.end(), [line](const TMBDirectionalCell& cell) { return cell.line == line; });
    return {first, last};
}

// Returns the half-open index range of the lines that touch [begin, end], both ends included. With
// lines [0,5), [5,9) and [9,12), asking for 5 to 5 gives {0, 2}: the line ending at 5 and the one
// starting there.
std::pair<std::size_t, std::size_t> TMBDirectionalGeometry::linesMeeting(std::uint64_t begin, std::uint64_t end) const
{
    const auto& lines = stored().lines;
    const auto first = std::partition_point(
        lines.begin(), lines.end(), [begin](const TMBDirectionalLine& line) { return line.visual.end < begin; });
    const auto last = std::partition_point(
        first, lines.end(), [end](const TMBDirectionalLine& line) { return line.visual.begin <= end; });
    return {static_cast<std::size_t>(first - lines.begin()), static_cast<std::size_t>(last - lines.begin())};
}

// How far the piece has moved since its lines were stored: stored at 100 and now at 140 gives 40,
// now at 90 gives -10.
std::int64_t TMBDirectionalGeometry::shift() const
{
    return static_cast<std::int64_t>(visual_.begin) - static_cast<std::int64_t>(stored().visual.begin);
}

TMBSlice TMBDirectionalGeometry::shifted(TMBSlice stored) const
{
    // A negative shift wraps to a large unsigned number and the addition wraps back: with a shift
    // of -10, a stored 105 becomes 95.
    const auto delta = static_cast<std::uint64_t>(shift());
    return {stored.begin + delta, stored.end + delta};
}

bool TMBDirectionalGeometry::scalarBoundary(std::size_t offset) const
{
    return detail::scalarBoundary(basis_->visual, offset);
}

// Gives a copy that shares the lines and cells and differs only in basis and range, so its cost
// does not grow with the paragraph. Only length and boundaries are checked; that the characters
// are the same is the caller's promise, or rebound's to prove.
TMBDirectionalGeometry TMBDirectionalGeometry::movedTo(std::shared_ptr<const TMBProjectionBasis> basis,
                                                       TMBSlice visual) const
{
    if (!basis || visual.end < visual.begin || visual.end > basis->visual.size() ||
        visual.end - visual.begin != visual_.end - visual_.begin) {
        refuse();
    }
    // The copy is filled field by field so that validate does not run: the stored offsets keep
    // their old values and would not match the new range.
    TMBDirectionalGeometry copy;
    copy.storage_ = storage_;
    copy.source_ = source_;
    copy.basis_ = std::move(basis);
    copy.visual_ = visual;
    if (!copy.scalarBoundary(visual.begin) || !copy.scalarBoundary(visual.end)) {
        refuse();
    }
    return copy;
}

// movedTo with proof: the characters in the new range must equal those the geometry was made for.
TMBDirectionalGeometry TMBDirectionalGeometry::rebound(std::shared_ptr<const TMBProjectionBasis> basis,
                                                       TMBSlice visual) const
{
    TMBDirectionalGeometry copy = movedTo(std::move(basis), visual);
    if (visual.begin == visual.end) {
        return copy;
    }
    // Each slice gets its own scratch string, as both views are read together in the comparison.
    std::u16string nowScratch;
    std::u16string beforeScratch;
    const std::u16string_view now = copy.basis_->visual.slice(visual.begin, visual.end, nowScratch);
    const std::u16string_view before = basis_->visual.slice(visual_.begin, visual_.end, beforeScratch);
    if (now != before) {
        refuse();
    }
    return copy;
}

void TMBDirectionalGeometry::checkBasis(const TMBProjectionBasis& basis) const
{
    // The same object needs no comparison, which spares reading two whole texts on the usual
    // query.
    if (&basis == basis_.get()) {
        return;
    }
    if (basis.source != basis_->source || basis.visual != basis_->visual) {
        refuse();
    }
}

void TMBDirectionalGeometry::checkSelection(const TMBSelectionSet& set) const
{
    const TMBSharedText& text = basis_->visual;
    if (set.projection || !detail::scalarBoundary(text, set.active.anchor) ||
        !detail::scalarBoundary(text, set.active.caret)) {
        refuse();
    }
    // A caret apart from its anchor means something is selected, so there must be spans to show
    // it.
    if (set.spans.empty() && set.active.anchor != set.active.caret) {
        refuse();
    }
    std::uint64_t previousEnd = 0;
    for (const auto& span : set.spans) {
        // Spans must be non-empty and ascending, though they may touch: [0,3) and [3,5) pass,
        // [0,3) and [2,5) do not.
        if (span.begin < previousEnd || span.begin >= span.end || !detail::scalarBoundary(text, span.begin) ||
            !detail::scalarBoundary(text, span.end)) {
            refuse();
        }
        previousEnd = span.end;
    }
}

// Collects each place a caret can stand for one offset. Where direction changes, the end of one
// cell and the start of the next share an offset but not an x, so both are returned, told apart by
// edge and line.
std::vector<TMBDirectionalCaret> TMBDirectionalGeometry::caretsAt(std::size_t offset,
                                                                  const TMBProjectionBasis& basis) const
{
    checkBasis(basis);
    if (!scalarBoundary(offset)) {
        refuse();
    }
    std::vector<TMBDirectionalCaret> carets;
    // An offset outside this piece is a fair question with no answer here, so the result is empty;
    // the piece's own end still counts as inside.
    if (offset < visual_.begin || offset > visual_.end) {
        return carets;
    }
    const auto& lines = stored().lines;
    const std::int64_t delta = shift();
    const auto stored = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - delta);
    const auto [firstLine, lastLine] = linesMeeting(stored, stored);
    for (std::size_t l = firstLine; l < lastLine; ++l) {
        const TMBDirectionalLine& line = lines[l];
        for (const TMBDirectionalCell& cell : lineCells(l)) {
            if (cell.visual.begin == stored) {
                carets.push_back({offset, TMBSelectionEdge::leading, cell.line, cell.leadingX, line.top, line.height});
            }
            if (cell.visual.end == stored) {
                carets.push_back({offset, TMBSelectionEdge::trailing, cell.line, cell.trailingX, line.top, line.height});
            }
        }
    }
    for (std::size_t l = firstLine; l < lastLine; ++l) {
        const TMBDirectionalLine& line = lines[l];
        // A blank line has no cells to give an edge, so both of its carets stand at minX.
        if (line.visual.begin == line.visual.end && line.visual.begin == stored) {
            carets.push_back({offset, TMBSelectionEdge::leading, l, line.minX, line.top, line.height});
            carets.push_back({offset, TMBSelectionEdge::trailing, l, line.minX, line.top, line.height});
        }
    }
    // The text's first offset has no cell before it and its last none after it. The missing edge
    // is copied from the one found, so activeCaret succeeds whichever edge the selection names. At
    // other offsets a missing edge stays missing.
    if ((offset == 0 || offset == basis_->visual.size()) && carets.size() == 1) {
        TMBDirectionalCaret other = carets.front();
        other.edge = other.edge == TMBSelectionEdge::leading ? TMBSelectionEdge::trailing : TMBSelectionEdge::leading;
        carets.push_back(other);
    }
    return carets;
}

std::optional<TMBDirectionalCaret> TMBDirectionalGeometry::activeCaret(const TMBSelectionSet& set,
                                                                       const TMBProjectionBasis& basis) const
{
    checkSelection(set);
    std::optional<TMBDirectionalCaret> found;
    for (const auto& caret : caretsAt(set.active.caret, basis)) {
        if (caret.edge != set.caretEdge) {
            continue;
        }
        // Two carets on the same edge leave no single answer, as when a line ends at 5 and a blank
        // line sits at 5: both give a trailing caret there.
        if (found) {
            refuse();
        }
        found = caret;
    }
    return found;
}

// Cuts the selection into one rectangle per cell, each naming its span by index. Spans are taken
// back to stored offsets once, and each cell's range is shifted forward again as it is reported.
std::vector<TMBSelectionFragment> TMBDirectionalGeometry::fragments(const TMBSelectionSet& set,
                                                                    const TMBProjectionBasis& basis) const
{
    checkBasis(basis);
    checkSelection(set);
    std::vector<TMBSelectionFragment> result;
    const auto& lines = stored().lines;
    const std::int64_t delta = shift();
    const auto storedBegin = static_cast<std::int64_t>(stored().visual.begin);
    const auto storedEnd = static_cast<std::int64_t>(stored().visual.end);
    for (std::size_t s = 0; s < set.spans.size(); ++s) {
        const TMBSlice span = set.spans[s];
        if (span.end <= visual_.begin || span.begin >= visual_.end) {
            continue;
        }
        const auto begin = static_cast<std::int64_t>(span.begin) - delta;
        const auto end = static_cast<std::int64_t>(span.end) - delta;
        // Clamping comes before the unsigned casts, since a span may start ahead of the piece:
        // with a shift of 100, the span [90,105) becomes -10 to 5, and the search runs from 0 to
        // 5.
        const auto [firstLine, lastLine] = linesMeeting(static_cast<std::uint64_t>(std::max(begin, storedBegin)),
                                                        static_cast<std::uint64_t>(std::min(end, storedEnd)));
        for (std::size_t l = firstLine; l < lastLine; ++l) {
            const TMBDirectionalLine& line = lines[l];
            for (const TMBDirectionalCell& cell : lineCells(l)) {
                const auto cellBegin = static_cast<std::int64_t>(cell.visual.begin);
                const auto cellEnd = static_cast<std::int64_t>(cell.visual.end);
                // linesMeeting also returns lines that merely touch the span, and their cells drop
                // out here.
                if (cellEnd <= begin || cellBegin >= end) {
                    continue;
                }
                // A composed character is selected whole or not at all, so a span ending inside a
                // cell is refused.
                if (cellBegin < begin || cellEnd > end) {
                    refuse();
                }
                // Clipping to the line drops cells hanging past its edge: with maxX 500, a cell
                // from 510 to 515 gives lo 510 and hi 500, and no fragment.
                const double lo = std::max(line.minX, std::min(cell.leadingX, cell.trailingX));
                const double hi = std::min(line.maxX, std::max(cell.leadingX, cell.trailingX));
                if (lo < hi) {
                    result.push_back({shifted(cell.visual), s, cell.line, cell.run, lo, hi, line.top, line.height});
                }
            }
        }
    }
    return result;
}

TMBCTDirectionalResult::TMBCTDirectionalResult(TMBCTDirectionalResult&& other) noexcept
    : geometry(std::move(other.geometry)),
      runs(std::move(other.runs)),
      edges(std::move(other.edges)),
      cells(std::move(other.cells)),
      note(std::move(other.note))
{
    // A move may leave the old note's text behind, so it is cleared explicitly.
    other.note.clear();
}

TMBCTDirectionalResult& TMBCTDirectionalResult::operator=(TMBCTDirectionalResult&& other) noexcept
{
    geometry = std::move(other.geometry);
    runs = std::move(other.runs);
    edges = std::move(other.edges);
    cells = std::move(other.cells);
    note = std::move(other.note);
    other.note.clear();
    return *this;
}

// Moves the runs, edges and cells but not the geometry, which takes a new range through movedTo or
// rebound. The unsigned additions wrap, so a move backwards can be passed as a wrapped negative.
void TMBCTDirectionalResult::shiftOffsets(std::uint64_t delta)
{
    for (auto& run : runs) {
        run.visual.begin += delta;
        run.visual.end += delta;
        for (auto& index : run.stringIndices) {
            index += static_cast<std::int64_t>(delta);
        }
    }
    for (auto& edge : edges) {
        edge.offset += delta;
    }
    for (auto& cell : cells) {
        cell.visual.begin += delta;
        cell.visual.end += delta;
    }
}

} // namespace TMB::Loftra
