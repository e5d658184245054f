#pragma once
// Sends an action along the responder chain of one window: the focused widget and its parents inside
// that window, the window, the responders the window names after itself (its document), and finally
// the application's responder, whose chain ends at the document controller; the controller's own
// commands go to the application's chain alone. Validation walks the same road, so what a menu shows as enabled is
// what choosing it would do.

#include "TMBCore/window/TMBResponder.h"

class QWidget;

namespace TMB {

class TMBActionDispatcher {
public:
    void setApplicationResponder(TMBResponder* responder) { application_ = responder; }
    TMBResponder* applicationResponder() const { return application_; }

    // The first responder of `window`'s chain that answers the action, or null.
    TMBResponder* targetFor(const QString& action, QWidget* window) const;
    // Enabled when someone answers and that responder validates the request.
    bool validate(const TMBActionRequest& request, QWidget* window) const;
    // Performs the request when it validates; answers whether it was performed.
    bool send(const TMBActionRequest& request, QWidget* window) const;

    // The one dispatcher of the process.
    static TMBActionDispatcher& shared();

private:
    TMBResponder* application_ = nullptr;
};

} // namespace TMB
