// The one restore of a cloud recovery copy (see TMBCloudRestore.h). Of the two restores the cloud
// windows describe, this is the more careful one: the new file receives its identity and its
// provenance before it is opened, so a file is never opened under another document's identity.

#include "TMBCore/workspace/TMBCloudRestore.h"

#include "TMBCore/cloud/TMBCloudLibrary.h"
#include "TMBCore/history/TMBNewMarkdownFile.h"
#include "TMBCore/workspace/TMBCloudRecoveryController.h"
#include "TMBCore/workspace/TMBCloudSetup.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBDocumentPanels.h"

#include <QMessageBox>

namespace TMB {

using Loftra::TMBPlistDictionary;

std::function<int(QMessageBox&)> TMBRunCloudAlert = [](QMessageBox& alert) { return alert.exec(); };

namespace {

const QString noIdentitySentence = QStringLiteral(
    "The restored text was saved, but its independent identity could not be recorded. The file has been retained "
    "and was not opened under an existing identity.");
const QString noProvenanceSentence = QStringLiteral(
    "The restored copy and its new identity were saved, but recovery provenance could not be recorded. Its bytes are "
    "preserved.");
const QString restoredSentence =
    QStringLiteral("Restored a separate Markdown copy. The original cloud identity and local bindings were retained.");

std::string textOf(const TMBPlistDictionary& copy, std::string_view key)
{
    const auto found = copy.find(key);
    const auto* text = found == copy.end() ? nullptr : found->second.get<std::string>();
    return text ? *text : std::string();
}

void present(QWidget* window, const Loftra::TMBError& error)
{
    if (auto* controller = TMBDocumentController::shared())
        controller->panels().presentError(window, TMBCloudDocumentError(error));
}

} // namespace

void TMBRestoreCloudCopy(TMBCloudRestoreRequest request)
{
    auto* controller = TMBDocumentController::shared();
    if (!controller)
        return;
    const QString proposed = QString::fromStdString(Loftra::TMBRestoredCopyName(request.title.toStdString()));
    QWidget* window = request.window;
    controller->panels().chooseSaveLocation(window, proposed, [request = std::move(request)](std::optional<QString> path) {
        if (!path || !request.stillValid())
            return;
        const std::filesystem::path file = path->toStdString();
        try {
            Loftra::TMBWriteNewMarkdownFile(request.bytes, file);
        } catch (const Loftra::TMBError& error) {
            return present(request.window, error);
        }
        std::string identity;
        try {
            if (!request.store)
                throw Loftra::TMBStoreError(Loftra::TMBDocumentStoreError::invalidLocation,
                                            "The local document catalog is unavailable.");
            identity = request.store->assignCreatedDocumentUUID(file);
        } catch (const Loftra::TMBError& error) {
            request.reportStatus(noIdentitySentence);
            return present(request.window, error);
        }
        const auto savedAt = request.copy.find("savedAt");
        const double seconds =
            savedAt != request.copy.end() && savedAt->second.get<Plist::TMBPlistDate>()
                ? savedAt->second.get<Plist::TMBPlistDate>()->secondsSince1970
                : 0;
        const QString name = QStringLiteral("Recovered from iCloud · document %1 · snapshot %2 · %3")
                                 .arg(QString::fromStdString(textOf(request.copy, "documentUUID")),
                                      QString::fromStdString(textOf(request.copy, "uuid")), TMBCloudDateText(seconds));
        try {
            request.store->recordSavedData(request.bytes, identity, file, name.toStdString(),
                                           TMBPlistDictionary{{"source", "restore"},
                                                              {"sourceDocumentUUID", textOf(request.copy, "documentUUID")},
                                                              {"snapshotUUID", textOf(request.copy, "uuid")},
                                                              {"savedAt", seconds}});
        } catch (const Loftra::TMBError& error) {
            request.reportStatus(noProvenanceSentence);
            return present(request.window, error);
        }
        request.reportStatus(restoredSentence);
        if (auto* documents = TMBDocumentController::shared()) {
            documents->openDocumentWithContentsOfFile(
                *path, true, [request](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
                    if (error && request.stillValid())
                        TMBDocumentController::shared()->panels().presentError(request.window, *error);
                });
        }
    });
}

} // namespace TMB
