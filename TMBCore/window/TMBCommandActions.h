#pragma once
// Command actions: the QActions behind every menu item, toolbar button and bar button of a window.
// Triggering one sends its command along the window's responder chain; validating one enables it
// exactly when that command would reach a responder that carries it out now. Menus validate their
// items as they open and the window validates all of its actions after every change of its state, so
// a control (and its key) that would do nothing is visibly disabled.

#include "TMBCore/window/TMBResponder.h"

#include <QPointer>
#include <QStringView>

#include <cstdint>
#include <vector>

class QAction;
class QObject;
class QWidget;

namespace TMB {

QAction* TMBMakeCommandAction(const QString& title, const QString& command, QWidget* window, QObject* parent,
                              int tag = 0);
bool TMBIsCommandAction(const QAction* action);
TMBActionRequest TMBCommandRequest(const QAction* action);

void TMBValidateCommandAction(QAction* action, QWidget* window);

// The command actions one window holds (its menus, toolbar and bars), looked for in its widgets again
// only when a command action was made anywhere since the last look: the window validates them after
// every key, and walking all of its widgets for them each time cost more than validating them.
class TMBWindowCommandActions {
public:
    explicit TMBWindowCommandActions(QWidget* window) : window_(window) {}

    // The command actions of the window found at the last look (null where one was deleted since).
    const std::vector<QPointer<QAction>>& actions();
    // Enables each as its command validates now along the window's chain.
    void validate();

private:
    QWidget* window_;
    std::uint64_t madeWhenFound_ = 0;
    bool found_ = false;
    std::vector<QPointer<QAction>> actions_;
};

} // namespace TMB
