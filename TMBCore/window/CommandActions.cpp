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

// How many command actions were made so far, in any window.
std::uint64_t madeCommandActions = 0;

} // namespace

QAction* TMBMakeCommandAction(const QString& title, const QString& command, QWidget* window, QObject* parent, int tag)
{
    auto* action = new QAction(title, parent);
    action->setObjectName(command);
    action->setData(tag);
    action->setProperty(commandProperty, true);
    ++madeCommandActions;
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

const std::vector<QPointer<QAction>>& TMBWindowCommandActions::actions()
{
    if (!found_ || madeWhenFound_ != madeCommandActions) {
        actions_.clear();
        for (QAction* action : window_->findChildren<QAction*>())
            if (TMBIsCommandAction(action))
                actions_.emplace_back(action);
        madeWhenFound_ = madeCommandActions;
        found_ = true;
    }
    return actions_;
}

void TMBWindowCommandActions::validate()
{
    const TMBResponderChain chain = TMBActionDispatcher::shared().chain(window_);
    for (const QPointer<QAction>& action : actions())
        if (action)
            action->setEnabled(chain.validate(TMBCommandRequest(action)));
}

} // namespace TMB
