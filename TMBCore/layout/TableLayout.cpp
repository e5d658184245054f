// Table layout in two passes: the first restyles every cell (smaller text, a semibold and dimmed header
// row) and measures it on one line to size its column; the second breaks each cell at its column's content
// width, aligns its lines, adapts them into caret geometry and stacks the rows. Columns are never narrowed
// to the available width: a wide table keeps its columns and reports its overflow.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBTableLayout.h"
#include "TMBCore/layout/TableRelayout.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace TMB::Loftra {

namespace {

using namespace detail;
using namespace TMBTableMetrics;

double reducedSize(double size)
{
    return size >= reductionThreshold ? size - fontReduction : size;
}

// Restyled fonts by original font, for one table and one kind of row.
class FontCache {
public:
    explicit FontCache(bool header) : header_(header) {}

    Text::Font replacement(const Text::Font& font)
    {
        for (const auto& [original, replaced] : fonts_) {
            if (original == font) {
                return replaced;
            }
        }
        const Text::Font replaced = compute(font);
        fonts_.emplace_back(font, replaced);
        return replaced;
    }

    bool header() const { return header_; }

private:
    Text::Font compute(const Text::Font& font) const
    {
        const double size = reducedSize(font.size());
        const std::uint32_t traits = font.traits();
        if (!header_ || (traits & Text::boldTrait) != 0) {
            return size == font.size() ? font : font.withSize(size);
        }
        if (font.isSystemFont()) {
            Text::Font semibold = (traits & Text::monospaceTrait) != 0
                                      ? Text::Font::monospacedSystem(size, Text::FontWeight::semibold)
                                      : Text::Font::system(size, Text::FontWeight::semibold);
            return (traits & Text::italicTrait) != 0 ? semibold.italic() : semibold;
        }
        return font.withSize(size).bold();
    }

    bool header_;
    std::vector<std::pair<Text::Font, Text::Font>> fonts_;
};

Text::AttributedString tableCellText(const Text::AttributedString& text, FontCache& fonts)
{
    Text::AttributedString restyled = text;
    restyled.updateAttributes({0, text.length()}, [&](Text::Attributes& attributes) {
        if (attributes.font) {
            const Text::Font replaced = fonts.replacement(*attributes.font);
            if (!(replaced == *attributes.font)) {
                attributes.font = replaced;
            }
        }
        if (fonts.header() && attributes.foreground) {
            attributes.foreground = attributes.foreground->withAlpha(attributes.foreground->alpha * headerColorFactor);
        }
    });
    return restyled;
}

// Throws unless `block` still is the block `owner` was taken from.
void checkOwner(const TMBBlock& block, const TMBFlowOwner& owner)
{
    if (block.kind != owner.kind || block.source != owner.source || block.level != owner.level ||
        block.startNumber != owner.startNumber || block.alignment != owner.alignment ||
        block.ordered != owner.ordered || block.tight != owner.tight || block.task != owner.task ||
        block.checked != owner.checked || block.generated != owner.generated) {
        throw std::invalid_argument("table actual owner metadata changed");
    }
}

// Walks an owner's path from the root and checks the block there still is the owner.
const TMBBlock& resolveOwner(const TMBBlock& root, const TMBFlowOwner& owner)
{
    const TMBBlock* block = &root;
    for (std::size_t depth = 0; depth < owner.path.size(); ++depth) {
        if (owner.path[depth] >= block->children.size()) {
            throw std::invalid_argument("table owner path absent");
        }
        block = &block->children[owner.path[depth]];
    }
    checkOwner(*block, owner);
    return *block;
}

// resolveOwner for an owner whose parent, `parentOwner`, was resolved to `parent`: a row of a table, a cell
// of a row. A table may have hundreds of thousands of cells, each as deep as its table and two more.
const TMBBlock& resolveChild(const TMBBlock& root, const TMBBlock& parent, const TMBFlowOwner& parentOwner,
                             const TMBFlowOwner& owner)
{
    const std::size_t depth = parentOwner.path.size();
    bool underParent = owner.path.size() == depth + 1;
    for (std::size_t k = 0; underParent && k < depth; ++k) {
        underParent = owner.path[k] == parentOwner.path[k];
    }
    if (!underParent) {
        return resolveOwner(root, owner);
    }
    if (owner.path[depth] >= parent.children.size()) {
        throw std::invalid_argument("table owner path absent");
    }
    const TMBBlock& block = parent.children[owner.path[depth]];
    checkOwner(block, owner);
    return block;
}

// The cells' font: the table's empty font, reduced like the cells' text.
std::optional<Text::Font> cellFontOf(const std::optional<Text::Font>& font)
{
    return font ? std::optional<Text::Font>(font->withSize(reducedSize(font->size()))) : std::nullopt;
}

double emptyCellHeight(const Text::Font& font)
{
    return font.ascent() + font.descent() + std::max(font.leading(), 0.0);
}

// How far a cell's first line rises above its baseline; 0 for a cell without lines.
double firstAscent(const TMBCTTableCellLayout& cell)
{
    return !cell.directionalLines.empty() && cell.directionalLines.front().line
               ? cell.directionalLines.front().line->ascent()
               : 0;
}

// Whether the text holds a character that ends a line wherever it stands.
bool hasForcedBreak(std::u16string_view text)
{
    return std::ranges::any_of(text, [](char16_t unit) {
        return (unit >= u'\n' && unit <= u'\r') || unit == u'\u0085' || unit == u'\u2028' || unit == u'\u2029';
    });
}

// What a cell's caret geometry proves its cells from when they are asked for: the cell's text, its lines and
// the first glyph run of each, with the geometry's storage pointing into them.
struct CellTypeset {
    CellTypeset() = default;
    CellTypeset(const CellTypeset&) = delete;
    CellTypeset& operator=(const CellTypeset&) = delete;

