// The adaptation half of bidirectional carets: reads the glyph runs of typeset lines and proves, cell by
// composed cell, which run owns it and where its two carets stand. Where the text layer offers two caret
// positions (at a change of direction), the one on the owning run's own edge is taken, so that every cell
// keeps its carets on its own side of the boundary.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBDirectionalGeometry.h"
#include "TMBCore/platform/text/TextBoundaries.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

// A refusal is an exception: TMBAdaptDirectionalLines turns it into a note on the result, while
// adaptLines, proveLine and provenLineCells let it reach their caller.
[[noreturn]] void refuse(const char* sentence)
{
    throw std::invalid_argument(sentence);
}

// Half-open test made on signed values, so a negative string index fails it instead of wrapping
// round to a huge unsigned offset.
bool inside(std::int64_t index, TMBSlice range)
{
    return index >= static_cast<std::int64_t>(range.begin) && index < static_cast<std::int64_t>(range.end);
}

std::vector<std::int64_t> stringIndices(const Text::GlyphRun& run)
{
    std::vector<std::int64_t> indices(run.stringIndices.size());
    for (std::size_t glyph = 0; glyph < indices.size(); ++glyph) {
        indices[glyph] = run.stringIndices[glyph];
    }
    return indices;
}

// The proof reads the glyph runs where the lines keep them; it copies them into the result's evidence
// only when the caller keeps the evidence.
struct RunUnderProof {
    TMBSlice visual{};
    // Borrowed from the supplied line's own runs, so that line must stay alive and unchanged while
    // the proof reads it.
    const Text::GlyphRun* glyphs = nullptr;
};

// Proves lines in order and gathers their runs in one growing list. For each line the runs are
// recorded and checked first, then the text is cut into composed cells, and each cell asks for its
// owner and two carets. Use an object for one pass, either run() over a scope or lineAlone() for
// one line.
class Adaptation {
public:
    // Cells go to `cells`, or nowhere when it is null (the lines are proven only).
    Adaptation(std::u16string_view text, std::vector<TMBDirectionalCell>* cells, TMBCTDirectionalResult* evidence)
        : text_(text), cells_(cells), evidence_(evidence)
    {
    }

    std::vector<TMBDirectionalLine> run(TMBSlice scope, const std::vector<TMBCTDirectionalLine>& lines)
    {
        // An empty list of lines is refused even when the scope itself is empty.
        if (scope.begin > scope.end || scope.end > text_.size() || lines.empty()) {
            refuse("invalid supplied scope");
        }
        if (cells_) {
            // About one cell per unit.
            cells_->reserve(cells_->size() + (scope.end - scope.begin));
        }
        std::vector<TMBDirectionalLine> geometryLines;
        geometryLines.reserve(lines.size());
        std::uint64_t cursor = scope.begin;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const TMBSlice range = lineRange(lines[l]);
            if (range.begin != cursor || range.end > scope.end) {
                refuse("supplied CT lines do not partition scope");
            }
            line(l, lines[l], range);
            geometryLines.push_back({range, lines[l].minX, lines[l].maxX, lines[l].top, lines[l].height});
            cursor = range.end;
        }
        if (cursor != scope.end) {
            refuse("CT scope incomplete");
        }
        return geometryLines;
    }

    // Proves line `l` alone, whose first run is run `firstRun` of all the lines.
    void lineAlone(std::size_t l, const TMBCTDirectionalLine& supplied, std::uint64_t firstRun)
    {
        // Only this line's runs are in the list, so their indices start at 0; the base turns them
        // back into ordinals among all lines. With a base of 7, local run 2 is reported as run 9.
        runBase_ = firstRun;
        line(l, supplied, lineRange(supplied));
    }

