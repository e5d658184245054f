// The writing window's editing commands: text faces, paragraph and heading styles, lists and quotes,
// task boxes, and moving sections or blocks. Each reads the selection from the session, refuses with
// one sentence in the status line when it does not apply, and otherwise runs one session operation as
// one verified, undoable edit; afterwards the style controls follow the block at the caret.

#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QMenu>
#include <QToolButton>

#include <set>

namespace TMB {
namespace {

constexpr int firstContainerTag = 10;
constexpr int lastContainerTag = 14;

std::optional<Loftra::TMBInlineKind> faceOf(const QString& action)
{
    if (action == QLatin1String("makeBold:") || action == QLatin1String("toggleBoldface:"))
        return Loftra::TMBInlineKind::strong;
    if (action == QLatin1String("makeItalic:") || action == QLatin1String("toggleItalics:"))
        return Loftra::TMBInlineKind::emphasis;
    if (action == QLatin1String("makeCode:"))
        return Loftra::TMBInlineKind::codeSpan;
    return std::nullopt;
}

} // namespace

const std::set<QString>& TMBWritingWindow::editingCommandActions()
{
    static const std::set<QString> actions = {
        QStringLiteral("makeBold:"),
        QStringLiteral("toggleBoldface:"),
        QStringLiteral("makeItalic:"),
        QStringLiteral("toggleItalics:"),
        QStringLiteral("makeCode:"),
        QStringLiteral("changeBlockStyle:"),
        QStringLiteral("changeBlockContainer:"),
        QStringLiteral("toggleCurrentTask:"),
        QStringLiteral("moveBlockUp:"),
        QStringLiteral("moveBlockDown:"),
    };
    return actions;
}

bool TMBWritingWindow::sourcePaneHasFocus() const
{
    const QWidget* focus = focusWidget();
    return sourcePaneShown() && focus && (focus == sourceView_ || sourceView_->isAncestorOf(focus));
}

bool TMBWritingWindow::validateEditingCommand(const TMBActionRequest&) const
{
    return !showsFolderPage_;
}

void TMBWritingWindow::performEditingCommand(const TMBActionRequest& request)
{
    const QString& action = request.action;
    Loftra::TMBLoftraSession& session = *session_;
    if (const std::optional<Loftra::TMBInlineKind> face = faceOf(action)) {
        if (sourcePaneHasFocus())
            return reportDocumentStatus(QStringLiteral("Select visual text to apply formatting."));
        if (session.visualSelectionSet().spans.empty())
            return reportDocumentStatus(QStringLiteral("Select text to apply formatting."));
        performWritingEdit(TMBTextFaceEdit(*face));
    } else if (action == QLatin1String("changeBlockStyle:")) {
        if (sourcePaneHasFocus())
            return reportDocumentStatus(QStringLiteral("Use the visual editor to change a block style."));
        const int level = request.tag;
        performWritingEdit(
            [level](Loftra::TMBLoftraSession& edited) { edited.setBlockStyle(edited.visualSelectionSet(), level); });
    } else if (action == QLatin1String("changeBlockContainer:")) {
        if (request.tag >= firstContainerTag && request.tag <= lastContainerTag && !sourcePaneHasFocus()) {
            const auto container = static_cast<Loftra::TMBBlockContainer>(request.tag - firstContainerTag);
            performWritingEdit([container](Loftra::TMBLoftraSession& edited) {
                edited.setBlockContainer(edited.visualSelectionSet(), container);
            });
        }
        updateBlockStyleControls();
        return;
    } else if (action == QLatin1String("toggleCurrentTask:")) {
        if (!canToggleVisualTask())
            return;
        const std::optional<TMBTaskAtCaret> task = TMBFindTaskAtCaret(session);
        if (!task)
            return reportDocumentStatus(QStringLiteral("Place the cursor in a task to change its checkbox."));
        return setTaskChecked(task->item, !task->checked);
    } else if (action == QLatin1String("moveBlockUp:") || action == QLatin1String("moveBlockDown:")) {
        if (!commitPendingText())
            return;
        const TMBMoveDecision move = TMBDecideMove(
            session, action == QLatin1String("moveBlockUp:") ? TMBMoveDirection::up : TMBMoveDirection::down);
        switch (move.kind) {
        case TMBMoveDecision::Kind::nothing:
            return;
        case TMBMoveDecision::Kind::refuse:
            return reportDocumentStatus(move.sentence);
        case TMBMoveDecision::Kind::moveSection: {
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
        if (name == QLatin1String("Block style") || name == QLatin1String("Pro block style")) {
            if (button->text() != state.title())
                button->setText(state.title());
            if (QMenu* menu = button->menu())
                for (QAction* item : menu->actions()) {
                    if (item->isSeparator())
                        continue;
                    const int tag = item->data().toInt();
                    item->setCheckable(true);
                    item->setChecked(tag >= firstContainerTag ? state.containerOn(tag) : tag == state.style);
                }
        } else if (button->isCheckable() && button->property("tag").isValid() && button->parentWidget() == proBar_) {
            button->setChecked(state.containerOn(button->property("tag").toInt()));
        }
    }
}

} // namespace TMB