    Text::AttributedString backing{};
    TMBSharedVector<TMBCTDirectionalLine> lines{};
    std::vector<std::uint64_t> runStarts{}; // each line's first run among all the lines' runs, then the total
    TMBDirectionalGeometry::Storage geometry{};
};

// The storage of the caret geometry of a laid-out cell with text, its lines at its writing offsets.
std::shared_ptr<const TMBDirectionalGeometry::Storage> typesetCells(const TMBCTTableCellLayout& cell)
{
    auto typeset = std::make_shared<CellTypeset>();
    typeset->backing = cell.backing;
    typeset->lines = cell.directionalLines;
    const std::uint64_t cellBegin = cell.place.visual.begin;
    std::uint64_t runs = 0;
    std::vector<TMBDirectionalLine> geometryLines;
    geometryLines.reserve(cell.directionalLines.size());
    for (std::size_t i = 0; i < cell.directionalLines.size(); ++i) {
        const TMBCTDirectionalLine& line = cell.directionalLines[i];
        typeset->runStarts.push_back(runs);
        runs += line.line->runs().size();
        geometryLines.push_back({{cell.lineRanges[i].begin + cellBegin, cell.lineRanges[i].end + cellBegin},
                                 line.minX,
                                 line.maxX,
                                 line.top,
                                 line.height});
    }
    typeset->runStarts.push_back(runs);
    typeset->geometry = {.visual = cell.place.visual,
                         .lines = std::move(geometryLines),
                         .cells = {},
                         .typeset = TMBTypesetCells{.text = typeset->backing.string(),
                                                    .lines = &typeset->lines.vector(),
                                                    .runStarts = &typeset->runStarts,
                                                    .shift = cellBegin}};
    return {typeset, &typeset->geometry};
}

// Lays out a cell's text at its column's content width. `oneLineSet` is the cell's text set on one line, when
// it was already set to measure the column: a cell that fits on it keeps it rather than being typeset
// again (most cells are short, and a table may have hundreds of thousands).
void layOutCellText(TMBCTTableCellLayout& cell, const std::shared_ptr<const TMBProjectionBasis>& basis,
                    double contentWidth, const std::optional<Text::Font>& emptyFont,
                    const std::optional<Text::Line>& oneLineSet)
{
    const std::uint64_t cellBegin = cell.place.visual.begin;
    if (cell.backing.length() > 0) {
        const bool oneLine =
            oneLineSet && oneLineSet->width() <= contentWidth && !hasForcedBreak(cell.backing.string());
        std::optional<Text::Typesetter> typesetter;
        try {
            if (!oneLine) {
                typesetter.emplace(cell.backing);
            }
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument("bounded CT cell typesetter declined");
        }
        // Wrapped lines are as far apart as the body's lines; the last line adds no spacing below it.
        double spacedHeight = 0;
        if (const auto& style = cell.backing.attributesAt(0).paragraphStyle;
            style && finite(style->minimumLineHeight) && style->minimumLineHeight > 0) {
            spacedHeight = style->minimumLineHeight;
        }
        std::vector<Text::Line> lines;
        const std::size_t length = cell.backing.length();
        std::size_t start = 0;
        double top = 0;
        while (start < length) {
            const std::size_t count = oneLine ? length : typesetter->suggestLineBreak(start, contentWidth);
            if (count < 1 || count > length - start) {
                throw std::invalid_argument("cell line failed progress");
            }
            const Text::Line line = oneLine ? *oneLineSet : typesetter->createLine({start, start + count});
            lines.push_back(line);
            if (line.range() != Text::TextRange{start, start + count}) {
                throw std::invalid_argument("cell CT range differs");
            }
            const double lineWidth = line.width();
            const double natural = line.ascent() + line.descent() + std::max(line.leading(), 0.0);
            const double height = start + count < length ? std::max(natural, spacedHeight) : natural;
            if (!finite(lineWidth) || lineWidth < 0 || !finite(height) || height <= 0 || !finite(top + height)) {
                throw std::invalid_argument("cell line metrics invalid");
            }
            double originX = 0;
            if (cell.place.alignment == TMBCellAlignment::right) {
                originX = std::max(0.0, contentWidth - lineWidth);
            } else if (cell.place.alignment == TMBCellAlignment::center) {
                originX = std::max(0.0, (contentWidth - lineWidth) / 2);
            }
            cell.directionalLines.push_back({line, originX, 0, contentWidth, top, height});
            cell.lineRanges.push_back({start, start + count});
            start += count;
            top += height;
        }
        cell.lines = std::make_shared<const std::vector<Text::Line>>(std::move(lines));
        cell.height = top;
        // Like a paragraph, a cell keeps its caret geometry without the evidence that proved it, and proves a
        // line's caret cells again when they are asked for: they take more memory than the glyphs, and only
        // those near the caret, the pointer or a selection are read.
        try {
            adaptLines(localBasis(cell.backing.string()), {0, length}, cell.directionalLines, cellBegin);
        } catch (const std::invalid_argument& refusal) {
            cell.note = refusal.what();
            return;
        }
        cell.geometry.emplace(basis, cell.place.visual, typesetCells(cell));
        return;
    }
    if (!emptyFont) {
        cell.note = "explicit empty cell font absent";
        return;
    }
    const double height = emptyCellHeight(*emptyFont);
    if (!finite(height) || height <= 0) {
        throw std::invalid_argument("empty cell font height invalid");
    }
    cell.height = height;
    cell.directionalLines.push_back({std::nullopt, 0, 0, contentWidth, 0, height});
    cell.lineRanges.push_back({0, 0});
    cell.geometry.emplace(
        basis, cell.place.visual,
        std::vector<TMBDirectionalLine>{{cell.place.visual, 0, contentWidth, 0, height}},
        std::vector<TMBDirectionalCell>{});
}

// What the glyphs of every placed cell cover, as the drawing places their lines, and how far they reach beyond
// their lines' boxes (TMBCTTableLayout::inkReach); nothing when a font reports extents that are not finite.
void measureCellInk(TMBCTTableLayout& layout)
{
    // Well beyond any rounding between table coordinates and a page's.
    constexpr double roundingSlack = 1;
    Graphics::Rect ink = Graphics::Rect::null();
    double reach = 0;
    LineInk lineInk;
    for (const auto& row : layout.rows) {
        for (const auto& cell : row.cells) {
            if (!cell.x || !cell.y) {
                continue;
            }
            for (const auto& line : cell.directionalLines) {
                if (!line.line) {
                    continue;
                }
                const double boxTop = *cell.y + line.top;
                const Graphics::Rect drawn =
                    drawnInk(lineInk.bounds(line), {*cell.x + line.originX, boxTop + line.line->ascent()});
                if (!drawn.isNull()) {
                    reach = std::max({reach, boxTop - drawn.y, drawn.maxY() - (boxTop + line.height)});
                }
                ink = ink.united(drawn);
            }
        }
    }
    if (finiteRect(ink) && finite(reach)) {
        layout.ink = ink;
        layout.inkReach = reach + roundingSlack;
    }
}

// The binding of cell `column` of row `row` of the table item `flowItem`, as `index` places it.
TMBCTTableCellBinding cellBinding(const TMBFlowOwnerIndex& index, TMBWritingMode mode, const TMBFlowItem& flowItem,
                                  std::size_t row, std::size_t column)
{
    const TMBFlowCell& flowCell = flowItem.rows[row].cells[column];
    return {.basis = index.basis,
            .revision = index.revision,
            .mode = mode,
            .cell = flowCell.owner,
            .visual = flowCell.projected,
            .rowIndex = row,
            .columnIndex = column};
}

// Whether a cell has its lines (none when it is empty) and caret geometry, so that a cell of the same text may
// take them over.
bool complete(const TMBCTTableCellLayout& cell)
{
    return cell.height && cell.note.empty() && (cell.lines || cell.backing.length() == 0) && cell.geometry;
}

// Gives `cell`, bound to its offsets now, the lines and caret geometry `old` had for the same text.
void takeLines(TMBCTTableCellLayout& cell, const TMBCTTableCellLayout& old,
               const std::shared_ptr<const TMBProjectionBasis>& basis)
{
    cell.lines = old.lines;
    cell.directionalLines = old.directionalLines;
    cell.lineRanges = old.lineRanges;
    cell.height = old.height;
    cell.note = old.note;
    if (old.geometry) {
        cell.geometry = old.geometry->movedTo(basis, cell.place.visual);
    }
}

// The cell of the layout before an edit that cell `column` of row `row` takes over: one of the same place
// and alignment, complete, without assets, typeset as the cell's text is now, or empty as it is now and as
// high as the empty font `cellFont` makes an empty cell (short rows are filled up with empty cells, as many
// as the table's text); null when there is none.
const TMBCTTableCellLayout* cellBefore(const TableBefore& before, const TMBFlowItem& flowItem, std::size_t row,
                                       std::size_t column, const std::optional<Text::Font>& cellFont)
{
    const auto& rows = before.layout.rows;
    if (rows.size() != flowItem.rows.size() || rows[row].cells.size() != flowItem.rows[row].cells.size()) {
        return nullptr;
    }
    const TMBFlowCell& flowCell = flowItem.rows[row].cells[column];
    const TMBCTTableCellLayout& old = rows[row].cells[column];
    const TMBSlice visual = flowCell.projected;
    if (!flowCell.assets.empty() || flowCell.owner.alignment != old.place.alignment ||
        old.backing.length() != visual.end - visual.begin) {
        return nullptr;
    }
    if (visual.begin == visual.end) {
        const bool alike = cellFont && old.height && old.note.empty() && old.geometry &&
                           emptyCellHeight(*cellFont) == *old.height;
        return alike ? &old : nullptr;
    }
    if (!complete(old) ||
        !before.alike(visual, {old.place.visual.begin + before.shift, old.place.visual.end + before.shift})) {
        return nullptr;
    }
    return &old;
}

// The first cell laid out at each content width and alignment from one text (or from none: a table's empty
// cells, as many as its filled-up rows leave, are laid out alike).
using LaidOutCells = std::vector<std::tuple<double, TMBCellAlignment, const TMBCTTableCellLayout*>>;

// Whether `text`'s runs over `range`, cut to it, are `plain`'s, the runs of that range alone. Read in place: a
// table's cells mostly repeat a set text, and a list of each one's runs would be made only to be dropped.
bool sameRuns(const Text::AttributeRuns& plain, const Text::AttributeRuns& text, Text::TextRange range)
{
    std::size_t offset = range.begin;
    for (const Text::AttributeRun& run : plain) {
        if (offset >= range.end || offset >= text.length()) {
            return false;
        }
        const Text::AttributeRuns::Found other = text.find(offset);
        const std::size_t end = std::min(other.range.end, range.end);
        if (run.range != Text::TextRange{offset - range.begin, end - range.begin} ||
            !(run.attributes == other.attributes || *run.attributes == *other.attributes)) {
            return false;
        }
        offset = end;
    }
    return offset == range.end;
}

// The cell texts of a table set so far, one per text and styling: a table repeats its values (yes, no, 0,
// a dash) down its columns, and a cell like an earlier one takes over its restyled text and its line, and
// its laid out lines where the column width and alignment are the same, rather than being set again.
class SetCells {
public:
    struct Set {
        Text::AttributedString plain; // as the typography styles it
        bool header = false;
        Text::AttributedString backing; // restyled for the table
        Text::Line line;                // set on one line
        LaidOutCells laidOut{};
    };

