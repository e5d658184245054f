#pragma once
// The application delegate: what happens when launching has finished, what opens when nothing is
// open, the guide, About and Quit. It is the last responder of every window's chain; the controller
// follows it.

#include "TMBCore/window/TMBResponder.h"

#include <QStringList>

namespace TMB {

class TMBDocument;
class TMBWorkspaceController;

inline const QString TMBWelcomeDisplayName = QStringLiteral("Welcome to Tambrel");
inline const QString TMBGuideDisplayName = QStringLiteral("Tambrel Guide");

class TMBLoftraAppDelegate final : public TMBResponder {
public:
    explicit TMBLoftraAppDelegate(TMBWorkspaceController& controller);

    // Sets the icon, applies assistant access, then opens the launch's files or runs the nothing-open rule.
    void applicationDidFinishLaunching(const QStringList& files);
    // Files from a later launch; none runs the nothing-open rule (how a writer gets a window back).
    void openFiles(const QStringList& files);
    // The nothing-open rule: the sample project, else a new welcome document.
    bool applicationOpenUntitledFile();
    // Opens a further untitled document holding the welcome text under the given name.
    TMBDocument* openWelcomeText(const QString& displayName);

    bool respondsToAction(const QString& action) const override;
    void performAction(const TMBActionRequest& request) override;
    TMBResponder* nextResponder() const override;

private:
    TMBWorkspaceController& controller_;
};

} // namespace TMB
