#pragma once
// The chain that menu items, toolbar buttons and keys travel: the focused widget, its window, the
// document the window shows, then the application. Each link says whether it answers an action; the
// first that does both validates the item and performs it, so a menu item is enabled exactly when its
// action would reach someone who can carry it out.

#include <QString>

namespace TMB {

// One request: the action's name as the menu tables write it ("saveDocument:") and the item's tag.
struct TMBActionRequest {
    QString action;
    int tag = 0;
};

class TMBResponder {
public:
    virtual ~TMBResponder() = default;

    // Whether this responder handles the action at all; the search stops at the first that does.
    virtual bool respondsToAction(const QString& action) const = 0;
    // Whether the action may run now (the menu item's enabled state).
    virtual bool validateAction(const TMBActionRequest&) const { return true; }
    virtual void performAction(const TMBActionRequest& request) = 0;
    // The responder asked next when this one does not answer.
    virtual TMBResponder* nextResponder() const { return nullptr; }
};

} // namespace TMB