    // The set of the text of a header or body cell, `range` of `text`; null the first time. Read in place:
    // most cells repeat a set text, and a copy of each would be made only to be dropped.
    Set* find(const Text::AttributedString& text, Text::TextRange range, bool header)
    {
        std::u16string scratch;
        const auto [first, last] = byText_.equal_range(text.characters(range, scratch));
        if (first == last) {
            return nullptr;
        }
        for (auto at = first; at != last; ++at) {
            Set& set = sets_[at->second];
            if (set.header == header && sameRuns(set.plain.runs(), text.runs(), range)) {
                return &set;
            }
        }
        return nullptr;
    }

    // The set added; null once the table has shown so many texts that it rarely repeats one: the sets are
    // kept until the table is laid out, and a table of distinct values would keep one for every cell.
    Set* add(Set set)
    {
        if (sets_.size() == maximumSets) {
            return nullptr;
        }
        sets_.push_back(std::move(set));
        byText_.emplace(sets_.back().plain.string(), sets_.size() - 1);
        return &sets_.back();
    }

private:
    static constexpr std::size_t maximumSets = 4096;
    // A deque: the sets stay where they are as more are added, for the cells that name theirs.
    std::deque<Set> sets_;
    std::unordered_multimap<std::u16string_view, std::size_t> byText_; // views of the sets' own characters
};

// A cell laid out before at the same content width and alignment, complete, to take the lines of; null
// when there is none.
const TMBCTTableCellLayout* laidOutLike(const LaidOutCells& laidOut, double contentWidth, TMBCellAlignment alignment)
{
    for (const auto& [width, aligned, cell] : laidOut) {
        if (width == contentWidth && aligned == alignment) {
            return cell;
        }
    }
    return nullptr;
}

} // namespace

