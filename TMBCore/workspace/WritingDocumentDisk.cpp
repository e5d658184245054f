// How a writing document keeps its file and its history in step: binding the identity, the safe
// save, and changes made on disk by another program, which reach the document through the file
// watcher, the application becoming active, and the check before each save.

#include "TMBCore/workspace/TMBWritingDocument.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBFileReplacement.h"

#include "TMBCore/assistant/TMBMCPJournal.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace TMB {

namespace {

const QString historyUnavailableSentence =
    QStringLiteral("The file is available, but Tambrel history could not be opened.");
const QString newCopyNeedsHistorySentence = QStringLiteral("File saved. The new copy needs its own history binding.");
const QString historyNeedsAttentionPrefix = QStringLiteral("File saved. History needs attention: ");
const QString fileUnavailableSentence = QStringLiteral("The document file is unavailable. Locate it before saving.");
const QString acceptChangesFirstSentence =
    QStringLiteral("This file changed on disk. Accept or reject the changes on disk shown in the page first.");
const QString saveAgainSentence = QStringLiteral(
    "The file changed on disk. Its changes are now shown in the page; save again to replace it with your version.");
const QString diskNotUTF8ErrorSentence = QStringLiteral(
    "The file changed on disk and is not valid UTF-8 Markdown. Your edits are kept; saving replaces the file.");
const QString diskNotUTF8StatusSentence =
    QStringLiteral("The file on disk is not valid UTF-8 Markdown. Your edits are kept; saving replaces it.");

// The source name of proposals and journal records that come from the file on disk.
const std::string fileOnDiskSourceName = "File on disk";

std::string_view bytesView(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

bool isStrictUTF8(const QByteArray& bytes)
{
    const std::string_view view = bytesView(bytes);
    return Loftra::TMBToUTF8(Loftra::TMBFromUTF8(view)) == view;
}

// A file's bytes as the Markdown the document's text is compared with: the text the engine reads from
// them (no byte-order mark, U+FFFD for NUL), as UTF-8.
std::string markdownOf(const QByteArray& bytes)
{
    return Loftra::TMBToUTF8(Loftra::TMBDecodeMarkdownFile(bytesView(bytes)).text);
}

} // namespace

void TMBWritingDocument::watchFile()
{
    if (!watcher_.files().isEmpty())
        watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    if (filePath().isEmpty())
        return;
    if (QFileInfo::exists(filePath()))
        watcher_.addPath(filePath());
    watcher_.addPath(QFileInfo(filePath()).absolutePath());
}

void TMBWritingDocument::bindHistoryAtFile(const QString& path)
{
    std::optional<TMBDocumentError> error;
    if (!historyStore_) {
        error = TMBDocumentError{
            .domain = TMBDocumentStoreErrorDomain, .code = 3, .description = historyUnavailableSentence};
    } else if (documentUUID_) {
        if (!historyStore_->bindDocumentUUID(*documentUUID_, path, error)) {
            if (error)
                documentUUID_.reset();
            else
                documentUUID_ = historyStore_->documentUUIDForFile(path, error);
        }
    } else {
        documentUUID_ = historyStore_->documentUUIDForFile(path, error);
    }
    historyError_ = error;
    if (historyError_)
        reportStatus(historyError_->description);
}

void TMBWritingDocument::setFilePath(const QString& path)
{
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (!filePath().isEmpty() && absolute != filePath())
        documentUUID_.reset();
    TMBDocument::setFilePath(absolute);
    for (TMBWritingWindow* window : presentingWindows())
        window->setShownDocument(this, absolute);
    if (!absolute.isEmpty() && QFileInfo::exists(absolute))
        bindHistoryAtFile(absolute);
    watchFile();
    refreshPresentingWindows();
}

bool TMBWritingDocument::writeSafely(const QString& path, const QString& type, TMBSaveOperation operation,
                                     TMBDocumentError* error)
{
    const QString target = QFileInfo(path).absoluteFilePath();
    const bool ownFile = !filePath().isEmpty() && target == filePath();
    if (ownFile && !checkDiskBeforeSaving(error))
        return false;
    const bool newCopy = operation == TMBSaveOperation::saveAs && !ownFile;
    const std::optional<QByteArray> bytes = dataOfType(type, error);
    if (!bytes)
        return false;
    if (const std::optional<TMBDocumentError> failure = TMBReplaceFileContents(target, *bytes)) {
        if (error)
            *error = *failure;
        return false;
    }
    if (operation != TMBSaveOperation::saveTo) {
        setLastDiskData(*bytes);
        dropFileProposal();
    }
    if (ownFile)
        watchFile(); // the rename replaced the watched file
    if (operation == TMBSaveOperation::saveTo)
        return true;
    if (newCopy && historyStore_) {
        std::optional<TMBDocumentError> assignError;
        documentUUID_ = historyStore_->assignNewDocumentUUID(target, assignError);
        historyError_ = assignError;
        if (!documentUUID_) {
            reportStatus(newCopyNeedsHistorySentence);
            return true;
        }
    }
    bindHistoryAtFile(target);
    if (historyStore_ && documentUUID_) {
        std::optional<TMBDocumentError> recordError;
        if (!historyStore_->recordSavedData(*bytes, *documentUUID_, target, std::nullopt, recordError)) {
            historyError_ = recordError;
            reportStatus(historyNeedsAttentionPrefix +
                         (recordError ? recordError->description : QStringLiteral("unavailable")));
        }
    }
    return true;
}

bool TMBWritingDocument::reconcileExternalChange(TMBDocumentError* error)
{
    if (error)
        *error = {};
    if (filePath().isEmpty() || !lastDiskData_)
        return true;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        reportStatus(fileUnavailableSentence);
        if (error)
            *error = {
                .domain = TMBFileErrorDomain, .code = TMBFileReadUnknownError, .description = fileUnavailableSentence};
        return false;
    }
    const QByteArray disk = file.readAll();
    if (disk == *lastDiskData_) {
        dropFileProposal();
        return true;
    }
    if (!isDocumentEdited()) {
        if (!readFromData(disk, fileType().isEmpty() ? TMBMarkdownDocumentType : fileType(), error))
            return false;
        setFileModificationDate(QFileInfo(filePath()).lastModified());
        updateChangeCount(TMBChangeKind::cleared);
        bindHistoryAtFile(filePath());
        if (historyStore_ && documentUUID_) {
            std::optional<TMBDocumentError> ignored;
            historyStore_->recordSavedData(disk, *documentUUID_, filePath(), std::nullopt, ignored);
        }
        reportStatus(TMBReloadedSentence);
        return true;
    }
    if (!proposedDiskData_ || disk != *proposedDiskData_) {
        if (!proposeDiskData(disk, error))
            return false;
    }
    if (fileProposal() && review().isListed(fileProposal())) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileChangedOnDiskError,
                      .description = acceptChangesFirstSentence};
        return false;
    }
    return true;
}