private:
    TMBSlice lineRange(const TMBCTDirectionalLine& supplied) const
    {
        if (!supplied.line) {
            refuse("absent supplied CT line");
        }
        return checkedRange(supplied.line->range());
    }

    // Proves one line and splits it into cells.
    void line(std::size_t l, const TMBCTDirectionalLine& supplied, TMBSlice range)
    {
        // Must be taken before the new runs are added: checkRuns and owner start here, so runs of
        // earlier lines are kept for numbering but not searched again.
        firstRun_ = runs_.size();
        for (const auto& glyphRun : supplied.line->runs()) {
            runs_.push_back({checkedRange(glyphRun.range), &glyphRun});
            // Evidence is recorded before the runs are checked, so after a refusal it still holds
            // the runs of the line that failed.
            if (evidence_) {
                evidence_->runs.push_back({.line = l,
                                           .visual = runs_.back().visual,
                                           .status = glyphRun.status,
                                           .matrix = glyphRun.textMatrix,
                                           .stringIndices = stringIndices(glyphRun),
                                           .positions = glyphRun.positions.points(),
                                           .advances = glyphRun.advances});
            }
        }
        // The checks must come before the split, because caret() relies on finite positions and at
        // least one glyph in each run.
        checkRuns(range);
        splitCells(l, range, supplied);
    }

    TMBSlice checkedRange(Text::TextRange range) const
    {
        if (range.end < range.begin || range.end > text_.size()) {
            refuse("CT range outside visual basis");
        }
        return {range.begin, range.end};
    }

    void checkRuns(TMBSlice line) const
    {
        for (std::size_t r = firstRun_; r < runs_.size(); ++r) {
            const TMBSlice visual = runs_[r].visual;
            const Text::GlyphRun& run = *runs_[r].glyphs;
            if (visual.begin < line.begin || visual.end > line.end) {
                refuse("run outside supplied line");
            }
            // caret() takes glyph positions as they stand and does not apply the text matrix, so a
            // transformed run can't be measured there.
            if ((run.status & Text::runNonMonotonic) != 0 || !run.textMatrix.isIdentity()) {
                refuse("nonmonotonic or transformed run needs additional proof");
            }
            // With no glyphs caret() would have nothing to measure, and its low and high would
            // stay infinite.
            if (run.stringIndices.empty()) {
                refuse("zero-glyph run ownership unproved");
            }
            // Indices, positions and advances are read in parallel by glyph number, so the last
            // two need an entry for each string index.
            for (std::size_t g = 0; g < run.stringIndices.size(); ++g) {
                if (!inside(run.stringIndices[g], visual)) {
                    refuse("glyph source index is unproved");
                }
                if (!finite(run.positions[g].x) || !finite(run.positions[g].y) || !finite(run.advances[g])) {
                    refuse("nonfinite glyph evidence");
                }
            }
        }
    }

    // Searches the current line's runs to the end even after a hit, because a second hit means
    // overlapping runs and no provable owner. With runs 0 to 3 and 3 to 6, offset 3 belongs to the
    // second alone.
    std::size_t owner(std::uint64_t offset) const
    {
        std::optional<std::size_t> found;
        for (std::size_t r = firstRun_; r < runs_.size(); ++r) {
            if (inside(static_cast<std::int64_t>(offset), runs_[r].visual)) {
                if (found) {
                    refuse("multiple scalar run owners");
                }
                found = r;
            }
        }
        if (!found) {
            refuse("scalar has no unique run owner");
        }
        return *found;
    }

    // Composed cells from one pass of grapheme boundaries over the line (and the two units after it,
    // which decide whether the line's end is a boundary), instead of one boundary search per cell.
    void splitCells(std::size_t lineIndex, TMBSlice range, const TMBCTDirectionalLine& supplied)
    {
        const std::u16string_view text = text_;
        if (range.begin == range.end) {
            return;
        }
        // Checked against the whole text, since the window below starts at the line and can't show
        // that the line begins in the middle of a cell.
        if (range.begin > 0 && Text::composedCharacterRange(text, range.begin).begin != range.begin) {
            refuse("line splits composed cell");
        }
        const std::size_t windowEnd = std::min<std::size_t>(text.size(), range.end + 2);
        const std::vector<std::size_t> boundaries =
            Text::graphemeBoundaries(text.substr(range.begin, windowEnd - range.begin));
        for (std::size_t k = 0; range.begin + boundaries[k] < range.end; ++k) {
            const TMBSlice composed{range.begin + boundaries[k], range.begin + boundaries[k + 1]};
            if (composed.end > range.end) {
                refuse("line splits composed cell");
            }
            const std::size_t run = owner(composed.begin);
            if (composed.end > runs_[run].visual.end) {
                refuse("composed cell crosses run ownership");
            }
            // Start of the cell's last scalar: for a surrogate pair at 4 to 6 it steps from 5 back
            // to 4. A lone low surrogate stays where it is, so the offset never leaves the cell.
            std::uint64_t last = composed.end - 1;
            if (isLowSurrogate(text[last]) && last > composed.begin) {
                --last;
            }
            // The cell already lies within the run's range, so owner() refuses here when another
            // run covers the last scalar as well.
            if (owner(last) != run) {
                refuse("cell trailing scalar has different run owner");
            }
            // Neighbouring cells ask about the same offset, one as trailing and one as leading
            // edge. At a change of direction their runs differ, so the two answers may differ too.
            const double leading = caret(composed.begin, TMBSelectionEdge::leading, lineIndex, run, supplied);
            const double trailing = caret(composed.end, TMBSelectionEdge::trailing, lineIndex, run, supplied);
            if (cells_) {
                cells_->push_back({composed, lineIndex, leading, trailing, runBase_ + run});
            }
        }
    }

    double caret(std::uint64_t offset, TMBSelectionEdge edge, std::size_t lineIndex, std::size_t runIndex,
                 const TMBCTDirectionalLine& supplied)
    {
        const Text::CaretOffsets offsets = supplied.line->offsetForStringIndex(offset);
        if (!finite(offsets.primary) || !finite(offsets.secondary)) {
            refuse("nonfinite CT caret offset");
        }
        double chosen = offsets.primary;
        // Equal offsets leave nothing to choose, so the run's edges are measured only for a split
        // caret.
        const bool split = offsets.primary != offsets.secondary;
        if (split) {
            const TMBSlice visual = runs_[runIndex].visual;
            const Text::GlyphRun& run = *runs_[runIndex].glyphs;
            const bool atOwnEdge = edge == TMBSelectionEdge::leading ? offset == visual.begin : offset == visual.end;
            if (!atOwnEdge) {
                refuse("split caret away from proved owning-run boundary");
            }
            // Both ends of each glyph are compared, so a negative advance or right-to-left order
            // still gives the true extent. Glyphs at 10 and 18, each advancing 8, give low 10 and
            // high 26.
            double low = std::numeric_limits<double>::infinity();
            double high = -std::numeric_limits<double>::infinity();
            for (std::size_t g = 0; g < run.positions.size(); ++g) {
                const double x = run.positions[g].x;
                const double end = x + run.advances[g];
                // Position and advance are each known to be finite, but their sum can still
                // overflow.
                if (!finite(end)) {
                    refuse("glyph advance overflow");
                }
                low = std::min({low, x, end});
                high = std::max({high, x, end});
            }
            const bool rightToLeft = (run.status & Text::runRightToLeft) != 0;
            // Depends on the numeric values of TMBSelectionEdge: the edge with value 1 takes low
            // in a right-to-left run and high otherwise, and the edge with value 0 the reverse.
            const double ownEdge = (static_cast<std::uint32_t>(edge) == (rightToLeft ? 1u : 0u)) ? low : high;
            const bool primaryMatches = offsets.primary == ownEdge;
            const bool secondaryMatches = offsets.secondary == ownEdge;
            // The two offsets differ, so they can't both match; this refuses when neither equals
            // the edge. The comparison is exact: with offsets 10 and 42, an edge of 42 picks the
            // secondary, while 41.5 is refused.
            if (primaryMatches == secondaryMatches) {
                refuse("own run edge does not uniquely match CT caret alternatives");
            }
            chosen = primaryMatches ? offsets.primary : offsets.secondary;
        }
        if (evidence_) {
            evidence_->edges.push_back({offset, edge, lineIndex, runBase_ + runIndex, offsets.primary + supplied.originX,
                                        offsets.secondary + supplied.originX, chosen + supplied.originX, split});
        }
        // The line's origin is added only after the choice, because glyph positions and caret
        // offsets are compared relative to the line.
        return chosen + supplied.originX;
    }

    std::u16string_view text_;
    std::vector<TMBDirectionalCell>* cells_;
    TMBCTDirectionalResult* evidence_;
    std::vector<RunUnderProof> runs_;
    std::size_t firstRun_ = 0;
    std::uint64_t runBase_ = 0; // the ordinal of `runs_`'s first run among all the lines'
};

} // namespace