namespace {

// The blocks of a table item's table and rows in the session's parse, resolved once for all their cells.
class TableBlocks {
public:
    TableBlocks(const TMBLoftraSession& session, const TMBFlowItem& flowItem)
        : root_(sessionRoot(session)), flowItem_(flowItem), table_(resolveOwner(root_, flowItem.owner))
    {
    }

    // Checks the blocks of cell `column` of row `row` (in the order TMBBindCTTableCell states its refusals);
    // the row is resolved again only when it is another than the last cell's.
    void check(std::size_t row, std::size_t column)
    {
        const TMBFlowRow& flowRow = flowItem_.rows[row];
        if (row != rowIndex_) {
            row_ = &resolveChild(root_, table_, flowItem_.owner, flowRow.owner);
            rowIndex_ = row;
        }
        const TMBBlock& cell = resolveChild(root_, *row_, flowRow.owner, flowRow.cells[column].owner);
        if (table_.kind != TMBBlockKind::table || row_->kind != TMBBlockKind::tableRow ||
            cell.kind != TMBBlockKind::tableCell) {
            throw std::invalid_argument("table binding requires actual table hierarchy");
        }
    }

private:
    const TMBBlock& root_;
    const TMBFlowItem& flowItem_;
    const TMBBlock& table_;
    const TMBBlock* row_ = nullptr;
    std::size_t rowIndex_ = std::numeric_limits<std::size_t>::max();
};

// Checks cell `column` of row `row` of the table item `item`: its blocks through `blocks`, and its projection.
void checkCell(const TMBFlowOwnerIndex& index, std::size_t item, std::size_t row, std::size_t column,
               TableBlocks& blocks)
{
    blocks.check(row, column);
    const TMBFlowCell& flowCell = index.items[item].rows[row].cells[column];
    if (flowCell.projected.end > index.basis->visual.size() || flowCell.projected.end < flowCell.projected.begin) {
        throw std::invalid_argument("table cell projection invalid");
    }
}

// Throws unless `item` is a table item of the index and the index is the session's.
void checkTableItem(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index, std::size_t item)
{
    if (!index.matches(session) || item >= index.items.size()) {
        throw std::invalid_argument("stale table index");
    }
}

} // namespace

