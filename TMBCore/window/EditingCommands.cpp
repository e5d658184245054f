// The writing window's editing commands: text faces, paragraph and heading styles, lists and quotes,
// task boxes, and moving sections or blocks. Each reads the selection from the session, refuses with
// one sentence in the status line when it does not apply, and otherwise runs one session operation as
// one verified, undoable edit; afterwards the style controls follow the block at the caret.

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QMenu>
#include <QToolButton>


namespace TMB {
namespace {

// Carries an editing command from its action name to one session edit and then keeps the style
// controls in step. The action is first tried as a text face, then as a block style, container,
// task or move command; each branch checks its own conditions before it hands a change to
// performWritingEdit or setTaskChecked. Targets for tasks and moves come from the rule functions,
// which read the session as it stands. The controls are set from the block at the caret, not from
// the command that was asked for.
std::optional<Loftra::TMBInlineKind> faceOf(const QString& action)
{
    if (action == Command::makeBold || action == Command::toggleBoldface)
        return Loftra::TMBInlineKind::strong;
    if (action == Command::makeItalic || action == Command::toggleItalics)
        return Loftra::TMBInlineKind::emphasis;
    if (action == Command::makeCode)
        return Loftra::TMBInlineKind::codeSpan;
    return std::nullopt;
}

} // namespace

bool TMBWritingWindow::sourcePaneHasFocus() const
{
    // Focus may sit on a child of the source view, hence the ancestor test. QWidget::focusWidget
    // also answers while the window is not the active one.
    const QWidget* focus = focusWidget();
    return sourcePaneShown() && focus && (focus == sourceView_ || sourceView_->isAncestorOf(focus));
}

void TMBWritingWindow::performEditingCommand(const TMBActionRequest& request)
{
    const QString& action = request.action;
    Loftra::TMBLoftraSession& session = *session_;
    if (const std::optional<Loftra::TMBInlineKind> face = faceOf(action)) {
        if (sourcePaneHasFocus())
            return reportDocumentStatus(QStringLiteral("Select visual text to apply formatting."));
        // Without spans there is just a caret, and a face needs a range to apply to.
        if (session.visualSelectionSet().spans.empty())
            return reportDocumentStatus(QStringLiteral("Select text to apply formatting."));
        performWritingEdit(TMBTextFaceEdit(*face));
    } else if (action == Command::changeBlockStyle) {
        if (sourcePaneHasFocus())
            return reportDocumentStatus(QStringLiteral("Use the visual editor to change a block style."));
        const int level = request.tag;
        performWritingEdit(
            [level](Loftra::TMBLoftraSession& edited) { edited.setBlockStyle(edited.visualSelectionSet(), level); });
    } else if (action == Command::changeBlockContainer) {
        const std::optional<Loftra::TMBBlockContainer> container = TMBContainerOfTag(request.tag);
        if (container && !sourcePaneHasFocus()) {
            performWritingEdit([container](Loftra::TMBLoftraSession& edited) {
                edited.setBlockContainer(edited.visualSelectionSet(), *container);
            });
        }
        // Runs even when no edit was made: a checkable button flips itself when clicked, so it has
        // to be set back to what the caret's block really is.
        updateBlockStyleControls();
        return;
    } else if (action == Command::toggleCurrentTask) {
        if (!canToggleVisualTask())
            return;
        const std::optional<TMBTaskAtCaret> task = TMBFindTaskAtCaret(session);
        if (!task)
            return reportDocumentStatus(QStringLiteral("Place the cursor in a task to change its checkbox."));
        return setTaskChecked(task->item, !task->checked);
    } else if (action == Command::moveBlockUp || action == Command::moveBlockDown) {
        // Must come before the decision, whose offsets and block indexes are taken from the
        // session's text; input committed later could shift them.
        if (!commitPendingText())
            return;
        const TMBMoveDecision move = TMBDecideMove(
            session, action == Command::moveBlockUp ? TMBMoveDirection::up : TMBMoveDirection::down);
        switch (move.kind) {
        case TMBMoveDecision::Kind::nothing:
            return;
        case TMBMoveDecision::Kind::refuse:
            return reportDocumentStatus(move.sentence);
        case TMBMoveDecision::Kind::moveSection: {
            // Sent along with the section and target so that the offsets stay tied to the text
            // they were worked out on.
            const std::uint64_t revision = session.buffer.revision;
            performWritingEdit([move, revision](Loftra::TMBLoftraSession& edited) {
                edited.moveSection(move.section, revision, move.target);
            });
            break;
        }
        case TMBMoveDecision::Kind::moveBlock:
            performWritingEdit(
                [move](Loftra::TMBLoftraSession& edited) { edited.moveBlock(move.block, move.insertAt); });
            break;
        }
    }
    // Refusals and the container and task branches return earlier and leave the focus alone; the
    // other commands give it back to the page, so that typing can go on.
    if (page_)
        page_->widget()->setFocus();
}

void TMBWritingWindow::updateBlockStyleControls()
{
    if (!session_ || !proBar_)
        return;
    const TMBBlockStyleState state = TMBBlockStyleAtCaret(*session_);
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QString name = button->accessibleName();
        // The buttons are found by accessible name, so renaming one where it is made stops its
        // updates. The text is set just when it differs, which spares needless layout work.
        if ((name == QLatin1String("Block style") || name == QLatin1String("Pro block style")) &&
            button->text() != state.title())
            button->setText(state.title());
    }
    // The style menus' items and the Pro bar's container buttons show the block at the caret.
    for (QAction* item : findChildren<QAction*>()) {
        if (!item->isCheckable())
            continue;
        // Style items hold their level as data: at a level 2 heading the item with 2 is checked
        // and the others are cleared. Items without data read as 0, which is no container tag.
        // QAction::setChecked does not emit triggered, so showing the state does not run a command
        // wired to that signal.
        if (item->objectName() == Command::changeBlockStyle)
            item->setChecked(item->data().toInt() == state.style);
        else if (const auto container = TMBContainerOfTag(item->data().toInt());
                 container && item->objectName() == Command::changeBlockContainer)
            item->setChecked(state.containerOn(*container));
    }
}

} // namespace TMB
