#pragma once
// The document of one Markdown file. It owns the file's editing session for its whole life, keeps
// the bytes last read from or written to disk (the baseline), knows the file's identity in the
// document store, and turns every session revision made through its windows or through
// applyMarkdownData into exactly one undo step. Reading is strict UTF-8. Saving checks the disk first,
// and changes made on disk by another program reload an unedited document or become a proposal.

#include "TMBCore/platform/files/TMBFileDescriptor.h"
#include "TMBCore/publish/Publications.h"
#include "TMBCore/session/TMBSession.h"
#include "TMBCore/window/TMBPageProposalSource.h"
#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBWritingWindowDelegate.h"
#include "TMBCore/workspace/TMBDocument.h"
#include "TMBCore/workspace/TMBHistoryStore.h"
#include "TMBCore/workspace/TMBWritingDocumentReview.h"
#include "TMBCore/workspace/TMBWritingOutput.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <memory>
#include <vector>

namespace TMB::Loftra {
class TMBDocumentStore;
}

namespace TMB {

class TMBCloudRecoveryController;
class TMBFolderDocument;
class TMBPreparedMarkdownEdit;
class TMBPublishWindow;
class TMBVariantsController;
class TMBVersionsController;

// The sentences of the writing document.
inline const QString TMBNotUTF8Sentence = QStringLiteral("This document is not valid UTF-8 Markdown.");
inline const QString TMBFinishCompositionSentence =
    QStringLiteral("Finish the current text composition before saving.");
inline const QString TMBReloadedSentence = QStringLiteral("Reloaded changes saved by another editor.");
inline const QString TMBFileChangedSentence = QStringLiteral("File changed on disk");
inline const QString TMBEditMarkdownActionName = QStringLiteral("Edit Markdown");

class TMBWritingDocument : public TMBDocument,
                           public TMBWritingWindowDelegate,
                           public TMBPageProposalSource,
                           public TMBShownDocument {
public:
    explicit TMBWritingDocument(TMBHistoryStore* historyStore = TMBSharedHistoryStore());
    ~TMBWritingDocument() override;

    Loftra::TMBLoftraSession& loftraSession() override { return *session_; }
    std::optional<QString> documentUUID() const { return documentUUID_; }
    std::optional<TMBDocumentError> historyError() const { return historyError_; }
    std::optional<QByteArray> sourceBaselineData() const override { return lastDiskData_; }
    TMBHistoryStore* historyStore() const { return historyStore_; }
    TMBFolderDocument* folder() const { return folder_; }
    void setFolder(TMBFolderDocument* folder) { folder_ = folder; }

    // Announced after every change of the baseline, also when the bytes stay the same.
    void onSourceBaselineChange(std::function<void()> observer) { baselineObservers_.push_back(std::move(observer)); }
    void setLastDiskData(const QByteArray& bytes);

    // Windows: its own, then the folder windows that show it.
    QList<TMBWritingWindow*> presentingWindows() const;
    void addPresentingWindow(TMBWritingWindow* window) override;

    // As the windows that show it see it.
    QObject* shownObject() override { return this; }
    TMBWritingWindowDelegate* shownDelegate() override { return this; }
    TMBResponder* shownResponder() override { return this; }
    QUndoStack* shownUndoStack() override { return &undoStack(); }
    QString shownFilePath() const override { return filePath(); }
    QString shownDisplayName() const override { return displayName(); }
    bool shownEdited() const override { return isDocumentEdited(); }
    void reportStatus(const QString& text);
    void makeWindowControllers() override;
    // A member leaves its folder as it closes, so that the folder shows another member at once.
    void close() override;
    void showWindows() override;
    QWidget* windowForSheet() const override;

    // Text.
    bool readFromData(const QByteArray& data, const QString& type, TMBDocumentError* error) override;
    bool readFromFile(const QString& path, const QString& type, TMBDocumentError* error) override;
    // The file's bytes: the session's text, with the byte-order mark and NUL bytes of the file as read.
    std::optional<QByteArray> dataOfType(const QString& type, TMBDocumentError* error) override;
    // The Markdown other subsystems read and change: the session's text as UTF-8.
    std::optional<QByteArray> currentMarkdownData(TMBDocumentError* error);
    QByteArray sessionMarkdownData() const;
    // The one way other subsystems change an open document: one undo step. `companion`, when given,
    // belongs to that step and runs after its text was undone and after it was redone.
    bool applyMarkdownData(const QByteArray& replacement, std::uint64_t location, std::uint64_t length,
                           const QByteArray& expected, const QString& actionName, TMBDocumentError* error,
                           std::function<void()> companion = {});
    // The same edit prepared to be proven off the main thread and installed later; none with the refusal.
    std::shared_ptr<TMBPreparedMarkdownEdit> prepareMarkdownData(const QByteArray& replacement, std::uint64_t location,
                                                                 std::uint64_t length, const QByteArray& expected,
                                                                 const QString& actionName, TMBDocumentError* error,
                                                                 std::function<void()> companion = {});

    bool isDocumentEdited() const override;
    void updateChangeCount(TMBChangeKind kind) override;

    // Undo bridge and window delegate.
    void writingWindowDidCommitEdit() override;
    void writingWindowRequestedUndo() override;
    void writingWindowRequestedRedo() override;

    // Files, history and changes on disk.
    void bindHistoryAtFile(const QString& path);
    void setFilePath(const QString& path) override;
    bool writeSafely(const QString& path, const QString& type, TMBSaveOperation operation,
                     TMBDocumentError* error) override;
    bool reconcileExternalChange(TMBDocumentError* error);
    bool proposeDiskData(const QByteArray& diskData, TMBDocumentError* error);
    void dropFileProposal();
    bool checkDiskBeforeSaving(TMBDocumentError* error);
    void checkExternalChange() { reconcileExternalChange(nullptr); }

    // Pending proposals, oldest first (the file proposal among them), and their review.
    const std::vector<std::shared_ptr<Loftra::TMBProposal>>& proposals() const { return review_.review().proposals(); }
    // The proposal made from the last change on disk, listed or not.
    const std::shared_ptr<Loftra::TMBProposal>& fileProposal() const { return review_.review().fileProposal(); }
    Loftra::TMBProposalReview& review() { return review_.review(); }
    // The document as the MCP server reaches it.
    Loftra::TMBMCPDocument& assistantDocument() { return review_; }
    // Announces that the list or a listed proposal's parts changed; the windows showing the document
    // rebuild their proposal overlay and update their disk status.
    void postProposalsChange();
    // The proposals as the windows' pages show and review them.
    QString diskStatus() const override;
    std::vector<Loftra::TMBOverlayProposal> pageProposals() const override;
    std::optional<QString> acceptProposalPart(const std::string& uuid, std::uint64_t part) override;
    std::optional<QString> rejectProposalPart(const std::string& uuid, std::uint64_t part) override;
    void onProposalsChange(std::function<void()> observer) { proposalObservers_.push_back(std::move(observer)); }

    // Printing and the preview window (WritingDocumentOutput.cpp).
    void printDocument();
    TMBWritingPreviewController* showPreview();
    TMBWritingPreviewController* preview() const { return preview_; }
    // The cloud recovery window and after-save hook, made on first use and kept (CloudRecovery.cpp).
    TMBCloudRecoveryController& cloudRecovery();
    void showCloudRecovery();
    std::shared_ptr<Loftra::TMBDocumentStore> documentStore() const;
    bool respondsToAction(const QString& action) const override;
    bool validateAction(const TMBActionRequest& request) const override;
    void performAction(const TMBActionRequest& request) override;

    // History commands (WritingDocumentVersions.cpp): the Versions window, writing alternatives,
    // Save Version and Start Separate History.
    void showVersions();
    TMBVersionsController* versionsController() const { return versions_.get(); }
    void showWritingAlternatives();
    // The alternatives controller, made on first use; none without a history store.
    TMBVariantsController* alternativesController();
    // Drafts an alternative of the paragraph ("paragraph") or section ("section") at the caret.
    void createAlternativeOfKind(const QString& kind);
    void saveNamedVersion();
    void startSeparateHistory();

    // Export and publishing (WritingDocumentPublish.cpp).
    void exportHTML();
    void exportPDF();
    void publishDocument();
    void publishProject();
    void publishProjectAgain();
    // The project folder around the file when it has a saved publish profile.
    std::optional<QString> publishProfileRoot() const;
    // Makes and shows the publish window of the chapters, which closes again when its first snapshot
    // cannot be built; with a project folder its chapter order and profile are the folder's, else the document's own settings.
    void showPublishChapters(std::vector<Loftra::TMBPublishChapterInput> chapters,
                             std::vector<std::filesystem::path> roots, const std::optional<QString>& project);
    // The window of the last publication started here, or null.
    TMBPublishWindow* publishWindow() const { return publish_.get(); }

private:
    friend class TMBPreparedMarkdownEdit;
    // The history commands as responder actions (WritingDocumentVersions.cpp).
    static bool isHistoryCommand(const QString& action);
    bool validateHistoryCommand(const QString& action) const;
    void performHistoryCommand(const QString& action);
    // Asks every presenting window to commit the text it holds; false while one is composing.
    bool commitPresentingWindows(TMBDocumentError* error);
    QString exportName() const;
    void writeExport(const QString& path, std::function<std::string()> bytes);
    void registerEngineUndo(const QString& actionName, std::function<void()> companion = {});
    void undoEngineEdit();
    void redoEngineEdit();
    void refreshPresentingWindows();
    void watchFile();
    // Keeps the text of saves of this file that a stopped program left unfinished, then removes them.
    void takeInLeftoverSaves(const QString& path);
    bool followMovedFile();
    void moveToFile(const QString& path);
    // Records the saved bytes as a version; a failure is the history error, shown in the status.
    void recordSavedVersion(const QByteArray& bytes, const QString& path);
    void journalFileEvent(const std::string& operationUUID, nlohmann::json event) const;

    std::unique_ptr<Loftra::TMBLoftraSession> session_;
    std::optional<QString> documentUUID_;
    std::optional<TMBDocumentError> historyError_;
    // The last status reported while no window presented the document.
    std::optional<QString> unshownStatus_;
    std::optional<QByteArray> lastDiskData_;
    std::optional<QByteArray> proposedDiskData_;
    // For proposed disk bytes that are not UTF-8: whether a save has asked about them, and whether
    // they were kept beside the file.
    bool unreadableDiskAsked_ = false;
    bool unreadableDiskKept_ = false;
    TMBHistoryStore* historyStore_;
    QList<QPointer<TMBWritingWindow>> visitors_;
    TMBFolderDocument* folder_ = nullptr;
    std::vector<std::function<void()>> baselineObservers_;
    std::vector<std::function<void()>> proposalObservers_;
    QFileSystemWatcher watcher_;
    QTimer settleTimer_;
    // The file as opened when it was last read, saved or followed: it reaches the file wherever
    // it is moved on its file system.
    TMBFileDescriptor heldFile_;
    TMBWritingDocumentReview review_{*this};
    QPointer<TMBWritingPreviewController> preview_;
    std::unique_ptr<TMBPublishWindow> publish_;
    std::unique_ptr<TMBVersionsController> versions_;
    std::unique_ptr<TMBVariantsController> alternatives_;
    std::unique_ptr<TMBCloudRecoveryController> cloudRecovery_;
};

} // namespace TMB
