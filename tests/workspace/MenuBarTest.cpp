// The menu bar: Linux keys, mnemonics, the items Linux leaves out, and validation through the
// responder chain. That every item reaches a handler is the command registry's test.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBMenuBar.h"
#include "TMBCore/workspace/TMBMenuTable.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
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
        // Cleared for each title, so a title missing at a deeper level gives null instead of the
        // item matched one level up.
        found = nullptr;
        for (QAction* action : actions) {
            // The markers are stripped from a copy of the text, so "F&ormat" is found as "Format"
            // and the item itself keeps its mnemonic.
            if (QString(action->text()).remove(u'&') == title) {
                found = action;
                break;
            }
        }
        if (!found)
            return nullptr;
        // Only an item with a submenu moves the search down a level. A plain item leaves the level
        // as it was, so it belongs at the end of a path.
        if (found->menu())
            actions = found->menu()->actions();
    }
    return found;
}

TEST(MenuTable, KeysAreLinuxKeys)
{
    // The other platform's Command is Ctrl, Option is Alt and Control is Meta.
    struct Case {
        QStringList path;
        // An empty sequence is a real expectation as well: it equals the shortcut of an item that
        // has none, as for Task List.
        QKeySequence keys;
    };
    const Case cases[] = {
        {{"Edit", "Paste as Plain Text"}, QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V)},
        {{"Format", "Paragraph Style", "Heading 3"}, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3)},
        {{"Format", "Open Link"}, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {{"Format", "Move Section Up"}, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Up)},
        {{"View", "Files"}, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S)},
        {{"Format", "Lists and Quotes", "Task List"}, QKeySequence()},
    };
    Testing::Workspace workspace;
    Loftra::TMBLoftraSession session(u"");
    // Locals are destroyed in reverse order, so the window goes before the session it was built
    // with and before the workspace whose controller the menu was given.
    TMBWritingWindow window(session);
    QMenuBar* bar = TMBInstallMenu(&window, workspace.controller);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.join(QStringLiteral(" › ")).toStdString());
        const QAction* item = itemAt(bar, c.path);
        // A missing item ends the test here because the next line dereferences it. A wrong key
        // only records a failure, and the remaining cases still run.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->shortcut(), c.keys);
    }
}

TEST(MenuTable, EveryMenuHasAMnemonic)
{
    Testing::Workspace workspace;
    Loftra::TMBLoftraSession session(u"");
    TMBWritingWindow window(session);
    QMenuBar* bar = TMBInstallMenu(&window, workspace.controller);
    QStringList tops;
    for (QAction* top : bar->actions())
        tops.append(top->text());
    // The whole list is compared, so the order counts too. The marked letters T, F, E, O, V, W and
    // H all differ; Format takes its O because File already has the F.
    EXPECT_EQ(tops, (QStringList{"&Tambrel", "&File", "&Edit", "F&ormat", "&View", "&Window", "&Help"}));
    // Within one menu no two submenus share a mnemonic.
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        // Starts empty for each menu: the same letter may serve again in another menu, since only
        // the items of one open menu compete for it.
        QList<QChar> letters;
        for (QAction* item : menu->actions()) {
            if (!item->menu())
                continue;
            // In "F&ormat" the marker is at 1 and the letter at 2. Without a marker indexOf gives
            // -1, and the line after the check would read the title's first letter as if it were
            // the mnemonic.
            const qsizetype marker = item->text().indexOf(u'&');
            ASSERT_GE(marker, 0) << item->text().toStdString();
            const QChar letter = item->text().at(marker + 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << item->text().toStdString();
            letters.append(letter);
        }
    }
    // Alt+F needs a window that is on screen and active, whereas the checks above only read the
    // menu's objects.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    QMenu* file = itemAt(bar, {QStringLiteral("File")})->menu();
    // Polls while events run, for up to a second, because the menu need not be visible as soon as
    // the key click returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 1000)) << "Alt+F opens the File menu";
    // An open popup would go on taking input, so it is closed before the window is destroyed.
    file->hide();
}

