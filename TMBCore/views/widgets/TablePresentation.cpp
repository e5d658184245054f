// Tab-stop columns for the pipe tables of a writing text in a Qt text document.

#include "TMBCore/views/widgets/TMBTablePresentation.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <map>
#include <vector>

namespace TMB {

using namespace Loftra;

namespace {

// Column measures in points.
constexpr double minimumColumnWidth = 96;
constexpr double columnGap = 24;
constexpr double defaultTabInterval = 120;
constexpr double rowLineSpacing = 4;
constexpr double rowSpacing = 4;
constexpr double lastRowSpacing = 12;

struct Cell {
    TMBSlice visual;
    TMBCellAlignment alignment = TMBCellAlignment::none;
};

struct Row {
    std::vector<Cell> cells;
    bool header = false;
};

// Qt marks a paragraph break inside the range with U+2029 in the returned text, and tableRows
// looks for that mark. The cast is there because a cursor takes a non-const document; nothing is
// changed through it.
QString cellText(const QTextDocument& text, TMBSlice visual)
{
    QTextCursor cursor(const_cast<QTextDocument*>(&text));
    cursor.setPosition(int(visual.begin));
    cursor.setPosition(int(visual.end), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// The rows of one table, each cell taking the next cell record of the map; nothing when they disagree.
std::optional<std::vector<Row>> tableRows(const TMBBlock& table, const std::vector<TMBVisualBlock>& records,
                                          std::size_t& next, const QTextDocument& text)
{
    // Qt counts the closing paragraph separator as a character, so the last position a cursor may
    // take is one less.
    const std::uint64_t length = std::uint64_t(text.characterCount() - 1);
    // A mismatch is noted rather than returned at once, so that the loops still step `next` over
    // the table's remaining cells. If the second of six cells disagrees, six records are consumed
    // all the same and the next table starts at its own first record.
    bool valid = true;
    std::vector<Row> rows;
    for (const TMBBlock& row : table.children) {
        Row laid{.cells = {}, .header = row.level == 1};
        for (const TMBBlock& cell : row.children) {
            if (next >= records.size()) {
                valid = false;
                continue;
            }
            const TMBVisualBlock& record = records[next++];
            const TMBSlice visual = record.visual;
            // A cell is matched to its record by source range. A range past the text is refused
            // before cellText sets a cursor on it.
            if (TMBSlice(record.source) != cell.source || visual.end > length) {
                valid = false;
                continue;
            }
            const QString shown = cellText(text, visual);
            // A tab inside a cell would use up the stop meant for the next column, and a line
            // break would split the row.
            if (std::any_of(shown.begin(), shown.end(), [](QChar unit) {
                    return unit == u'\t' || unit == u'\r' || unit == u'\n' || unit == QChar::ParagraphSeparator;
                }))
                valid = false;
            laid.cells.push_back({visual, cell.alignment});
        }
        // layOutTable indexes each row by the first row's column count, so one row of another
        // length rejects the whole table.
        if (laid.cells.empty() || (!rows.empty() && laid.cells.size() != rows.front().cells.size()))
            valid = false;
        rows.push_back(std::move(laid));
    }
    if (!valid || rows.empty())
        return std::nullopt;
    return rows;
}

// Measures the whole cell in the font of the fragment that holds its first character, or in the
// document's default font when there is none.
double measured(const QTextDocument& text, const Cell& cell)
{
    const QTextBlock block = text.findBlock(int(cell.visual.begin));
    QFont font = text.defaultFont();
    if (block.isValid()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().contains(int(cell.visual.begin))) {
                font = fragment.fragment().charFormat().font();
                break;
            }
        }
    }
    return QFontMetricsF(font).horizontalAdvance(cellText(text, cell.visual));
}

// The order matters: the header turns bold first, because that changes its width and it must be
// measured as shown. The widest cell then sets each column, and the columns give the tab stops.
// Returns the width the table takes, with a closing gap.
double layOutTable(QTextDocument& text, const std::vector<Row>& rows)
{
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const Row& row : rows) {
        if (!row.header)
            continue;
        for (const Cell& cell : row.cells) {
            QTextCursor cursor(&text);
            cursor.setPosition(int(cell.visual.begin));
            cursor.setPosition(int(cell.visual.end), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(bold);
        }
    }

    const std::size_t columns = rows.front().cells.size();
    std::vector<double> widths(columns, minimumColumnWidth);
    std::vector<std::vector<double>> cellWidths;
    for (const Row& row : rows) {
        std::vector<double>& measures = cellWidths.emplace_back();
        for (std::size_t column = 0; column < columns; ++column) {
            measures.push_back(measured(text, row.cells[column]));
            widths[column] = std::max(widths[column], measures.back());
        }
    }
    // Widths of 96, 130 and 96 give starts of 0, 120 and 274, and a returned width of 274 + 96 +
    // 24 = 394.
    std::vector<double> starts(columns, 0.0);
    for (std::size_t column = 1; column < columns; ++column)
        starts[column] = starts[column - 1] + widths[column - 1] + columnGap;
    QList<QTextOption::Tab> tabs;
    // The first column needs no stop, since the row's text begins there. For a column that starts
    // at 120 and is 130 wide, a right stop stands at 250, a centre stop at 185 and a left stop at
    // 120.
    for (std::size_t column = 1; column < columns; ++column) {
        switch (rows.front().cells[column].alignment) {
        case TMBCellAlignment::right:
            tabs.append({starts[column] + widths[column], QTextOption::RightTab});
            break;
        case TMBCellAlignment::center:
            tabs.append({starts[column] + widths[column] / 2, QTextOption::CenterTab});
            break;
        default:
            tabs.append({starts[column], QTextOption::LeftTab});
            break;
        }
    }

    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        const TMBSlice range{row.cells.front().visual.begin, row.cells.back().visual.end};
        if (range.begin == range.end)
            continue;
        // Not negative, since the column is at least as wide as each of its cells. The indent does
        // the work of a stop for the first column: with a 96 column and a 40 cell it is 56 to
        // align right and 28 to centre.
        const double spare = widths.front() - cellWidths[index].front();
        QTextBlockFormat format;
        format.setAlignment(Qt::AlignLeft);
        format.setLayoutDirection(Qt::LeftToRight);
        format.setLeftMargin(0);
        format.setRightMargin(0);
        format.setTextIndent(row.cells.front().alignment == TMBCellAlignment::right    ? spare
                             : row.cells.front().alignment == TMBCellAlignment::center ? spare / 2
                                                                                       : 0);
        format.setTabPositions(tabs);
        format.setLineHeight(rowLineSpacing, QTextBlockFormat::LineDistanceHeight);
        format.setBottomMargin(index + 1 == rows.size() ? lastRowSpacing : rowSpacing);
        QTextCursor cursor(&text);
        cursor.setPosition(int(range.begin));
        cursor.setPosition(int(range.end), QTextCursor::KeepAnchor);
        cursor.mergeBlockFormat(format);
    }
    return starts.back() + widths.back() + columnGap;
}

} // namespace

