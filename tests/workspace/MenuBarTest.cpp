// The menu bar against its tables: titles, keys on Linux, tags and targets, and validation through
// the responder chain.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBMenuBar.h"
#include "TMBCore/workspace/TMBMenuTable.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Finds an item by its path of titles ("Format", "Paragraph Style", "Heading 3").
QAction* itemAt(QMenuBar* bar, const QStringList& path)
{
    QList<QAction*> actions = bar->actions();
    QAction* found = nullptr;
    for (const QString& title : path) {
        found = nullptr;
        for (QAction* action : actions) {
            if (action->text() == title) {
                found = action;
                break;
            }
        }
        if (!found)
            return nullptr;
        if (found->menu())
            actions = found->menu()->actions();
    }
    return found;
}

TEST(MenuTable, ItemsHaveTheirTitlesKeysTagsAndTargets)
{
    struct Case {
        QStringList path;
        const char* action;
        QKeySequence keys;
        int tag;
        bool controller;
    };
    const Case cases[] = {
        {{"Tambrel", "About Tambrel"}, "orderFrontStandardAboutPanel:", {}, 0, false},
        {{"Tambrel", "Settings…"}, "showSettings:", QKeySequence(Qt::CTRL | Qt::Key_Comma), 0, true},
        {{"Tambrel", "Quit Tambrel"}, "terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q), 0, false},
        {{"File", "New Document"}, "newDocument:", QKeySequence(Qt::CTRL | Qt::Key_N), 0, true},
        {{"File", "New Folder Project…"}, "newProject:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), 0, true},
        {{"File", "Open Folder…"}, "openProject:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O), 0, true},
        {{"File", "Open Recent", "Clear Menu"}, "clearRecentDocuments:", {}, 0, true},
        {{"File", "Close"}, "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W), 0, false},
        {{"File", "Save"}, "saveDocument:", QKeySequence(Qt::CTRL | Qt::Key_S), 0, false},
        {{"File", "Save All"}, "saveAllDocuments:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), 0, false},
        {{"File", "Save As…"}, "saveDocumentAs:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), 0, false},
        {{"File", "Revert to Saved"}, "revertDocumentToSaved:", {}, 0, false},
        {{"File", "Versions", "Start Separate History for This Copy"}, "startSeparateHistory:", {}, 0, false},
        {{"File", "Library", "Local Documents…"}, "showLocalDocuments:", {}, 0, true},
        {{"File", "Publish", "Publish Document…"},
         "publishDocument:",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
         0,
         false},
        {{"File", "Print…"}, "printDocument:", QKeySequence(Qt::CTRL | Qt::Key_P), 0, false},
        {{"Edit", "Undo"}, "undo:", QKeySequence(Qt::CTRL | Qt::Key_Z), 0, false},
        {{"Edit", "Redo"}, "redo:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), 0, false},
        {{"Edit", "Paste as Plain Text"},
         "pasteAsPlainText:",
         QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V),
         0,
         false},
        {{"Edit", "Find", "Find in Folder…"}, "findInFolder:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), 0, true},
        {{"Format", "Inline Code"}, "makeCode:", QKeySequence(Qt::CTRL | Qt::Key_E), 0, false},
        {{"Format", "Paragraph Style", "Body Text"},
         "changeBlockStyle:",
         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0),
         0,
         false},
        {{"Format", "Paragraph Style", "Heading 3"},
         "changeBlockStyle:",
         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3),
         3,
         false},
        {{"Format", "Lists and Quotes", "Task List"}, "changeBlockContainer:", {}, 14, false},
        {{"Format", "Toggle Task"},
         "toggleCurrentTask:",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
         0,
         false},
        {{"Format", "Open Link"}, "openLinkAtCaret:", QKeySequence(Qt::CTRL | Qt::Key_Return), 0, false},
        {{"Format", "Insert", "Code Block"},
         "insertCodeBlock:",
         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
         0,
         false},
        {{"Format", "Table", "Open in Table Workspace…"}, "showTable:", {}, 0, false},
        {{"Format", "Move Section Up"}, "moveBlockUp:", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Up), 0, false},
        {{"Format", "Move Section Down"}, "moveBlockDown:", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Down), 0, false},
        {{"View", "Editor and Outline"}, "applyPaneLayout:", QKeySequence(Qt::CTRL | Qt::Key_2), 2, false},
        {{"View", "Files"}, "showFiles:", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S), 0, false},
        {{"View", "Markdown Source"}, "toggleSource:", QKeySequence(Qt::CTRL | Qt::Key_Slash), 0, false},
        {{"View", "Focus Options", "Typewriter Scrolling"}, "toggleTypewriterScrolling:", {}, 0, false},
        {{"View", "Back"}, "navigateBack:", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), 0, false},
        {{"View", "Enter Full Screen"}, "toggleFullScreen:", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F), 0, false},
        {{"Window", "Minimize"}, "performMiniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M), 0, false},
        {{"Window", "Bring All to Front"}, "arrangeInFront:", {}, 0, false},
        {{"Help", "Tambrel Guide"}, "showTambrelGuide:", QKeySequence(Qt::CTRL | Qt::Key_Question), 0, false},
    };
    Testing::Workspace workspace;
    Loftra::TMBLoftraSession session(u"");
    TMBWritingWindow window(session);
    QMenuBar* bar = TMBInstallMenu(&window, workspace.controller);
    QStringList tops;
    for (QAction* top : bar->actions())
        tops.append(top->text());
    EXPECT_EQ(tops, (QStringList{"Tambrel", "File", "Edit", "Format", "View", "Window", "Help"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.join(QStringLiteral(" › ")).toStdString());
        const QAction* item = itemAt(bar, c.path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->objectName(), QString::fromUtf8(c.action));
        EXPECT_EQ(item->shortcut(), c.keys);
        EXPECT_EQ(item->data().toInt(), c.tag);
        EXPECT_EQ(TMBIsControllerAction(item->objectName()), c.controller);
    }
}

TEST(MenuTable, DroppedItemsAreNotInTheBar)
{
    Testing::Workspace workspace;
    Loftra::TMBLoftraSession session(u"");
    TMBWritingWindow window(session);
    QMenuBar* bar = TMBInstallMenu(&window, workspace.controller);
    for (const QString& dropped : TMBDroppedMenuItems())
        EXPECT_EQ(itemAt(bar, {QStringLiteral("Tambrel"), dropped}), nullptr) << dropped.toStdString();
    // The application menu keeps no separators next to each other where the dropped group stood.
    QStringList shape;
    for (QAction* item : itemAt(bar, {QStringLiteral("Tambrel")})->menu()->actions())
        shape.append(item->isSeparator() ? QStringLiteral("—") : item->text());
    EXPECT_EQ(shape, (QStringList{"About Tambrel", "—", "Settings…", "—", "Quit Tambrel"}));
}

TEST(MenuTable, AnItemWithoutAKeyGetsNoModifiers)
{
    EXPECT_TRUE(TMBLinuxKeySequence(QString(), TMBCommandKey | TMBShiftKey).isEmpty());
    EXPECT_EQ(TMBLinuxKeySequence(QStringLiteral("k"), TMBOptionKey | TMBCommandKey),
              QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_K));
}

TEST(MenuTable, ItemsValidateThroughTheResponderChain)
{
    Testing::Workspace workspace;
    workspace.write(QStringLiteral("menu.md"), "Text");
    TMBWritingDocument* document = nullptr;
    workspace.controller.openDocumentWithContentsOfFile(
        workspace.folder.filePath(QStringLiteral("menu.md")), true,
        [&](TMBDocument* opened, bool, auto) { document = dynamic_cast<TMBWritingDocument*>(opened); });
    ASSERT_NE(document, nullptr);
    TMBWritingWindow* window = document->presentingWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QMenuBar* bar = window->menuBar();
    QMenu* edit = itemAt(bar, {QStringLiteral("Edit")})->menu();
    QMenu* file = itemAt(bar, {QStringLiteral("File")})->menu();
    // Opening a menu validates its items through the same road choosing them takes.
    emit edit->aboutToShow();
    emit file->aboutToShow();
    EXPECT_FALSE(itemAt(bar, {"Edit", "Undo"})->isEnabled()) << "nothing to undo after opening";
    EXPECT_TRUE(itemAt(bar, {"Edit", "Paste as Plain Text"})->isEnabled()) << "the writing page answers it";
    EXPECT_TRUE(itemAt(bar, {"File", "Save"})->isEnabled()) << "the document answers Save";
    EXPECT_FALSE(itemAt(bar, {"File", "Revert to Saved"})->isEnabled()) << "an unedited document has nothing to revert";
    EXPECT_TRUE(itemAt(bar, {"File", "New Document"})->isEnabled()) << "the controller answers New";
    EXPECT_FALSE(itemAt(bar, {"File", "Open Quickly…"})->isEnabled()) << "quick open is not built yet";

    QWidget* page = window->writingPage()->widget();
    page->setFocus();
    QTest::keyClick(page, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(page, QStringLiteral("!"));
    emit edit->aboutToShow();
    emit file->aboutToShow();
    EXPECT_TRUE(itemAt(bar, {"Edit", "Undo"})->isEnabled());
    EXPECT_TRUE(itemAt(bar, {"File", "Revert to Saved"})->isEnabled());
    emit edit->aboutToHide();
    // Choosing Undo from the menu reaches the window and steps the document back.
    itemAt(bar, {"Edit", "Undo"})->trigger();
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("Text"));
    // A disabled item does nothing when its key is pressed anyway.
    EXPECT_FALSE(TMBActionDispatcher::shared().send({.action = QStringLiteral("undo:")}, window));
}

} // namespace
} // namespace TMB
