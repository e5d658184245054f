// One QMenuBar per top-level window, built from the menu table.

#include "TMBCore/workspace/TMBMenuBar.h"

#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBMenuTable.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace TMB {

namespace {

// Marks items the menu adds while open (recent documents, open windows), removed before the next fill.
const char* const dynamicItemProperty = "tmbDynamicItem";

// A menu's name for the code: its title without the mnemonic's marker.
QString nameOf(const QString& title)
{
    return QString(title).remove(u'&');
}

// Turns menu rows into QMenu items and refreshes the menus as they open. One instance serves a
// whole bar, and the aboutToShow lambdas connected in fill capture it, so it has to live as long
// as those menus can still be shown.
class MenuBuilder {
public:
    MenuBuilder(QMainWindow* window, TMBDocumentController& controller) : window_(window), controller_(&controller) {}

    // Calls itself for submenus, so a nested menu gets the same connections as a top-level one.
    // The caller sets the object name first, because the tests at the end read it: the title “Open
    // &Recent” is named “Open Recent” and so receives the recent documents.
    void fill(QMenu* menu, const std::vector<TMBMenuRow>& rows)
    {
        for (const TMBMenuRow& row : rows) {
            switch (row.kind) {
            case TMBMenuRowKind::separator:
                menu->addSeparator();
                break;
            case TMBMenuRowKind::submenu: {
                QMenu* child = menu->addMenu(row.title);
                child->setObjectName(nameOf(row.title));
                fill(child, row.children);
                break;
            }
            case TMBMenuRowKind::item: {
                QAction* item = TMBMakeCommandAction(row.title, row.action, window_, menu, row.tag);
                item->setShortcut(row.keys);
                // Every window has its own bar with the same keys. Limiting a shortcut to its
                // window keeps two open windows from making the key ambiguous.
                item->setShortcutContext(Qt::WindowShortcut);
                menu->addAction(item);
                break;
            }
            }
        }
        // Qt runs slots in the order they were connected, so validation comes before the two fills
        // below. Items that a fill adds are not validated during that same showing.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            for (QAction* item : menu->actions())
                TMBValidateCommandAction(item, window_);
        });
        if (menu->objectName() == QLatin1String("Open Recent"))
            QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] { fillRecentDocuments(menu); });
        if (menu->objectName() == QLatin1String("Window"))
            QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] { fillWindows(menu); });
    }

private:
    static void removeDynamicItems(QMenu* menu)
    {
        // actions() returns a copy of the list, which is why items can be removed inside the loop.
        // removeAction only detaches an item; deleteLater then frees it once control is back in
        // the event loop.
        for (QAction* item : menu->actions()) {
            if (item->property(dynamicItemProperty).toBool()) {
                menu->removeAction(item);
                item->deleteLater();
            }
        }
    }

    void fillRecentDocuments(QMenu* menu) const
    {
        removeDynamicItems(menu);
        if (!controller_)
            return;
        // With the dynamic items gone, this is the first fixed row. Inserting each path before it
        // keeps the list's order: paths a and b give a, b, line, Clear Menu. In a menu without
        // fixed rows it is null, and insertAction then appends.
        QAction* first = menu->actions().value(0);
        for (const QString& path : controller_->recentDocuments()) {
            auto* recent = new QAction(QFileInfo(path).fileName(), menu);
            recent->setToolTip(path);
            recent->setProperty(dynamicItemProperty, true);
            const QPointer<TMBDocumentController> controller(controller_);
            QObject::connect(recent, &QAction::triggered, menu, [controller, path] {
                if (!controller)
                    return;
                controller->openDocumentWithContentsOfFile(
                    path, true, [controller](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
                        if (controller && error)
                            controller->presentError(*error);
                    });
            });
            menu->insertAction(first, recent);
        }
        if (!controller_->recentDocuments().isEmpty()) {
            QAction* line = menu->insertSeparator(first);
            line->setProperty(dynamicItemProperty, true);
        }
    }

    static void fillWindows(QMenu* menu)
    {
        removeDynamicItems(menu);
        bool first = true;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<TMBWritingWindow*>(widget);
            if (!window || !window->isVisible())
                continue;
            // The separator waits for the first visible writing window, so the menu doesn't end in
            // a bare line when there is none.
            if (first) {
                menu->addSeparator()->setProperty(dynamicItemProperty, true);
                first = false;
            }
            // “[*]” is Qt's placeholder for the modified mark in a window title; a menu would show
            // it literally.
            QAction* entry = menu->addAction(window->windowTitle().remove(QStringLiteral("[*]")));
            entry->setProperty(dynamicItemProperty, true);
            entry->setCheckable(true);
            entry->setChecked(window->isActiveWindow());
            const QPointer<TMBWritingWindow> target(window);
            QObject::connect(entry, &QAction::triggered, menu, [target] {
                if (target) {
                    target->showNormal();
                    target->raise();
                    target->activateWindow();
                }
            });
        }
    }

    QMainWindow* window_;
    QPointer<TMBDocumentController> controller_;
};

} // namespace

QMenuBar* TMBInstallMenu(QMainWindow* window, TMBDocumentController& controller)
{
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("Main Menu"));
    // The builder lives as long as the bar: its lambdas capture it.
    auto* builder = new MenuBuilder(window, controller);
    QObject::connect(bar, &QObject::destroyed, [builder] { delete builder; });
    for (const TMBMenuRow& top : TMBMenuTable()) {
        QMenu* menu = bar->addMenu(top.title);
        menu->setObjectName(nameOf(top.title));
        builder->fill(menu, top.children);
    }
    window->setMenuBar(bar);
    return bar;
}

} // namespace TMB