TMBCTTableCellBinding TMBBindCTTableCell(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                         std::size_t item, std::size_t row, std::size_t column)
{
    checkTableItem(session, index, item);
    const TMBFlowItem& flowItem = index.items[item];
    if (flowItem.owner.kind != TMBBlockKind::table || row >= flowItem.rows.size() ||
        column >= flowItem.rows[row].cells.size()) {
        throw std::invalid_argument("actual table cell position absent");
    }
    TableBlocks blocks(session, flowItem);
    checkCell(index, item, row, column, blocks);
    return cellBinding(index, sessionMode(session), flowItem, row, column);
}

namespace {

TMBCTTableLayout layOutTable(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index, std::size_t item,
                             const Text::AttributedString& fullBacking, double width,
                             const std::optional<Text::Font>& font, std::vector<TMBPreparedFlowAsset>* prepared,
                             TMBBackingCheck check, const TableBefore* before)
{
    if (!index.matches(session) || item >= index.items.size() || !finite(width) || width <= 0) {
        throw std::invalid_argument("invalid table layout operands");
    }
    const TMBFlowItem& flowItem = index.items[item];
    if (flowItem.owner.kind != TMBBlockKind::table || flowItem.rows.empty()) {
        throw std::invalid_argument("actual Table required");
    }
    const Text::AttributedString backing = fullBacking;
    if (check == TMBBackingCheck::compare && backing.string() != index.basis->visual) {
        throw std::invalid_argument("table full backing differs");
    }
    if (backing.length() > maxTextIndex) {
        throw std::invalid_argument("table exceeds CT domain");
    }
    TMBCTTableLayout layout{.table = flowItem.owner};
    const std::optional<Text::Font> cellFont = cellFontOf(font);
    const std::size_t columns = flowItem.rows.front().cells.size();
    if (columns == 0) {
        throw std::invalid_argument("table columns absent");
    }
    std::vector<double> widths(columns, minimumColumn);
    FontCache headerFonts(true);
    FontCache bodyFonts(false);
    bool unresolved = false;
    // A cell's layout is large and a wide table has many: room is made once, not by doubling.
    layout.rows.reserve(flowItem.rows.size());
    // The text of the cells that have one, set on one line to measure its column, kept for laying the cell
    // out: by the cell's place in reading order, every row's cells in turn.
    std::vector<std::pair<std::size_t, Text::Line>> naturalLines;
    // The cell each cell takes over from the layout before an edit, in the same order (null: none).
    std::vector<const TMBCTTableCellLayout*> taken;
    // The set text each cell of text without assets was set from, in the same order (null for the others).
    SetCells setCells;
    std::vector<SetCells::Set*> sameAs;
    // The text of a cell without a set text: the table's empty cells share one, as a table pads its short rows
    // with them.
    std::optional<Text::AttributedString> emptyText;
    const auto cellText = [&](Text::TextRange range) {
        if (!range.empty()) {
            return backing.substring(range);
        }
        if (!emptyText) {
            emptyText = backing.substring(range);
        }
        return *emptyText;
    };
    std::size_t ordinal = 0;
    TableBlocks blocks(session, flowItem);
    for (std::size_t r = 0; r < flowItem.rows.size(); ++r) {
        const TMBFlowRow& row = flowItem.rows[r];
        // A row may hold fewer cells than the table has columns (past the scanner's bound on filling
        // short rows), never more.
        if (row.cells.size() > columns) {
            throw std::invalid_argument("real padded table cardinality differs");
        }
        TMBCTTableRowLayout rowLayout{.visual = row.projected};
        rowLayout.cells.reserve(row.cells.size());
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const TMBFlowCell& flowCell = row.cells[c];
            checkCell(index, item, r, c, blocks);
            const TMBCTTableCellPlace place{.visual = flowCell.projected,
                                           .rowIndex = static_cast<std::uint32_t>(r),
                                           .columnIndex = static_cast<std::uint32_t>(c),
                                           .alignment = flowCell.owner.alignment};
            sameAs.push_back(nullptr);
            // Each cell's layout is made in place with its text: a cell's layout is large to move, and text made
            // only to be replaced costs two allocations in every cell of a table that may have hundreds of
            // thousands.
            if (before) {
                taken.push_back(cellBefore(*before, flowItem, r, c, cellFont));
                if (const TMBCTTableCellLayout* old = taken.back()) {
                    TMBCTTableCellLayout& cell = rowLayout.cells.emplace_back(place, old->backing);
                    cell.intrinsicWidth = old->intrinsicWidth;
                    widths[c] = std::max(widths[c], std::clamp(old->intrinsicWidth + horizontalPadding, minimumColumn,
                                                               maximumNaturalColumn));
                    ++ordinal;
                    continue;
                }
            }
            const Text::TextRange range{place.visual.begin, place.visual.end};
            const bool settable = !range.empty() && flowCell.assets.empty();
            std::optional<Text::Line> setLine;
            SetCells::Set* set = settable ? setCells.find(backing, range, r == 0) : nullptr;
            TMBCTTableCellLayout& cell = rowLayout.cells.emplace_back(place, set ? set->backing : cellText(range));
            if (set) {
                setLine = set->line;
                sameAs.back() = set;
            }
            if (settable && !sameAs.back()) {
                Text::AttributedString restyled = tableCellText(cell.backing, r == 0 ? headerFonts : bodyFonts);
                const Text::Line line = Text::makeLine(restyled);
                sameAs.back() =
                    setCells.add({.plain = cell.backing, .header = r == 0, .backing = restyled, .line = line});
                cell.backing = restyled;
                setLine = line;
            }
            if (flowCell.assets.empty() ||
                (prepared && TMBFlowAssetsResolved(flowCell.owner, flowCell.assets, *prepared))) {
                if (cell.backing.length() > 0) {
                    const Text::Line line = setLine ? *setLine : Text::makeLine(cell.backing);
                    const double natural = line.width();
                    if (!finite(natural) || natural < 0) {
                        throw std::invalid_argument("intrinsic cell width invalid");
                    }
                    cell.intrinsicWidth = natural;
                    widths[c] = std::max(widths[c],
                                         std::clamp(natural + horizontalPadding, minimumColumn, maximumNaturalColumn));
                    if (flowCell.assets.empty()) {
                        naturalLines.emplace_back(ordinal, line);
                    }
                }
            } else {
                cell.note = "inline asset native proof missing";
                unresolved = true;
            }
            ++ordinal;
        }
        layout.rows.push_back(std::move(rowLayout));
    }
    if (unresolved) {
        layout.note = "asset intrinsic width/height unknown";
        return layout;
    }
    layout.columnWidths = widths;
    double total = 0;
    for (const double column : widths) {
        total += column;
    }
    if (!finite(total)) {
        throw std::invalid_argument("table width overflow");
    }
    layout.width = total;
    layout.overflow = std::max(0.0, total - width);

