// How a writing document keeps its file and its history in step: binding the identity, the safe
// save, and changes made on disk by another program, which reach the document through the file
// watcher, the application becoming active, and the check before each save.

#include "TMBCore/workspace/TMBWritingDocument.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBCloudRecoveryController.h"
#include "TMBCore/workspace/TMBDiskBytesKeeper.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBFileReplacement.h"
#include "TMBCore/workspace/TMBSettledFile.h"

#include "TMBCore/assistant/TMBMCPJournal.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>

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
const QString diskBytesKeptSentence = QStringLiteral("Its bytes are kept in \u201c%1\u201d.");
const QString diskBytesNotKeptSentence = QStringLiteral(
    "The file on disk is not valid UTF-8 Markdown and its bytes could not be kept beside it. Your edits are kept; "
    "use Save As to keep them in another file.");

const QString reconnectedSentence =
    QStringLiteral("This file was replaced by another program; its text matches a saved version, so it keeps its "
                   "history.");
const QString leftoverInHistorySentence =
    QStringLiteral("A save of this file was interrupted; the text it was writing is kept in this document's history.");
const QString leftoverBesideSentence =
    QStringLiteral("A save of this file was interrupted; the text it was writing is kept in \u201c%1\u201d.");
const QString movedSentence = QStringLiteral("The file was moved to \u201c%1\u201d; the document follows it.");
// The store's code for a file that cannot be matched to the history it seems to belong to.
constexpr int identityConflictCode = 2;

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

// The file's bytes now, or nothing when it cannot be read.
std::optional<QByteArray> currentFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

void TMBWritingDocument::watchFile()
{
    if (!watcher_.files().isEmpty())
        watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    heldFile_.reset();
    if (filePath().isEmpty())
        return;
    if (QFileInfo::exists(filePath())) {
        watcher_.addPath(filePath());
        heldFile_ = TMBFileDescriptor(::open(QFile::encodeName(filePath()).constData(), O_RDONLY | O_CLOEXEC));
    }
    watcher_.addPath(QFileInfo(filePath()).absolutePath());
}

bool TMBWritingDocument::followMovedFile()
{
    if (filePath().isEmpty() || !heldFile_.valid() || QFileInfo::exists(filePath()))
        return false;
    // The held file still has a name: the kernel knows it, wherever the file went.
    struct stat status {};
    if (::fstat(heldFile_.get(), &status) != 0 || status.st_nlink == 0)
        return false;
    const QString moved = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(heldFile_.get())).symLinkTarget();
    if (moved.isEmpty() || moved == filePath() || !QFileInfo(moved).isFile())
        return false;
    moveToFile(moved);
    reportStatus(movedSentence.arg(QFileInfo(moved).fileName()));
    return true;
}

void TMBWritingDocument::moveToFile(const QString& path)
{
    // The same file under another name keeps its identity, unlike a document given another file.
    TMBDocument::setFilePath(path);
    for (TMBWritingWindow* window : presentingWindows())
        window->setShownDocument(this, path);
    bindHistoryAtFile(path);
    watchFile();
    refreshPresentingWindows();
}

void TMBWritingDocument::takeInLeftoverSaves(const QString& path)
{
    for (const TMBLeftoverSave& leftover : TMBLeftoverSaves(path)) {
        bool kept = lastDiskData_ == leftover.bytes;
        if (!kept && historyStore_ && documentUUID_ && isStrictUTF8(leftover.bytes)) {
            std::optional<TMBDocumentError> ignored;
            kept = historyStore_->recordSavedData(leftover.bytes, *documentUUID_, path, std::nullopt, ignored);
            if (kept)
                reportStatus(leftoverInHistorySentence);
        }
        if (!kept) {
            if (const std::optional<QString> beside = TMBKeepDiskBytesBeside(path, leftover.bytes)) {
                kept = true;
                reportStatus(leftoverBesideSentence.arg(QFileInfo(*beside).fileName()));
            }
        }
        if (kept)
            QFile::remove(leftover.path);
    }
}

