// The window's Formula command: the editor opened on the one formula under the caret or selection, a
// new block formula inserted where there is none, and the edited body applied as one engine edit of
// the page (one verified revision, one undo step).

#include "TMBCore/layout/TMBWritingTypography.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBFormulaCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <algorithm>
#include <stdexcept>

namespace TMB {

// Carries one formula from the page to an editor and back. editFormula commits pending text and
// looks for a formula at the selection, then either opens the inspector on it or goes through
// insertFormulaBlock, which comes back to editFormula once a block exists. The inspector holds a
// binding to the revision and selections it was opened on, and formulaInspectorApplyBody hands
// that binding to the session with the new body. formulaInspector_ is the shared state: while it
// is set no second editor opens, and apply and close calls from another inspector are turned away.
TMBFormulaInspector* TMBWritingWindow::formulaInspector() const
{
    return formulaInspector_.data();
}

void TMBWritingWindow::editFormula()
{
    // Pending text goes in first because it can change the revision and selection that the binding
    // captures later.
    if (!commitPendingText() || formulaInspector_)
        return;
    const bool sourceMode = sourcePaneHasFocus();
    const TMBSelectedFormula selected = TMBFindSelectedFormula(*session_, sourceMode);
    if (selected.matches == 1)
        return openFormulaInspector(*selected.asset);
    // Insertion needs no match, focus outside the source pane and no selected spans. Two or more
    // matches fall through to the message, since one editor holds one formula.
    if (selected.matches == 0 && !sourceMode && session_->visualSelectionSet().spans.empty())
        return insertFormulaBlock();
    reportDocumentStatus(QStringLiteral("Select one equation, then choose Formula."));
}

void TMBWritingWindow::openFormulaInspector(const Loftra::TMBFormulaAsset& asset)
{
    // Records the formula with the revision and both selections as they are now; applying the body
    // later passes these same values back to the session.
    const Loftra::TMBFormulaSelectionBinding binding(asset, session_->buffer.revision, session_->buffer.selection,
                                                     session_->visualSelectionSet());
    // The formula is edited at the size the page shows it (a formula in a heading at the heading's).
    Text::Font font = Loftra::TMBWritingBodyFont(session_->mode);
    for (const Loftra::TMBVisualRun& run : session_->visualMap()->runs) {
        // The first run lying wholly inside the formula's source sets the font. For a formula at
        // 10 to 20, a run at 12 to 18 counts and one at 8 to 12 does not; with no such run the
        // body font stays.
        if (run.source.begin >= asset.source.begin && run.source.end <= asset.source.end) {
            font = Loftra::TMBWritingFont(font, run.faces, run.level);
            break;
        }
    }
    const auto kind = asset.kind == Loftra::TMBFormulaTokenKind::mathBlock ? TMBFormulaOwnerKind::blockFormula
                                                                           : TMBFormulaOwnerKind::inlineFormula;
    auto* inspector = new TMBFormulaInspector(
        QString::fromStdU16String(asset.body),
        {.location = asset.source.begin, .length = asset.source.end - asset.source.begin}, kind,
        session_->buffer.revision, binding, std::move(font), this);
    // Stored before the delegate is set, because the delegate methods compare their caller with
    // this pointer.
    formulaInspector_ = inspector;
    inspector->setEditingDelegate(this, this);
    formulaBar_->hide();
    inspector->showAt(popupOrigin(inspector->size()));
}

void TMBWritingWindow::insertFormulaBlock()
{
    // A copy, not a view: the edit can replace the buffer, and the old text is still needed for
    // the comparison.
    const std::u16string before(session_->buffer.text->view());
    const Loftra::TMBSelectionSet selection = session_->visualSelectionSet();
    const bool inserted = performWritingEdit([selection](Loftra::TMBLoftraSession& session) {
        session.pasteVisualFragment(selection, TMBNewFormulaMarkdown);
    });
    if (!inserted)
        return;
    // The new formula is the first math block that ends after the first changed unit.
    const std::u16string_view after = session_->buffer.text->view();
    // Both ends are given, so the comparison stops at the shorter text. If the old text is "ab"
    // and the new one begins "ab" and goes on, the result is 2.
    const std::size_t changed =
        std::size_t(std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
    for (const Loftra::TMBVisualBlock& block : session_->visualMap()->blocks) {
        if (block.kind == Loftra::TMBBlockKind::mathBlock && block.source.end > changed) {
            // The caret moves first because editFormula works from the selection.
            selectWritingCaret(block.visual.begin);
            return editFormula();
        }
    }
    reportDocumentStatus(QStringLiteral("Place the cursor on an empty line to insert a formula."));
}

bool TMBWritingWindow::formulaInspectorApplyBody(TMBFormulaInspector& inspector, const QString& body, QString* error)
{
    const auto refuse = [error](const QString& sentence) {
        if (error)
            *error = sentence;
        return false;
    };
    if (&inspector != formulaInspector_)
        return refuse(QStringLiteral("The formula editor is no longer attached to this document."));
    if (!commitPendingText())
        return refuse(QStringLiteral("Finish the pending text edit before applying this formula."));
    const Loftra::TMBFormulaSelectionBinding binding = inspector.selectionBinding();
    try {
        // The edit signals refusal by throwing, which the handler turns into the sentence for the
        // inspector.
        page_->performEngineEdit([binding, text = body.toStdU16String()](Loftra::TMBLoftraSession& session) {
            session.replaceFormulaBody(binding.revision(), *binding.formulaOwner(), *binding.sourceSelection(),
                                       *binding.visualSelection(), text);
        });
    } catch (const std::exception& refusal) {
        return refuse(QString::fromUtf8(refusal.what()));
    }
    return true;
}

void TMBWritingWindow::formulaInspectorDidClose(TMBFormulaInspector& inspector)
{
    if (&inspector != formulaInspector_)
        return;
    formulaInspector_.clear();
    // Deletion waits for the event loop, as the inspector may still be inside the call that led
    // here.
    inspector.deleteLater();
    if (page_)
        page_->widget()->setFocus();
    updateContextTools();
}

void TMBWritingWindow::dropFormulaInspector()
{
    TMBFormulaInspector* inspector = formulaInspector_.data();
    formulaInspector_.clear();
    if (!inspector)
        return;
    // The delegate is detached before cancel, so closing cannot call back into this window.
    inspector->setEditingDelegate(nullptr, nullptr);
    inspector->cancel();
    inspector->deleteLater();
}

} // namespace TMB