    // A table whose header reads right to left has its first column on the right.
    std::u16string header;
    for (const TMBCTTableCellLayout& cell : layout.rows.front().cells) {
        header.append(cell.backing.string());
        header.push_back(u'\t');
    }
    const bool rightToLeft = startsRightToLeft(header);
    layout.rightToLeft = rightToLeft;

    std::optional<double> y = 0.0;
    auto natural = naturalLines.begin();
    LaidOutCells emptyCells;
    ordinal = 0;
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        TMBCTTableRowLayout& row = layout.rows[r];
        row.top = y;
        double columnX = 0;
        bool allHeights = true;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            TMBCTTableCellLayout& cell = row.cells[c];
            const TMBFlowCell& flowCell = flowItem.rows[r].cells[c];
            cell.x = (rightToLeft ? total - columnX - widths[c] : columnX) + horizontalPadding / 2;
            const double contentWidth = widths[c] - horizontalPadding;
            if (prepared && !flowCell.assets.empty()) {
                cell.backing = TMBFitCellAssetBacking(cell.backing, cell.place.visual, flowCell.owner,
                                                      flowCell.assets, *prepared, contentWidth);
            }
            const TMBCTTableCellLayout* old = before ? taken[ordinal] : nullptr;
            SetCells::Set* set = sameAs[ordinal];
            std::optional<Text::Line> naturalLine;
            if (natural != naturalLines.end() && natural->first == ordinal) {
                naturalLine = (natural++)->second;
            }
            ++ordinal;
            const TMBCellAlignment alignment = cell.place.alignment;
            LaidOutCells* alike = set ? &set->laidOut : cell.backing.length() == 0 ? &emptyCells : nullptr;
            const TMBCTTableCellLayout* like = alike ? laidOutLike(*alike, contentWidth, alignment) : nullptr;
            if (old && c < before->layout.columnWidths.size() && before->layout.columnWidths[c] == widths[c]) {
                takeLines(cell, *old, index.basis);
            } else if (like) {
                takeLines(cell, *like, index.basis);
            } else {
                if (old && cell.backing.length() > 0) {
                    naturalLine = Text::makeLine(cell.backing); // as the first pass would have set it
                }
                layOutCellText(cell, index.basis, contentWidth, cellFont, naturalLine);
                if (alike && complete(cell)) {
                    alike->emplace_back(contentWidth, alignment, &cell);
                }
            }
            if (!cell.note.empty()) {
                layout.note = "cell geometry/provider incomplete";
            }
            allHeights = allHeights && cell.height;
            columnX += widths[c];
        }
        // The first lines of a row's cells share one baseline: a cell whose first line rises less (code,
        // a smaller font) moves down to it.
        double rowAscent = 0;
        for (const TMBCTTableCellLayout& cell : row.cells) {
            rowAscent = std::max(rowAscent, firstAscent(cell));
        }
        double tallest = 0;
        for (TMBCTTableCellLayout& cell : row.cells) {
            const double drop = firstAscent(cell) > 0 ? rowAscent - firstAscent(cell) : 0;
            if (y) {
                cell.y = *y + verticalPadding / 2 + drop;
            }
            if (cell.height) {
                tallest = std::max(tallest, drop + *cell.height);
            }
        }
        if (allHeights) {
            row.height = tallest + verticalPadding;
        }
        if (y && row.height) {
            *y += *row.height;
        } else {
            y.reset();
        }
    }
    if (y) {
        layout.height = *y;
        measureCellInk(layout);
    } else {
        layout.note = "cell intrinsic height unknown";
    }
    if (!index.matches(session)) {
        throw std::invalid_argument("table changed during private preparation");
    }
    return layout;
}

} // namespace

