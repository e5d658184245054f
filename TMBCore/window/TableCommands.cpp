// The window's table and code block commands and the bars over the page. Each command reads the
// caret from the session, refuses with one sentence in the status line when it does not apply, and
// otherwise runs one session operation as one verified, undoable edit; a table command then puts
// the caret into the cell it produced.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"
#include "TMBCore/window/TMBContextBarPlacement.h"
#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBFormulaCommands.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QSplitter>

#include <stdexcept>

namespace TMB {
namespace {

const QString useFormulaSentence = QStringLiteral("Use Formula to edit this equation.");

// The format palette stands at the top of the page, this far inside its corner.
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
        const TMBInsertedTable inserted = TMBFindInsertedTable(scratch);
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
    // The table and formula bars follow the caret's table or formula on the page as it is shown now.
    TMBWritingSurface* surface = page_->surface();
    const auto& presentation = surface->presentation();
    const bool pageShown = pageReady && !selected && presentation && surface->isPresentationCurrent();
    QWidget* host = page_->widget();
    const QRect visible(host->mapTo(editorColumn_, QPoint(0, 0)), host->size());
    const auto fromFlow = [&](const Loftra::TMBFlowRect& rect) {
        const QRect local = surface->widgetRect(rect).toAlignedRect();
        return QRect(surface->mapTo(editorColumn_, local.topLeft()), local.size());
    };
    const auto place = [](QWidget* bar, std::optional<QRect> frame) {
        if (!frame) {
            bar->hide();
            return;
        }
        if (bar->geometry() != *frame)
            bar->setGeometry(*frame);
        bar->show();
        bar->raise();
    };
    std::optional<QRect> tableFrame;
    if (pageShown && tableSurface_.isNull()) {
        if (const std::optional<Loftra::TMBSlice> slice = TMBCaretTableSlice(*session_)) {
            if (const std::optional<Loftra::TMBFlowRect> table = TMBPlacedTableRect(*presentation, *slice))
                tableFrame = TMBTableBarFrame(visible, fromFlow(*table), tableBar_->sizeHint());
        }
    }
    place(tableBar_, tableFrame);
    std::optional<QRect> formulaFrame;
    if (pageShown && !tableFrame && formulaInspector_.isNull() && presentation->caret && TMBCaretFormulaExtent(*session_)) {
        Loftra::TMBFlowRect caret = *presentation->caret;
        caret.width = 1;
        formulaFrame = TMBFormulaBarFrame(visible, fromFlow(caret), formulaBar_->sizeHint());
    }
    place(formulaBar_, formulaFrame);
}

} // namespace TMB
