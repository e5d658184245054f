// Command actions: the one route from a control to the responder chain, and the one place that
// decides whether the control is enabled.

#include "TMBCore/window/TMBCommandActions.h"

#include "TMBCore/window/TMBActionDispatcher.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

namespace TMB {

namespace {

// Marks the actions made here among the other actions a window holds (a line edit's, a menu's own).
const char* const commandProperty = "tmbCommand";

} // namespace

QAction* TMBMakeCommandAction(const QString& title, const QString& command, QWidget* window, QObject* parent, int tag)
{
    auto* action = new QAction(title, parent);
    action->setObjectName(command);
    action->setData(tag);
    action->setProperty(commandProperty, true);
    const QPointer<QWidget> target(window);
    QObject::connect(action, &QAction::triggered, action, [action, target] {
        if (target)
            TMBActionDispatcher::shared().send(TMBCommandRequest(action), target);
    });
    return action;
}

bool TMBIsCommandAction(const QAction* action)
{
    return action->property(commandProperty).toBool();
}

TMBActionRequest TMBCommandRequest(const QAction* action)
{
    return {.action = action->objectName(), .tag = action->data().toInt()};
}

void TMBValidateCommandAction(QAction* action, QWidget* window)
{
    if (TMBIsCommandAction(action))
        action->setEnabled(TMBActionDispatcher::shared().validate(TMBCommandRequest(action), window));
}

void TMBValidateCommandActions(QWidget* window)
{
    for (QAction* action : window->findChildren<QAction*>())
        TMBValidateCommandAction(action, window);
}

} // namespace TMB