TMBCTTableLayout TMBLayoutCTTable(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index, std::size_t item,
                                  const Text::AttributedString& fullBacking, double width,
                                  const std::optional<Text::Font>& font, std::vector<TMBPreparedFlowAsset>* prepared,
                                  TMBBackingCheck check)
{
    return layOutTable(session, index, item, fullBacking, width, font, prepared, check, nullptr);
}

TMBCTTableLayout detail::layOutTableAfterEdit(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                              std::size_t item, const Text::AttributedString& fullBacking,
                                              double width, const std::optional<Text::Font>& font,
                                              std::vector<TMBPreparedFlowAsset>* prepared, const TableBefore& before)
{
    return layOutTable(session, index, item, fullBacking, width, font, prepared, TMBBackingCheck::provenByCaller,
                       &before);
}

bool detail::tableMovesAlike(const TMBCTTableLayout& previous, const TMBFlowItem& item,
                             const std::optional<Text::Font>& font)
{
    if (!previous.height || item.owner.kind != TMBBlockKind::table || item.rows.size() != previous.rows.size() ||
        item.rows.empty() || previous.rows.front().cells.empty()) {
        return false;
    }
    // Unsigned arithmetic wraps, so one shift moves offsets backwards as well as forwards.
    const std::uint64_t shift = item.rows.front().projected.begin - previous.rows.front().visual.begin;
    const auto shifted = [shift](TMBSlice slice) { return TMBSlice{slice.begin + shift, slice.end + shift}; };
    const std::optional<Text::Font> cellFont = cellFontOf(font);
    for (std::size_t r = 0; r < previous.rows.size(); ++r) {
        const TMBFlowRow& flowRow = item.rows[r];
        const TMBCTTableRowLayout& row = previous.rows[r];
        if (flowRow.cells.size() != row.cells.size() || flowRow.projected != shifted(row.visual)) {
            return false;
        }
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const TMBFlowCell& flowCell = flowRow.cells[c];
            const TMBCTTableCellLayout& cell = row.cells[c];
            const TMBSlice slice = cell.place.visual;
            if (!flowCell.assets.empty() || flowCell.projected != shifted(slice) ||
                flowCell.owner.alignment != cell.place.alignment) {
                return false;
            }
            // A cell's backing spans its slice: an empty slice tells an empty cell without reading the text.
            if (slice.begin == slice.end &&
                (!cellFont || !cell.height || emptyCellHeight(*cellFont) != *cell.height)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace TMB::Loftra