void TMBWritingDocument::bindHistoryAtFile(const QString& path)
{
    std::optional<TMBDocumentError> error;
    if (!historyStore_) {
        const QString reason = TMBHistoryUnavailableReason();
        error =
            TMBDocumentError{.domain = TMBDocumentStoreErrorDomain,
                             .code = 3,
                             .description = reason.isEmpty() ? historyUnavailableSentence
                                                             : historyUnavailableSentence + QLatin1Char(' ') + reason};
    } else if (documentUUID_) {
        if (!historyStore_->bindDocumentUUID(*documentUUID_, path, error)) {
            // Only the store's refusal parts the document from its identity; a busy or failing
            // database does not.
            if (error && error->domain == TMBDocumentStoreErrorDomain)
                documentUUID_.reset();
            else if (!error)
                documentUUID_ = historyStore_->documentUUIDForFile(path, error);
        }
    } else {
        documentUUID_ = historyStore_->documentUUIDForFile(path, error);
        if (!documentUUID_ && error && error->domain == TMBDocumentStoreErrorDomain &&
            error->code == identityConflictCode) {
            // Most tools save by renaming a new file over the old one, which loses the attribute.
            std::optional<TMBDocumentError> reconnectError;
            if ((documentUUID_ = historyStore_->reconnectFileByText(path, reconnectError))) {
                historyError_.reset();
                reportStatus(reconnectedSentence);
                return;
            }
        }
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
    // Folder windows that show the document take its new name too.
    for (TMBWritingWindow* window : presentingWindows()) {
        window->setShownDocument(this, absolute);
        window->synchronizeWindowTitle(displayName());
    }
    if (!absolute.isEmpty() && QFileInfo::exists(absolute))
        bindHistoryAtFile(absolute);
    watchFile();
    refreshPresentingWindows();
}

bool TMBWritingDocument::writeSafely(const QString& path, const QString& type, TMBSaveOperation operation,
                                     TMBDocumentError* error)
{
    const QString requested = QFileInfo(path).absoluteFilePath();
    const QString before = filePath();
    followMovedFile();
    // A save to the file's old name goes to where the file was moved.
    const QString target = !before.isEmpty() && requested == before ? filePath() : requested;
    const bool ownFile = !filePath().isEmpty() && target == filePath();
    if (ownFile && !checkDiskBeforeSaving(error))
        return false;
    const bool newCopy = operation == TMBSaveOperation::saveAs && !ownFile;
    const std::optional<QByteArray> bytes = dataOfType(type, error);
    if (!bytes)
        return false;
    // An unchanged document leaves its file as it is.
    if (!ownFile || currentFileBytes(target) != *bytes) {
        const TMBSaveMethod method = TMBChooseSaveMethod(target);
        std::optional<TMBDocumentError> failure = TMBCheckFileWritable(target);
        if (!failure) {
            // Written in place, the file could be cut short by a crash: its new text goes into
            // the history first.
            if (method == TMBSaveMethod::writeInPlace && ownFile && operation != TMBSaveOperation::saveTo)
                recordSavedVersion(*bytes, target);
            failure = TMBReplaceFileContents(target, *bytes, method);
        }
        if (failure) {
            if (error)
                *error = *failure;
            return false;
        }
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
    // The file kept its identity attribute; the queued version binds it again when it is recorded,
    // so the save does not wait on the database.
    if (!ownFile || !documentUUID_)
        bindHistoryAtFile(target);
    recordSavedVersion(*bytes, target);
    return true;
}

void TMBWritingDocument::recordSavedVersion(const QByteArray& bytes, const QString& path)
{
    if (!historyStore_ || !documentUUID_)
        return;
    std::optional<TMBDocumentError> recordError;
    if (!historyStore_->recordSavedData(bytes, *documentUUID_, path, std::nullopt, recordError)) {
        historyError_ = recordError;
        reportStatus(historyNeedsAttentionPrefix +
                     (recordError ? recordError->description : QStringLiteral("unavailable")));
    }
    // The saved bytes also go to the cloud recovery controller (nothing leaves without consent).
    cloudRecovery().noteSuccessfulSave(bytes, *documentUUID_);
}

bool TMBWritingDocument::reconcileExternalChange(TMBDocumentError* error)
{
    if (error)
        *error = {};
    if (filePath().isEmpty() || !lastDiskData_)
        return true;
    followMovedFile();
    std::optional<QByteArray> disk = currentFileBytes(filePath());
    if (disk && *disk == *lastDiskData_) {
        dropFileProposal();
        return true;
    }
    // Changed: read it again once the other program has finished writing it.
    if (disk)
        disk = TMBReadSettledFile(filePath());
    if (!disk) {
        reportStatus(fileUnavailableSentence);
        if (error)
            *error = {
                .domain = TMBFileErrorDomain, .code = TMBFileReadUnknownError, .description = fileUnavailableSentence};
        return false;
    }
    if (*disk == *lastDiskData_) {
        dropFileProposal();
        return true;
    }
    if (!isDocumentEdited()) {
        if (!readFromData(*disk, fileType().isEmpty() ? TMBMarkdownDocumentType : fileType(), error))
            return false;
        setFileModificationDate(QFileInfo(filePath()).lastModified());
        updateChangeCount(TMBChangeKind::cleared);
        bindHistoryAtFile(filePath());
        if (historyStore_ && documentUUID_) {
            std::optional<TMBDocumentError> ignored;
            historyStore_->recordSavedData(*disk, *documentUUID_, filePath(), std::nullopt, ignored);
        }
        reportStatus(TMBReloadedSentence);
        return true;
    }
    if (!proposedDiskData_ || *disk != *proposedDiskData_) {
        if (!proposeDiskData(*disk, error))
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
        // Neither a proposal nor a saved version can hold these bytes: they go beside the file.
        const std::optional<QString> kept = TMBKeepDiskBytesBeside(filePath(), diskData);
        unreadableDiskKept_ = kept.has_value();
        const QString status =
            kept ? diskNotUTF8StatusSentence + QLatin1Char(' ') + diskBytesKeptSentence.arg(QFileInfo(*kept).fileName())
                 : diskBytesNotKeptSentence;
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadInvalidEncodingError,
                      .description = kept ? diskNotUTF8ErrorSentence : diskBytesNotKeptSentence};
        reportStatus(status);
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
    unreadableDiskAsked_ = false;
    unreadableDiskKept_ = false;
    if (old)
        review().removeProposal(old);
}

bool TMBWritingDocument::checkDiskBeforeSaving(TMBDocumentError* error)
{
    const std::optional<QByteArray> shownBefore = proposedDiskData_;
    TMBDocumentError reconcileError;
    const bool reconciled = reconcileExternalChange(&reconcileError);
    if (proposedDiskData_ && !isStrictUTF8(*proposedDiskData_) &&
        (reconciled || reconcileError.code == TMBFileReadInvalidEncodingError)) {
        // Bytes the page cannot show: the first save asks, and no save replaces them unless they
        // were kept beside the file.
        if (unreadableDiskKept_ && unreadableDiskAsked_)
            return true;
        unreadableDiskAsked_ = true;
        if (error) {
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadInvalidEncodingError,
                      .description = unreadableDiskKept_ ? diskNotUTF8ErrorSentence : diskBytesNotKeptSentence};
        }
        return false;
    }
    if (reconciled)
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