TEST(MenuTable, DroppedItemsAreNotInTheBar)
{
    Testing::Workspace workspace;
    Loftra::TMBLoftraSession session(u"");
    TMBWritingWindow window(session);
    QMenuBar* bar = TMBInstallMenu(&window, workspace.controller);
    // Null would also come back if the Tambrel menu itself were missing. The comparison of its
    // shape below is what shows that the menu is there.
    for (const QString& dropped : TMBDroppedMenuItems())
        EXPECT_EQ(itemAt(bar, {QStringLiteral("Tambrel"), dropped}), nullptr) << dropped.toStdString();
    // The application menu keeps no separators next to each other where the dropped group stood.
    QStringList shape;
    // Titles are taken as they stand, markers included, so a mnemonic added to one of these items
    // would fail the comparison too.
    for (QAction* item : itemAt(bar, {QStringLiteral("Tambrel")})->menu()->actions())
        shape.append(item->isSeparator() ? QStringLiteral("—") : item->text());
    EXPECT_EQ(shape, (QStringList{"About Tambrel", "—", "Settings…", "—", "Quit Tambrel"}));
}

TEST(MenuTable, ItemsValidateThroughTheResponderChain)
{
    Testing::Workspace workspace;
    // The application's chain ends at the controller, which answers its own commands.
    TMBActionDispatcher::shared().setApplicationResponder(&workspace.controller);
    // The dispatcher is shared and outlives this test, while the controller is a local. The guard
    // is declared after the workspace, so it clears the pointer before the controller is
    // destroyed, also when an ASSERT returns early.
    const auto reset = qScopeGuard([] { TMBActionDispatcher::shared().setApplicationResponder(nullptr); });
    workspace.write(QStringLiteral("menu.md"), "Text");
    TMBWritingDocument* document = nullptr;
    // The callback fills a local that is checked straight after the call, so the test counts on
    // the callback having run by then. A failed open or a document of another class leaves it
    // null.
    workspace.controller.openDocumentWithContentsOfFile(
        workspace.folder.filePath(QStringLiteral("menu.md")), true,
        [&](TMBDocument* opened, bool, auto) { document = dynamic_cast<TMBWritingDocument*>(opened); });
    ASSERT_NE(document, nullptr);
    TMBWritingWindow* window = document->presentingWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QMenuBar* bar = window->menuBar();
    QMenu* edit = itemAt(bar, {QStringLiteral("Edit")})->menu();
    QMenu* file = itemAt(bar, {QStringLiteral("File")})->menu();
    // The clipboard belongs to the whole application and may still hold text from elsewhere, which
    // would enable the paste item.
    QApplication::clipboard()->clear();
    // Opening a menu validates its items through the same road choosing them takes.
    emit edit->aboutToShow();
    emit file->aboutToShow();
    EXPECT_FALSE(itemAt(bar, {"Edit", "Undo"})->isEnabled()) << "nothing to undo after opening";
    EXPECT_FALSE(itemAt(bar, {"Edit", "Paste as Plain Text"})->isEnabled()) << "the clipboard is empty";
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // Emitted again because the item's state dates from the last validation. File is not emitted
    // again, so the File checks below read the result of its first one.
    emit edit->aboutToShow();
    EXPECT_TRUE(itemAt(bar, {"Edit", "Paste as Plain Text"})->isEnabled()) << "the writing page answers it";
    EXPECT_TRUE(itemAt(bar, {"File", "Save"})->isEnabled()) << "the document answers Save";
    EXPECT_FALSE(itemAt(bar, {"File", "Revert to Saved"})->isEnabled()) << "an unedited document has nothing to revert";
    EXPECT_TRUE(itemAt(bar, {"File", "New Document"})->isEnabled()) << "the controller answers New";
    EXPECT_TRUE(itemAt(bar, {"File", "Open Quickly…"})->isEnabled()) << "the controller answers Open Quickly";

    QWidget* page = window->writingPage()->widget();
    page->setFocus();
    // Moves the caret to the end, so the typed mark makes "Text!" and a single Undo is enough to
    // return to "Text".
    QTest::keyClick(page, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(page, QStringLiteral("!"));
    emit edit->aboutToShow();
    emit file->aboutToShow();
    EXPECT_TRUE(itemAt(bar, {"Edit", "Undo"})->isEnabled());
    EXPECT_TRUE(itemAt(bar, {"File", "Revert to Saved"})->isEnabled());
    // Choosing Undo from the menu reaches the window and steps the document back.
    itemAt(bar, {"Edit", "Undo"})->trigger();
    // With the only edit undone there is nothing left to undo. The send below goes straight to the
    // dispatcher, so its refusal does not come from the menu item's state.
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("Text"));
    // A disabled item does nothing when its key is pressed anyway.
    EXPECT_FALSE(TMBActionDispatcher::shared().send({.action = QStringLiteral("undo:")}, window));
}

} // namespace
} // namespace TMB
