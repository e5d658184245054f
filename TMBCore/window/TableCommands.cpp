// The window's table and code block commands and the bars over the page. Each command reads the
// caret from the session, refuses with one sentence in the status line when it does not apply, and
// otherwise runs one session operation as one verified, undoable edit; a table command then puts
// the caret into the cell it produced.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QSplitter>

#include <stdexcept>

namespace TMB {
namespace {

const QString useFormulaSentence = QStringLiteral("Use Formula to edit this equation.");

// The bars stand side by side at the top of the page, this far below its edge.
constexpr int barMargin = 8;

} // namespace

void TMBWritingWindow::performTableCommand(const QString& command)
{
    if (!commitPendingText())
        return;
    const std::optional<TMBCaretTableCell> cell = TMBFindCaretTableCell(*session_);
    if (!cell)
        return reportDocumentStatus(QStringLiteral("Place the cursor in a table cell."));
    const TMBTableCommandPlan plan = TMBPlanTableCommand(command, *cell);
    if (!plan.refusal.isEmpty())
        return reportDocumentStatus(plan.refusal);
    const Loftra::TMBTableView view{.table = cell->table, .slice = cell->slice, .revision = session_->buffer.revision};
    const bool edited = performWritingEdit([&plan, view](Loftra::TMBLoftraSession& session) {
        if (!plan.operation(session, view))
            throw std::invalid_argument("The table changed; try again.");
    });
    if (edited)
        selectTableCell(cell->table, plan.row, plan.column);
}

void TMBWritingWindow::insertTable()
{
    if (!commitPendingText())
        return;
    const Loftra::TMBSelectionSet selection = session_->visualSelectionSet();
    if (TMBSelectionCutsFormula(*session_, selection))
        return reportDocumentStatus(useFormulaSentence);
    const auto paste = [selection](Loftra::TMBLoftraSession& session) {
        session.pasteVisualFragment(selection, TMBNewTableMarkdown);
    };
    try {
        // A dry run on a copy finds the table the paste will make before the document changes.
        Loftra::TMBLoftraSession scratch(*session_);
        paste(scratch);
        const TMBInsertedTable inserted = TMBFindInsertedTable(*session_, scratch);
        if (!inserted.table)
            return reportDocumentStatus(inserted.refusal);
        if (performWritingEdit(paste))
            selectTableCell(*inserted.table, 0, 0);
    } catch (const std::exception& refusal) {
        refreshFromSession();
        reportDocumentStatus(QString::fromUtf8(refusal.what()));
    }
}

void TMBWritingWindow::insertCodeBlock()
{
    if (!commitPendingText())
        return;
    if (sourcePaneHasFocus())
        return reportDocumentStatus(
            QStringLiteral("Place the cursor or select text in the visual editor to insert a code block."));
    const Loftra::TMBSelectionSet selection = session_->visualSelectionSet();
    if (TMBSelectionCutsFormula(*session_, selection))
        return reportDocumentStatus(useFormulaSentence);
    performWritingEdit([selection](Loftra::TMBLoftraSession& session) {
        if (!session.insertCodeBlock(selection))
            throw std::invalid_argument("Place the cursor in a writing block to insert code.");
    });
    page_->widget()->setFocus();
}

void TMBWritingWindow::selectTableCell(std::size_t table, std::size_t row, std::size_t column)
{
    if (const std::optional<std::uint64_t> caret = TMBTableCellCaret(*session_, table, row, column))
        selectWritingCaret(*caret);
    page_->widget()->setFocus();
}

void TMBWritingWindow::selectWritingCaret(std::uint64_t offset)
{
    if (TMBWritingInputView* page = writingInputView())
        page->selectVisualSet(Loftra::TMBPlainSelectionSet({.anchor = offset, .caret = offset}));
}

void TMBWritingWindow::updateContextBars(bool mayOffer)
{
    if (!tableBar_ || !formulaBar_ || !page_)
        return;
    const bool pageReady = mayOffer && !showsFolderPage_ && !page_->hasMarkedText();
    const bool selected = !session_->visualSelectionSet().spans.empty();
    const bool inTable = pageReady && !selected && TMBFindCaretTableCell(*session_);
    const bool inFormula = pageReady && !selected && !inTable && TMBCaretInFormula(*session_);
    int x = split_->x() + barMargin;
    const int y = split_->y() + barMargin;
    for (const auto& [bar, shown] : {std::pair{tableBar_, inTable}, std::pair{formulaBar_, inFormula}}) {
        if (!shown) {
            bar->hide();
            continue;
        }
        bar->adjustSize();
        bar->move(x, y);
        bar->show();
        bar->raise();
        x += bar->width() + barMargin;
    }
}

} // namespace TMB