bool TMBWritingDocument::proposeDiskData(const QByteArray& diskData, TMBDocumentError* error)
{
    const QByteArray editorData = sessionMarkdownData();
    dropFileProposal();
    proposedDiskData_ = diskData;
    const std::string diskMarkdown = markdownOf(diskData);
    if (bytesView(editorData) == diskMarkdown)
        return true;
    const QByteArray baseData = lastDiskData_.value_or(QByteArray());
    if (!isStrictUTF8(diskData) || !isStrictUTF8(baseData)) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadInvalidEncodingError,
                      .description = diskNotUTF8ErrorSentence};
        reportStatus(diskNotUTF8StatusSentence);
        return false;
    }
    const QDateTime modified = QFileInfo(filePath()).lastModified();
    const std::string base = markdownOf(baseData);
    std::shared_ptr<Loftra::TMBProposal> proposal = Loftra::TMBProposal::make(
        base, {0, Loftra::TMBFromUTF8(base).size()}, diskMarkdown,
        {.kind = Loftra::TMBProposalSource::fileOnDisk,
         .name = fileOnDiskSourceName,
         .version = modified.isValid() ? modified.toUTC().toString(Qt::ISODate).toStdString() : std::string(),
         .actionName = "Changes on Disk"});
    if (historyStore_ && documentUUID_) {
        // The other editor's version is kept in the history before it becomes a proposal.
        std::optional<TMBDocumentError> ignored;
        historyStore_->recordSavedData(diskData, *documentUUID_, filePath(), std::nullopt, ignored);
    }
    if (!proposal)
        return true; // the baseline and the disk agree on every byte the editor could review
    proposal->rebaseOntoData(bytesView(editorData));
    proposal->setJournal([self = QPointer<TMBWritingDocument>(this),
                          operation = proposal->operationUUID()](const nlohmann::json& event) {
        if (self)
            self->journalFileEvent(operation, event);
    });
    review().setFileProposal(proposal);
    review().addProposal(proposal);
    journalFileEvent(proposal->operationUUID(), {{"kind", "file-propose"},
                                                 {"stage", "proposed"},
                                                 {"baseData", Loftra::TMBMCPBytes(bytesView(editorData))},
                                                 {"diskData", Loftra::TMBMCPBytes(bytesView(diskData))}});
    reportStatus(TMBFileChangedSentence);
    return true;
}

void TMBWritingDocument::journalFileEvent(const std::string& operationUUID, nlohmann::json event) const
{
    if (!documentUUID_)
        return;
    event["operationUUID"] = operationUUID;
    event["documentUUID"] = documentUUID_->toStdString();
    event["at"] = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    event["client"] = fileOnDiskSourceName;
    try {
        Loftra::TMBMCPAppendOperation(std::nullopt, Loftra::TMBMCPStoredRecord(event));
    } catch (const std::exception&) {
        // The journal is a record of what happened; the change on disk is shown either way.
    }
}

void TMBWritingDocument::dropFileProposal()
{
    const std::shared_ptr<Loftra::TMBProposal> old = fileProposal();
    review().setFileProposal(nullptr);
    proposedDiskData_.reset();
    if (old)
        review().removeProposal(old);
}

bool TMBWritingDocument::checkDiskBeforeSaving(TMBDocumentError* error)
{
    const std::optional<QByteArray> shownBefore = proposedDiskData_;
    TMBDocumentError reconcileError;
    if (reconcileExternalChange(&reconcileError))
        return true;
    const bool pendingProposal =
        reconcileError.domain == TMBFileErrorDomain && reconcileError.code == TMBFileChangedOnDiskError;
    if (pendingProposal && shownBefore && proposedDiskData_ && *shownBefore == *proposedDiskData_)
        return true; // the writer has already been shown this change: the save replaces it
    if (error) {
        *error = pendingProposal ? TMBDocumentError{.domain = TMBFileErrorDomain,
                                                    .code = TMBFileChangedOnDiskError,
                                                    .description = saveAgainSentence}
                                 : reconcileError;
    }
    return false;
}

} // namespace TMB