// Returns the larger of `width` and the widest table, so the caller can tell when the text needs
// more room.
double TMBApplyTablePresentation(QTextDocument& text, const TMBParseResult& parse, const TMBVisualMap& map,
                                 double width)
{
    // The cell records of all tables in map order. Each table takes its share through `next`, so
    // this order has to match the order in which the walk below meets the cells.
    std::vector<TMBVisualBlock> records;
    for (std::size_t index = 0; index < map.blocks.size(); ++index)
        if (map.blocks[index].kind == TMBBlockKind::tableCell)
            records.push_back(map.blocks[index]);

    QTextCursor editing(&text);
    editing.beginEditBlock();
    // Qt gives one line width to the whole document, where each paragraph had its own.
    text.setTextWidth(width);
    QTextOption option = text.defaultTextOption();
    option.setTabStopDistance(defaultTabInterval);
    text.setDefaultTextOption(option);

    double needed = width;
    std::size_t next = 0;
    std::vector<const TMBBlock*> pending{&parse.root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == TMBBlockKind::table) {
            // A table that disagrees with its records is not laid out and adds nothing to the
            // width. The walk does not descend into tables, as tableRows reads their rows itself.
            if (const auto rows = tableRows(*block, records, next, text))
                needed = std::max(needed, layOutTable(text, *rows));
            continue;
        }
        // Children in document order: pushed last first.
        for (std::size_t index = block->children.size(); index > 0; --index)
            pending.push_back(&block->children[index - 1]);
    }
    editing.endEditBlock();
    return needed;
}

} // namespace TMB
