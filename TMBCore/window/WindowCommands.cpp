// The commands the writing window answers, in one table: each command's name, when it may run and
// what it does. The window answers a command exactly when the table holds it; what the table leaves
// out travels on to the shown document and the application.

#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>
#include <QMenu>
#include <QUndoStack>

namespace TMB {

// Ties a command name to a test and an action, and carries a request from its name to the window's
// method. respondsToAction looks the name up, validateAction asks the test, and performAction runs
// the action without asking the test again. The last two look the name up with at(), which throws
// std::out_of_range for a name the table lacks, so respondsToAction has to be asked first. The
// table belongs to no single window: both functions receive the window as an argument. Beside this
// route, updateCommandChecks carries state back to the check marks of the actions.
struct TMBWritingWindow::CommandHandler {
    // Empty: the command may always run.
    std::function<bool(const TMBWritingWindow&, const TMBActionRequest&)> enabled;
    // Must be filled in for each entry: performAction calls it without a test, and an empty
    // std::function throws std::bad_function_call.
    std::function<void(TMBWritingWindow&, const TMBActionRequest&)> perform;
};

const std::map<QString, TMBWritingWindow::CommandHandler>& TMBWritingWindow::commandHandlers()
{
    using Window = TMBWritingWindow;
    using Request = TMBActionRequest;
    // Built on the first call and then shared by the windows of the process, so a handler must not
    // capture a window or anything else that can die before the program ends.
    static const std::map<QString, CommandHandler> handlers = [] {
        std::map<QString, CommandHandler> table;
        // emplace keeps the entry that is already there, so adding a name a second time changes
        // nothing and reports nothing.
        const auto add = [&table](QLatin1StringView command, CommandHandler handler) {
            table.emplace(QString(command), std::move(handler));
        };
        // The shared test for commands that work on the writing page; the lambda captures nothing,
        // so each entry simply holds its own copy.
        const auto onPage = [](const Window& window, const Request&) { return window.pageCommandsEnabled(); };

        // The stack pointer is tested before it is used, so a window without an undo stack answers
        // that undo is disabled.
        add(Command::undo, {[](const Window& w, const Request&) { return w.undoStack_ && w.undoStack_->canUndo(); },
                            [](Window& w, const Request&) { w.undo(); }});
        add(Command::redo, {[](const Window& w, const Request&) { return w.undoStack_ && w.undoStack_->canRedo(); },
                            [](Window& w, const Request&) { w.redo(); }});
        // The empty first braces leave the test unset, which validateAction takes as allowed.
        add(Command::performClose, {{}, [](Window& w, const Request&) { w.close(); }});
        add(Command::performMiniaturize, {{}, [](Window& w, const Request&) { w.showMinimized(); }});
        add(Command::performZoom,
            {{}, [](Window& w, const Request&) { w.isMaximized() ? w.showNormal() : w.showMaximized(); }});
        add(Command::toggleFullScreen,
            {{}, [](Window& w, const Request&) { w.isFullScreen() ? w.showNormal() : w.showFullScreen(); }});
        add(Command::arrangeInFront, {{}, [](Window& w, const Request&) { w.bringAllToFront(); }});
        add(Command::toggleTools, {{}, [](Window& w, const Request&) { w.toggleTools(); }});
        add(Command::toggleSource, {{}, [](Window& w, const Request&) { w.setSourcePaneShown(!w.sourcePaneShown()); }});
        add(Command::toggleFocus, {{}, [](Window& w, const Request&) { w.toggleFocus(); }});
        add(Command::toggleCards, {{}, [](Window& w, const Request&) { w.toggleCards(); }});
        add(Command::toggleFocusDimming, {{}, [](Window& w, const Request&) { w.toggleFocusDimming(); }});
        add(Command::toggleTypewriterScrolling, {{}, [](Window& w, const Request&) { w.toggleTypewriterScrolling(); }});
        // The tag of the request chooses the layout, so one command name serves several menu
        // entries.
        add(Command::applyPaneLayout, {{}, [](Window& w, const Request& request) { w.applyPaneLayout(request.tag); }});
        add(Command::showOutline, {{}, [](Window& w, const Request&) { w.showOutline(); }});
        add(Command::showFiles, {[](const Window& w, const Request&) { return w.filesSidebar() != nullptr; },
                                 [](Window& w, const Request&) { w.showFiles(); }});
        add(Command::showAssistant,
            {{}, [](Window& w, const Request&) { w.toggleInspectorTab(inspectorAssistantTab); }});
        add(Command::revealAssistant, {{}, [](Window& w, const Request&) { w.revealAssistant(); }});
        add(Command::navigateBack, {[](const Window& w, const Request&) { return !w.backStack_.empty(); },
                                    [](Window& w, const Request&) { w.navigateBack(); }});
        add(Command::showSourceChanges,
            {[](const Window& w, const Request&) { return w.shownWritingDocument() != nullptr; },
             [](Window& w, const Request&) { w.showSourceChanges(); }});
        // versionsPane() is null while the placeholder stands in the inspector, so this command
        // stays disabled until installVersionsPane has put a real pane there.
        add(Command::showVersionTimeline, {[](const Window& w, const Request&) { return w.versionsPane() != nullptr; },
                                           [](Window& w, const Request&) { w.showVersionsInspector(); }});

        // The whole request is passed on because the name alone does not settle the edit:
        // changeBlockStyle arrives with tag 0 for a paragraph and, for example, tag 2 for Heading
        // 2.
        for (const QLatin1StringView editing :
             {Command::makeBold, Command::toggleBoldface, Command::makeItalic, Command::toggleItalics,
              Command::makeCode, Command::changeBlockStyle, Command::changeBlockContainer, Command::toggleCurrentTask,
              Command::moveBlockUp, Command::moveBlockDown})
            add(editing, {onPage, [](Window& w, const Request& request) { w.performEditingCommand(request); }});
        // Here the name says everything, so the action string is passed without the tag.
        for (const QLatin1StringView tableCommand :
             {Command::insertTableRowAbove, Command::insertTableRowBelow, Command::insertTableColumnLeft,
              Command::insertTableColumnRight, Command::deleteTableRow, Command::deleteTableColumn,
              Command::moveTableRowUp, Command::moveTableRowDown, Command::moveTableColumnLeft,
              Command::moveTableColumnRight})
            add(tableCommand,
                {onPage, [](Window& w, const Request& request) { w.performTableCommand(request.action); }});
        add(Command::insertTable, {onPage, [](Window& w, const Request&) { w.insertTable(); }});
        add(Command::insertCodeBlock, {onPage, [](Window& w, const Request&) { w.insertCodeBlock(); }});
        add(Command::showTable, {onPage, [](Window& w, const Request&) { w.showTableWorkspace(); }});
        add(Command::editFormula, {onPage, [](Window& w, const Request&) { w.editFormula(); }});

        add(Command::showWritingFind, {onPage, [](Window& w, const Request&) { w.showFind(); }});
        add(Command::findWritingNext, {onPage, [](Window& w, const Request&) { w.findWritingText(false); }});
        // The flag is the search direction: true looks backwards, false in the entry above looks
        // forwards.
        add(Command::findWritingPrevious, {onPage, [](Window& w, const Request&) { w.findWritingText(true); }});
        add(Command::searchDocument, {onPage, [](Window& w, const Request&) { w.searchDocument(); }});
        add(Command::openLinkAtCaret, {onPage, [](Window& w, const Request&) { w.openLinkAtCaret(); }});
        return table;
    }();
    return handlers;
}

bool TMBWritingWindow::respondsToAction(const QString& action) const
{
    return commandHandlers().count(action) != 0;
}

bool TMBWritingWindow::validateAction(const TMBActionRequest& request) const
{
    // Binding a reference is fine, since the entries live in a static map that is not changed
    // after it is built.
    const CommandHandler& handler = commandHandlers().at(request.action);
    return !handler.enabled || handler.enabled(*this, request);
}

void TMBWritingWindow::performAction(const TMBActionRequest& request)
{
    commandHandlers().at(request.action).perform(*this, request);
}

void TMBWritingWindow::updateCommandChecks()
{
    // The list holds guarded pointers, so an action deleted together with its menu or button reads
    // as null here and is skipped.
    for (const QPointer<QAction>& action : commandActions_.actions()) {
        if (!action)
            continue;
        // The object name of the action serves as the command name. No value means the command has
        // no on or off state, and its action is left as it was, checkable or not.
        if (const std::optional<bool> checked = commandCheckState(action->objectName())) {
            // Comes before setChecked, because an action that is not checkable shows no check.
            // setChecked emits toggled but not triggered.
            action->setCheckable(true);
            action->setChecked(*checked);
        }
    }
}

void TMBWritingWindow::bringAllToFront()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<TMBWritingWindow*>(widget); window && window->isVisible())
            window->raise();
    }
    // The loop may have raised other windows above this one, so it is raised again last and ends
    // on top before it takes the focus.
    raise();
    activateWindow();
}

} // namespace TMB
