// The workspace controller's settings window and assistant access switch: the stored access level
// decides whether the MCP server runs; the settings window's switches change that level and always
// show the stored one.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBCloudLibraryController.h"
#include "TMBCore/workspace/TMBCloudSettingsSection.h"
#include "TMBCore/workspace/TMBSettingsPane.h"
#include "TMBCore/workspace/TMBWorkspaceAssistant.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QScreen>
#include <QVBoxLayout>

namespace TMB {

namespace {

// Runs the assistant access level and the settings window for the workspace controller. A switch
// in the window calls back into an update method, which stores a level through setMCPAccess;
// applyMCPPreferences then applies the stored level and tells windows and observers. The level is
// read back from storage each time it is shown, so the switches are never the source of truth. The
// assistant, the settings window and the cloud library are each built on first use and then kept.
const QString settingsTitle = QStringLiteral("Tambrel Settings");
const QString automaticLocationDescription =
    QStringLiteral("Automatic: the Tambrel folder in your Documents folder");
const QString mcpErrorDomain = QStringLiteral("com.tambrel.mcp");

} // namespace

// Null until applyMCPPreferences has built the assistant for the first time.
Loftra::TMBMCPServer* TMBWorkspaceController::mcpServer() const
{
    return assistant_ ? assistant_->server() : nullptr;
}

void TMBWorkspaceController::setMCPServerSettings(Loftra::TMBMCPServerSettings settings)
{
    mcpSettings_ = std::move(settings);
}

void TMBWorkspaceController::onMCPPreferencesChange(std::function<void()> observer)
{
    mcpObservers_.push_back(std::move(observer));
}

void TMBWorkspaceController::onAssistantActivity(QObject* context, TMBAssistantObserver observer)
{
    // The context is held weakly. Once it is destroyed the observer is no longer called, and the
    // next announcement removes its entry.
    assistantObservers_.emplace_back(context, std::move(observer));
}

// Access must be stored before this is called, because the level is read from storage and not
// passed in. The assistant is built on the first call from the settings held at that moment; later
// calls reuse it.
void TMBWorkspaceController::applyMCPPreferences()
{
    if (!assistant_) {
        assistant_ = std::make_unique<TMBWorkspaceAssistant>(*this, mcpSettings_);
        assistant_->announce = [this](const std::optional<std::string>& documentUUID) {
            std::erase_if(assistantObservers_, [](const auto& observer) { return observer.first.isNull(); });
            // A copy: an observer may add observers.
            const auto observers = assistantObservers_;
            // The context is checked again inside the loop, since one observer may destroy the
            // context of a later one.
            for (const auto& [context, observer] : observers)
                if (context)
                    observer(documentUUID);
        };
    }
    const std::optional<Loftra::TMBMCPError> failure = assistant_->applyStoredAccess();
    const Loftra::TMBAssistantAccess access = TMBMCPCurrentAccess();
    for (TMBDocument* document : documents())
        for (TMBWritingWindow* window : document->windowControllers())
            window->assistantPreferencesChanged(access);
    for (const auto& observer : mcpObservers_)
        observer();
    // After the announcement, so every switch already shows the stored level.
    if (failure) {
        // The error code is kept from being zero: a system code of 13 is passed on as 13, while a
        // failure without one is given 1.
        presentError({.domain = mcpErrorDomain,
                      .code = failure->systemCode() != 0 ? failure->systemCode() : 1,
                      .description = QString::fromStdString(failure->what())});
    }
}

void TMBWorkspaceController::setMCPAccess(Loftra::TMBAssistantAccess access)
{
    TMBMCPStoreAccess(access);
    applyMCPPreferences();
}

// Switching on stores readAndPropose whatever the level was before; direct edits have their own
// switch.
void TMBWorkspaceController::updateMCPEnabled(bool enabled)
{
    setMCPAccess(enabled ? Loftra::TMBAssistantAccess::readAndPropose : Loftra::TMBAssistantAccess::off);
}

// Turning direct edits on also turns access on, even from off. Turning them off steps directEdits
// down to readAndPropose but leaves off as off, so this switch cannot enable the assistant by
// being cleared.
void TMBWorkspaceController::updateMCPDirectEdits(bool directEdits)
{
    if (directEdits)
        setMCPAccess(Loftra::TMBAssistantAccess::directEdits);
    else if (TMBMCPCurrentAccess() != Loftra::TMBAssistantAccess::off)
        setMCPAccess(Loftra::TMBAssistantAccess::readAndPropose);
    else
        setMCPAccess(Loftra::TMBAssistantAccess::off);
}

// Before the settings window is first shown there is no model to update, and showSettings reads
// the stored level itself.
void TMBWorkspaceController::mcpPreferencesDidChange()
{
    if (!settingsModel_)
        return;
    const Loftra::TMBAccessSwitches switches = Loftra::TMBMCPSwitchesForAccess(TMBMCPCurrentAccess());
    settingsModel_->setMCPEnabled(switches.enabled);
    settingsModel_->setMCPDirectEdits(switches.allowDirectEdits);
}

void TMBWorkspaceController::showSettings()
{
    if (!settingsWindow_) {
        settingsModel_ = std::make_unique<TMBSettingsModel>();
        // The window lives as long as the controller, so the callbacks may hold it plainly.
        settingsModel_->chooseFolder = [this] { chooseDefaultDirectory(); };
        settingsModel_->useAutomaticLocation = [this] { resetDefaultDirectory(); };
        settingsModel_->mcpEnabledChanged = [this](bool enabled) { updateMCPEnabled(enabled); };
        settingsModel_->mcpDirectEditsChanged = [this](bool directEdits) { updateMCPDirectEdits(directEdits); };
        // With CustomizeWindowHint only the listed parts of the frame are asked for, so there is a
        // title and a close button but no minimize or maximize button.
        auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                Qt::CustomizeWindowHint);
        window->setWindowTitle(settingsTitle);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(settingsModel_->makePane());
        layout->addWidget(new TMBCloudSettingsSection());
        // The layout holds the window at its size hint, so the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        settingsWindow_ = window;
        // The size must be settled before centering, as the move below uses half the window's
        // current rectangle.
        window->adjustSize();
        if (const QScreen* screen = window->screen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
    showDefaultDirectoryInSettings();
    // Read on every showing, not just the first, because the level can change while the window is
    // closed.
    const Loftra::TMBAccessSwitches switches = Loftra::TMBMCPSwitchesForAccess(TMBMCPCurrentAccess());
    settingsModel_->setMCPEnabled(switches.enabled);
    settingsModel_->setMCPDirectEdits(switches.allowDirectEdits);
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void TMBWorkspaceController::showDefaultDirectoryInSettings()
{
    if (!settingsModel_)
        return;
    const QString chosen = chosenDocumentDirectory();
    settingsModel_->setDirectoryDescription(chosen.isEmpty() ? automaticLocationDescription : chosen);
}

void TMBWorkspaceController::showCloudDocuments()
{
    if (!cloudLibrary_)
        cloudLibrary_ = std::make_unique<TMBCloudLibraryController>();
    cloudLibrary_->showWindow();
}

} // namespace TMB