TMBCTDirectionalResult TMBAdaptDirectionalLines(const TMBProjectionBasis& basis, TMBSlice scope,
                                                const std::vector<TMBCTDirectionalLine>& lines)
{
    TMBCTDirectionalResult result;
    try {
        Adaptation adaptation(basis.visual, &result.cells, &result);
        std::vector<TMBDirectionalLine> geometryLines = adaptation.run(scope, lines);
        result.geometry.emplace(std::make_shared<const TMBProjectionBasis>(basis), scope, std::move(geometryLines),
                                result.cells);
    } catch (const std::invalid_argument& refusal) {
        // Cells and evidence gathered before the refusal stay in the result; the empty geometry
        // and the note mark it as refused.
        result.geometry.reset();
        result.note = refusal.what();
    }
    return result;
}

namespace detail {

AdaptedLines adaptLines(const TMBProjectionBasis& basis, TMBSlice scope, const std::vector<TMBCTDirectionalLine>& lines,
                        std::uint64_t shift)
{
    AdaptedLines adapted;
    Adaptation adaptation(basis.visual, &adapted.cells, nullptr);
    adapted.lines = adaptation.run(scope, lines);
    // Shifted only after the proof, which reads the text at unshifted offsets. With a shift of
    // 100, a range 4 to 6 becomes 104 to 106.
    for (auto& line : adapted.lines) {
        line.visual = {line.visual.begin + shift, line.visual.end + shift};
    }
    for (auto& cell : adapted.cells) {
        cell.visual = {cell.visual.begin + shift, cell.visual.end + shift};
    }
    return adapted;
}

void proveLine(std::u16string_view text, const TMBCTDirectionalLine& line)
{
    // Carets are still computed and checked although no cells are kept, so a line fails here for
    // the same reasons as when its cells are wanted.
    Adaptation(text, nullptr, nullptr).lineAlone(0, line, 0);
}

std::vector<TMBDirectionalCell> provenLineCells(const TMBTypesetCells& typeset, std::size_t line)
{
    return provenLineCells(typeset, line, typeset.lines->at(line));
}

std::vector<TMBDirectionalCell> provenLineCells(const TMBTypesetCells& typeset, std::size_t line,
                                                const TMBCTDirectionalLine& typesetLine)
{
    std::vector<TMBDirectionalCell> cells;
    // The index selects the run base and labels the cells, while the glyphs come from the line
    // passed in, so the two must describe the same line.
    Adaptation(typeset.text, &cells, nullptr).lineAlone(line, typesetLine, typeset.runStarts->at(line));
    for (auto& cell : cells) {
        cell.visual = {cell.visual.begin + typeset.shift, cell.visual.end + typeset.shift};
    }
    return cells;
}

} // namespace detail

} // namespace TMB::Loftra
