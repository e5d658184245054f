#pragma once
// Command actions: the QActions behind every menu item, toolbar button and bar button of a window.
// Triggering one sends its command along the window's responder chain; validating one enables it
// exactly when that command would reach a responder that carries it out now. Menus validate their
// items as they open and the window validates all of its actions after every change of its state, so
// a control (and its key) that would do nothing is visibly disabled.

#include "TMBCore/window/TMBResponder.h"

#include <QStringView>

class QAction;
class QObject;
class QWidget;

namespace TMB {

QAction* TMBMakeCommandAction(const QString& title, const QString& command, QWidget* window, QObject* parent,
                              int tag = 0);
bool TMBIsCommandAction(const QAction* action);
TMBActionRequest TMBCommandRequest(const QAction* action);

void TMBValidateCommandAction(QAction* action, QWidget* window);
// Every command action that `window` holds: its menus, toolbar and bars.
void TMBValidateCommandActions(QWidget* window);

} // namespace TMB
