// The stored access level, the server's start and stop after it, and the documents it may reach.

#include "TMBCore/workspace/TMBWorkspaceAssistant.h"

#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBQtMainThreadExecutor.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QSettings>

namespace TMB {

namespace {

// Keeps the MCP server in step with the access level in the settings and lists the writing
// documents it can work on. The level is stored as two switches, and TMBMCPStoreAccess merely
// writes them: applyStoredAccess has to run afterwards to start or stop the server. The level is
// read from the settings at each question instead of being kept in a member.
QString key(std::string_view name)
{
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

Loftra::TMBAssistantAccess TMBMCPCurrentAccess()
{
    const QSettings settings;
    return Loftra::TMBMCPAccessFromSwitches({
        .enabled = settings.value(key(Loftra::TMBMCPEnabledPreference), false).toBool(),
        .allowDirectEdits = settings.value(key(Loftra::TMBMCPDirectEditsPreference), false).toBool(),
    });
}

void TMBMCPStoreAccess(Loftra::TMBAssistantAccess access)
{
    const Loftra::TMBAccessSwitches switches = Loftra::TMBMCPSwitchesForAccess(access);
    QSettings settings;
    settings.setValue(key(Loftra::TMBMCPEnabledPreference), switches.enabled);
    settings.setValue(key(Loftra::TMBMCPDirectEditsPreference), switches.allowDirectEdits);
}

TMBWorkspaceAssistant::TMBWorkspaceAssistant(TMBDocumentController& controller, Loftra::TMBMCPServerSettings settings)
    : controller_(controller), settings_(std::move(settings))
{
}

TMBWorkspaceAssistant::~TMBWorkspaceAssistant()
{
    // The server stops and goes first; the executor it was given is closed after that, so it is
    // still open while the server shuts down.
    if (server_)
        server_->stop(Loftra::TMBStopNotice::silent);
    server_.reset();
    if (mainThread_)
        mainThread_->close();
}

Loftra::TMBAssistantAccess TMBWorkspaceAssistant::access() const
{
    return TMBMCPCurrentAccess();
}

std::vector<Loftra::TMBMCPDocument*> TMBWorkspaceAssistant::openDocuments()
{
    // Built anew at each call with plain pointers that the caller does not own. Folder documents
    // are left out by the cast.
    std::vector<Loftra::TMBMCPDocument*> documents;
    for (TMBDocument* document : controller_.documents()) {
        if (auto* writing = dynamic_cast<TMBWritingDocument*>(document))
            documents.push_back(&writing->assistantDocument());
    }
    return documents;
}

std::optional<Loftra::TMBMCPError> TMBWorkspaceAssistant::applyStoredAccess()
{
    if (TMBMCPCurrentAccess() == Loftra::TMBAssistantAccess::off) {
        if (server_)
            server_->stop();
        server_.reset();
        return std::nullopt;
    }
    // Moving between two levels other than off does not restart the server, because access() reads
    // the new level from the settings.
    if (server_)
        return std::nullopt;
    // The executor outlasts a stop made here and serves the next server too.
    if (!mainThread_)
        mainThread_ = std::make_shared<TMBQtMainThreadExecutor>();
    // The server stays in a local variable until start() succeeds, so a failure leaves server_
    // empty and a later call can try again.
    auto server = std::make_unique<Loftra::TMBMCPServer>(*this, mainThread_, settings_);
    try {
        server->start();
    } catch (const Loftra::TMBMCPError& failure) {
        // The socket belongs to another running instance: its writer turned access on there, and
        // switching the stored level off would turn it off for that instance too.
        if (failure.kind() != Loftra::TMBMCPFailureKind::anotherEndpointRunning)
            TMBMCPStoreAccess(Loftra::TMBAssistantAccess::off);
        return failure;
    }
    server_ = std::move(server);
    return std::nullopt;
}

} // namespace TMB
