// The responder chain walk behind every menu item, toolbar button and window command.

#include "TMBCore/window/TMBActionDispatcher.h"

#include "TMBCore/window/TMBCommands.h"

#include <QApplication>
#include <QWidget>

#include <unordered_set>

namespace TMB {

namespace {

// Follows next-responder links from `start` into `links`, stopping on a cycle.
void appendChain(TMBResponder* start, std::vector<TMBResponder*>& links,
                 std::unordered_set<const TMBResponder*>& visited)
{
    for (TMBResponder* responder = start; responder && visited.insert(responder).second;
         responder = responder->nextResponder())
        links.push_back(responder);
}

TMBResponder* firstAnswering(const std::vector<TMBResponder*>& links, const QString& action)
{
    for (TMBResponder* responder : links)
        if (responder->respondsToAction(action))
            return responder;
    return nullptr;
}

} // namespace

TMBResponderChain::TMBResponderChain(TMBResponder* application, QWidget* window)
{
    std::unordered_set<const TMBResponder*> visited;
    if (window) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() == window->window()) {
            // The focused widget and its parents up to (not including) the window itself.
            for (QWidget* widget = focus; widget && widget != window->window(); widget = widget->parentWidget())
                if (auto* responder = dynamic_cast<TMBResponder*>(widget);
                    responder && visited.insert(responder).second)
                    windowChain_.push_back(responder);
        }
        appendChain(dynamic_cast<TMBResponder*>(window->window()), windowChain_, visited);
    }
    appendChain(application, windowChain_, visited);
    std::unordered_set<const TMBResponder*> applicationVisited;
    appendChain(application, applicationChain_, applicationVisited);
}

TMBResponder* TMBResponderChain::targetFor(const QString& action) const
{
    // The controller's commands skip the window: its explicit target wins over what the window answers.
    return firstAnswering(TMBIsControllerCommand(action) ? applicationChain_ : windowChain_, action);
}

bool TMBResponderChain::validate(const TMBActionRequest& request) const
{
    const TMBResponder* target = targetFor(request.action);
    return target && target->validateAction(request);
}

TMBResponder* TMBActionDispatcher::targetFor(const QString& action, QWidget* window) const
{
    return chain(window).targetFor(action);
}

bool TMBActionDispatcher::validate(const TMBActionRequest& request, QWidget* window) const
{
    return chain(window).validate(request);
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
