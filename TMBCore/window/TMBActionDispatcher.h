#pragma once
// Sends an action along the responder chain of one window: the focused widget and its parents inside
// that window, the window, the responders the window names after itself (its document), and finally
// the application's responder, whose chain ends at the document controller; the controller's own
// commands go to the application's chain alone. Validation walks the same road, so what a menu shows as enabled is
// what choosing it would do.

#include "TMBCore/window/TMBResponder.h"

#include <vector>

class QWidget;

namespace TMB {

// The responders one window's chain asks, found once: validating every control of a window after a
// change asks the same chain for each of them.
class TMBResponderChain {
public:
    TMBResponderChain(TMBResponder* application, QWidget* window);

    // The first responder that answers the action, or null.
    TMBResponder* targetFor(const QString& action) const;
    // Enabled when someone answers and that responder validates the request.
    bool validate(const TMBActionRequest& request) const;

private:
    std::vector<TMBResponder*> windowChain_;      // the focused widgets, the window, then the application's
    std::vector<TMBResponder*> applicationChain_; // the application's alone, for the controller's commands
};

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
    // `window`'s chain as it stands now, for many requests in a row.
    TMBResponderChain chain(QWidget* window) const { return TMBResponderChain(application_, window); }

    // The one dispatcher of the process.
    static TMBActionDispatcher& shared();

private:
    TMBResponder* application_ = nullptr;
};

} // namespace TMB
