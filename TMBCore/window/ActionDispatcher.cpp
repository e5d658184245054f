// The responder chain walk behind every menu item, toolbar button and window command.

#include "TMBCore/window/TMBActionDispatcher.h"

#include "TMBCore/window/TMBCommands.h"

#include <QApplication>
#include <QWidget>

#include <unordered_set>

namespace TMB {

namespace {

// Follows next-responder links from `start`, stopping on a cycle.
TMBResponder* answeringInChain(TMBResponder* start, const QString& action,
                               std::unordered_set<const TMBResponder*>& visited)
{
    for (TMBResponder* responder = start; responder && visited.insert(responder).second;
         responder = responder->nextResponder()) {
        if (responder->respondsToAction(action))
            return responder;
    }
    return nullptr;
}

} // namespace

TMBResponder* TMBActionDispatcher::targetFor(const QString& action, QWidget* window) const
{
    std::unordered_set<const TMBResponder*> visited;
    // The controller's commands skip the window: its explicit target wins over what the window answers.
    if (window && !TMBIsControllerCommand(action)) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() == window->window()) {
            // The focused widget and its parents up to (not including) the window itself.
            for (QWidget* widget = focus; widget && widget != window->window(); widget = widget->parentWidget()) {
                auto* responder = dynamic_cast<TMBResponder*>(widget);
                if (responder && visited.insert(responder).second && responder->respondsToAction(action))
                    return responder;
            }
        }
        if (TMBResponder* found = answeringInChain(dynamic_cast<TMBResponder*>(window->window()), action, visited))
            return found;
    }
    return answeringInChain(application_, action, visited);
}

bool TMBActionDispatcher::validate(const TMBActionRequest& request, QWidget* window) const
{
    const TMBResponder* target = targetFor(request.action, window);
    return target && target->validateAction(request);
}

bool TMBActionDispatcher::send(const TMBActionRequest& request, QWidget* window) const
{
    TMBResponder* target = targetFor(request.action, window);
    if (!target || !target->validateAction(request))
        return false;
    target->performAction(request);
    return true;
}

TMBActionDispatcher& TMBActionDispatcher::shared()
{
    static TMBActionDispatcher dispatcher;
    return dispatcher;
}

} // namespace TMB
