// The writing document's text, baseline, edited state, undo bridge and windows.

#include "TMBCore/workspace/TMBAssistantInspector.h"
#include "TMBCore/workspace/TMBPublishWindow.h"
#include "TMBCore/workspace/TMBVariantsController.h"
#include "TMBCore/workspace/TMBVersionsController.h"
#include "TMBCore/workspace/TMBVersionsPane.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"
#include "TMBCore/window/TMBDiskStatus.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBCloudRecoveryController.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBEngineUndoCommand.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBPreparedMarkdownEdit.h"
#include "TMBCore/workspace/TMBSettledFile.h"
#include "TMBCore/workspace/TMBWritingOutput.h"

#include <QGuiApplication>

#include <exception>
#include <string_view>
#include <utility>

namespace TMB {

namespace {

// Holds one Markdown document's text in a session and keeps the file, the undo stack and the
// windows in step with it. Reading decodes a file into the session and records its bytes in
// lastDiskData_, the baseline that saving encodes against. Edits come either from a window that
// has already changed the session, or as a prepared edit that is proven on a copy and then
// installed; both add an undo command, update the edited mark and schedule a review. dataOfType
// and currentMarkdownData make the windows commit pending text first. A folder's member is shown
// by the folder and makes no window of its own.
const QString replacementOutOfRangeSentence =
    QStringLiteral("The replacement must be UTF-8 Markdown within the document's current range.");
const QString documentChangedSentence =
    QStringLiteral("The document changed since this operation was prepared. Refresh it before applying changes.");

// The view does not copy, so the byte array must outlive it and stay unchanged meanwhile.
std::string_view bytesView(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

// The session starts with empty text, so session_ can be used before any file has been read.
TMBWritingDocument::TMBWritingDocument(TMBHistoryStore* historyStore)
    : session_(std::make_unique<Loftra::TMBLoftraSession>(std::u16string())), historyStore_(historyStore)
{
    setFileType(TMBMarkdownDocumentType);
    // Coming back to the application checks the file at once, without waiting for a watcher notice
    // or the settle timer.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            checkExternalChange();
    });
    // A change notice is acted on once the file has stood still for a moment: programs that write
    // in place send several notices for one change.
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(TMBFileSettleMoment);
    connect(&settleTimer_, &QTimer::timeout, this, [this] {
        checkExternalChange(); // first: it follows a moved file through the file still held
        watchFile();
    });
    // Starting a running timer restarts it, so a burst of notices leads to one check after the
    // last of them.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settleTimer_.start(); });
    // QFileSystemWatcher stops watching a file that is renamed or removed, so a directory notice
    // matters only while the document's path is missing from the watched files.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A program that saves by renaming replaces the watched file, and a move takes it away.
        if (!filePath().isEmpty() && !watcher_.files().contains(filePath()))
            settleTimer_.start();
    });
}

// The folder is told here only if close has not already done so. Deleting a null preview does
// nothing.
TMBWritingDocument::~TMBWritingDocument()
{
    delete preview_.data();
    if (folder_)
        folder_->forgetMember(this);
}

// Baseline observers are told before the windows, and both find the new bytes already in place.
void TMBWritingDocument::setLastDiskData(const QByteArray& bytes)
{
    lastDiskData_ = bytes;
    for (const auto& observer : baselineObservers_)
        observer();
    for (TMBWritingWindow* window : presentingWindows())
        window->sourceBaselineChanged();
}

// Takes the document's own windows that show it or show nothing yet, then visiting windows that
// show it now. An own window turned to another document is left out, and a window found in both
// lists appears once. Visitors are held weakly, so a destroyed one is skipped.
QList<TMBWritingWindow*> TMBWritingDocument::presentingWindows() const
{
    QList<TMBWritingWindow*> windows;
    for (TMBWritingWindow* window : windowControllers()) {
        if (!window->shownDocument() || window->shownDocument() == this)
            windows.append(window);
    }
    for (const QPointer<TMBWritingWindow>& visitor : visitors_) {
        if (visitor && visitor->shownDocument() == this && !windows.contains(visitor.data()))
            windows.append(visitor.data());
    }
    return windows;
}

void TMBWritingDocument::addPresentingWindow(TMBWritingWindow* window)
{
    if (!visitors_.contains(window))
        visitors_.append(window);
}

void TMBWritingDocument::reportStatus(const QString& text)
{
    const QList<TMBWritingWindow*> windows = presentingWindows();
    // Said while the document is being opened, before it has a window: the window says it first.
    unshownStatus_ = windows.isEmpty() ? std::optional<QString>(text) : std::nullopt;
    for (TMBWritingWindow* window : windows)
        window->reportDocumentStatus(text);
}

void TMBWritingDocument::refreshPresentingWindows()
{
    for (TMBWritingWindow* window : presentingWindows())
        window->refreshFromSession();
}

// The window is fully wired before addWindowController registers it. The edited mark is set
// afterwards, because the document may already differ from its saved text when the window is made.
void TMBWritingDocument::makeWindowControllers()
{
    if (folder_) {
        folder_->showMember(this);
        return;
    }
    auto* window = new TMBWritingWindow(*session_);
    window->setWritingDelegate(this, this);
    window->setDocumentResponder(this, this);
    window->setUndoStack(&undoStack());
    window->setShownDocument(this, filePath());
    window->setOwnDocument(this);
    auto* versions = new TMBVersionsPane;
    versions->setDocument(this);
    window->installVersionsPane(versions);
    TMBShowAssistantDocument(*window, this);
    addWindowController(window);
    window->setDocumentEdited(isDocumentEdited());
    // The held status is taken out as it is reported, so a second window does not repeat it. A
    // history error is reported only when no status is waiting.
    if (unshownStatus_)
        window->reportDocumentStatus(*std::exchange(unshownStatus_, std::nullopt));
    else if (historyError_)
        window->reportDocumentStatus(historyError_->description);
}

// folder_ is cleared before the folder is told, so neither the destructor nor a call back into
// this document can tell it a second time.
void TMBWritingDocument::close()
{
    if (TMBFolderDocument* folder = std::exchange(folder_, nullptr))
        folder->forgetMember(this);
    TMBDocument::close();
}

void TMBWritingDocument::showWindows()
{
    if (folder_) {
        folder_->showMember(this);
        return;
    }
    TMBDocument::showWindows();
}

// A folder's member has no window of its own, so its sheets go on the first window presenting it,
// or on none if it is not shown.
QWidget* TMBWritingDocument::windowForSheet() const
{
    if (folder_) {
        const QList<TMBWritingWindow*> windows = presentingWindows();
        return windows.isEmpty() ? nullptr : windows.front();
    }
    return TMBDocument::windowForSheet();
}

// Decoding and the session reset come first because both can refuse. The file proposal, baseline
// and undo stack change only after they succeed, so a failed read leaves the document as it was.
bool TMBWritingDocument::readFromData(const QByteArray& data, const QString&, TMBDocumentError* error)
{
    // A text the session refuses (one too large for memory) is a document that cannot be read; the
    // session keeps what it held, as its reset changes nothing when it refuses.
    const auto refuse = [error](const char* sentence) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadUnknownError,
                      .description = QString::fromUtf8(sentence)};
        return false;
    };
    try {
        const Memory::TMBLargeDocumentMemory memory(static_cast<std::size_t>(data.size()));
        std::optional<std::u16string> text = Loftra::TMBDecodeStrictMarkdownFile(bytesView(data));
        if (!text) {
            if (error)
                *error = {.domain = TMBFileErrorDomain,
                          .code = TMBFileReadInvalidEncodingError,
                          .description = TMBNotUTF8Sentence};
            return false;
        }
        session_->reset(std::move(*text));
    } catch (const std::bad_alloc&) {
        return refuse(Loftra::TMBSessionOutOfMemoryMessage);
    } catch (const std::invalid_argument& refusal) {
        return refuse(refusal.what());
    }
    dropFileProposal();
    setLastDiskData(data);
    // The old commands stand for steps of the text just replaced, so they must not stay on the
    // stack.
    undoStack().clear();
    refreshPresentingWindows();
    review().scheduleReconcile();
    return true;
}

// History comes after the base class has read the file, since recording needs the baseline as well
// as a store and a document identity. A recording failure does not fail the read; it is kept in
// historyError_ for makeWindowControllers to report.
bool TMBWritingDocument::readFromFile(const QString& path, const QString& type, TMBDocumentError* error)
{
    if (!TMBDocument::readFromFile(path, type, error))
        return false;
    bindHistoryAtFile(path);
    if (historyStore_ && documentUUID_ && lastDiskData_) {
        std::optional<TMBDocumentError> recordError;
        historyStore_->recordSavedData(*lastDiskData_, *documentUUID_, path, std::nullopt, recordError);
        historyError_ = recordError;
    }
    takeInLeftoverSaves(path);
    return true;
}

// Stops at the first window that cannot commit its text, and windows asked before it stay
// committed. The error uses the cancelled code with a sentence about finishing the composition.
bool TMBWritingDocument::commitPresentingWindows(TMBDocumentError* error)
{
    for (TMBWritingWindow* window : presentingWindows()) {
        if (!window->commitPendingText()) {
            if (error)
                *error = {.domain = TMBFileErrorDomain,
                          .code = TMBUserCancelledError,
                          .description = TMBFinishCompositionSentence};
            return false;
        }
    }
    return true;
}

std::optional<QByteArray> TMBWritingDocument::dataOfType(const QString&, TMBDocumentError* error)
{
    if (!commitPresentingWindows(error))
        return std::nullopt;
    // The file's own byte-order mark and the NUL bytes the writer left alone go back into the file.
    return toBytes(Loftra::TMBEncodeMarkdownFile(*session_->buffer.text,
                                                 lastDiskData_ ? bytesView(*lastDiskData_) : std::string_view()));
}

// Gives the plain UTF-8 text without what dataOfType restores from the file. These are the bytes
// that prepareMarkdownData compares with expected, so a caller must not pass the file's raw bytes
// instead.
std::optional<QByteArray> TMBWritingDocument::currentMarkdownData(TMBDocumentError* error)
{
    if (!commitPresentingWindows(error))
        return std::nullopt;
    return sessionMarkdownData();
}

// Reads the session as it stands; text still pending in a window is not included.
QByteArray TMBWritingDocument::sessionMarkdownData() const
{
    return toBytes(Loftra::TMBToUTF8(*session_->buffer.text));
}

// Prepares, proves and installs in that order and stops at the first step that fails, which fills
// in the error.
bool TMBWritingDocument::applyMarkdownData(const QByteArray& replacement, std::uint64_t location, std::uint64_t length,
                                           const QByteArray& expected, const QString& actionName,
                                           TMBDocumentError* error, std::function<void()> companion)
{
    const std::shared_ptr<TMBPreparedMarkdownEdit> edit =
        prepareMarkdownData(replacement, location, length, expected, actionName, error, std::move(companion));
    return edit && edit->prove(error) && edit->install(error);
}

// Here expected is the whole document as UTF-8 and not just the replaced range, while location and
// length count UTF-16 units of the session's text. The session's text is not replaced yet, though
// pending window text is committed into it.
std::shared_ptr<TMBPreparedMarkdownEdit>
TMBWritingDocument::prepareMarkdownData(const QByteArray& replacement, std::uint64_t location, std::uint64_t length,
                                        const QByteArray& expected, const QString& actionName, TMBDocumentError* error,
                                        std::function<void()> companion)
{
    const std::optional<QByteArray> current = currentMarkdownData(error);
    if (!current)
        return nullptr;
    if (*current != expected) {
        if (error)
            *error = {.domain = TMBDocumentStoreErrorDomain, .code = 4, .description = documentChangedSentence};
        return nullptr;
    }
    std::optional<std::u16string> text = Loftra::TMBDecodeStrictMarkdownFile(bytesView(replacement));
    const std::uint64_t units = session_->buffer.text->size();
    // Subtracting avoids the overflow that location + length could cause, and is valid because
    // location was checked first. With 10 units, location 8 and length 2 pass, length 3 is
    // refused, and location 10 with length 0 appends.
    if (!text || location > units || length > units - location) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadInvalidEncodingError,
                      .description = replacementOutOfRangeSentence};
        return nullptr;
    }
    return std::shared_ptr<TMBPreparedMarkdownEdit>(new TMBPreparedMarkdownEdit(
        *this, *session_, std::move(*text), location, length, actionName, std::move(companion)));
}

// replacementLength_ reads the member and not the moved-from parameter, so it must be declared
// after replacement_. The length is stored separately because prove moves the text away and
// install still needs it.
TMBPreparedMarkdownEdit::TMBPreparedMarkdownEdit(TMBWritingDocument& document, const Loftra::TMBLoftraSession& session,
                                                 std::u16string replacement, std::uint64_t location,
                                                 std::uint64_t length, QString actionName,
                                                 std::function<void()> companion)
    : document_(&document),
      candidate_(session),
      revision_(session.buffer.revision),
      replacement_(std::move(replacement)),
      replacementLength_(replacement_.size()),
      location_(location),
      length_(length),
      actionName_(std::move(actionName)),
      companion_(std::move(companion))
{
}

// Consumes the replacement text, so an edit is proven once; after a refusal a new edit has to be
// prepared.
bool TMBPreparedMarkdownEdit::prove(TMBDocumentError* error)
{
    // The replacement runs on the copy, so a refusal leaves the session exactly as it was.
    try {
        candidate_.replaceSource({location_, location_ + length_}, std::move(replacement_));
    } catch (const std::exception& refusal) {
        if (error)
            *error = {
                .domain = TMBDocumentStoreErrorDomain, .code = 4, .description = QString::fromUtf8(refusal.what())};
        return false;
    }
    proven_ = true;
    return true;
}

// Moves the candidate into the existing session object instead of swapping the pointer, so the
// session handed to the windows keeps its address.
bool TMBPreparedMarkdownEdit::install(TMBDocumentError* error)
{
    TMBWritingDocument* document = document_.data();
    // The edit is void without proof, when the document is gone, or when the session has moved
    // past the revision it was copied from. Installing in that last case would overwrite the newer
    // edits.
    if (!proven_ || !document || document->session_->buffer.revision != revision_) {
        if (error)
            *error = {.domain = TMBDocumentStoreErrorDomain, .code = 4, .description = documentChangedSentence};
        return false;
    }
    // The writer's selection stays where it stood in the text, moved along by the edit: an edit the writer
    // did not type (an assistant's, one arriving while the writer types elsewhere) must not take the caret.
    const Loftra::TMBSelection writer = document->session_->buffer.selection.active;
    // For example, replacing 3 units at 5 with 7 units leaves offset 5 at 5, sends offset 6 inside
    // the old range to the end of the new text at 12, and shifts offset 10 to 14. The last branch
    // cannot go below zero, as the offset there is at least location_ + length_.
    const auto moved = [this](std::uint64_t offset) -> std::uint64_t {
        if (offset <= location_)
            return offset;
        if (offset < location_ + length_)
            return location_ + replacementLength_;
        return offset - length_ + replacementLength_;
    };
    *document->session_ = std::move(candidate_);
    proven_ = false; // installed once
    // If the candidate's revision equals the starting one there is no step to undo, so the command
    // and change count are skipped.
    if (document->session_->buffer.revision != revision_) {
        document->session_->buffer.finalizeSelection(document->session_->buffer.revision,
                                                     {moved(writer.anchor), moved(writer.caret)});
        // The companion is not run here; it is stored in the command and runs on undo and redo.
        document->registerEngineUndo(actionName_, std::move(companion_));
        document->updateChangeCount(TMBChangeKind::done);
    }
    document->refreshPresentingWindows();
    document->review().scheduleReconcile();
    return true;
}

// Compares texts instead of counting changes, so undoing back to the saved text reads as unedited.
// Equal pointers settle it without comparing characters, and one missing text counts as a
// difference. Text pending in a window also counts, though the session does not hold it yet.
bool TMBWritingDocument::isDocumentEdited() const
{
    const auto& buffer = session_->buffer;
    if (buffer.text != buffer.savedText && (!buffer.text || !buffer.savedText || *buffer.text != *buffer.savedText))
        return true;
    for (TMBWritingWindow* window : presentingWindows()) {
        if (window->hasPendingText())
            return true;
    }
    return false;
}

void TMBWritingDocument::updateChangeCount(TMBChangeKind kind)
{
    TMBDocument::updateChangeCount(kind);
    // The current text becomes the saved one before isDocumentEdited is asked below; otherwise the
    // windows would still be marked edited after a save.
    if (kind == TMBChangeKind::cleared)
        session_->buffer.savedText = session_->buffer.text;
    const bool edited = isDocumentEdited();
    for (TMBWritingWindow* window : presentingWindows()) {
        // presentingWindows also lists own windows that show nothing yet, and those get no mark
        // here.
        if (window->shownDocument() == this)
            window->setDocumentEdited(edited);
    }
}

// Adds one command for a step the session already holds, so it must be called after the edit. The
// session does the text work, and the companion runs after it in both directions so that related
// state can follow. The commands capture this document and must not outlive it.
void TMBWritingDocument::registerEngineUndo(const QString& actionName, std::function<void()> companion)
{
    undoStack().push(new TMBEngineUndoCommand(
        actionName,
        [this, companion] {
            undoEngineEdit();
            if (companion)
                companion();
        },
        [this, companion] {
            redoEngineEdit();
            if (companion)
                companion();
        }));
}

// When the session has no step to take back, the windows, the change count and the review are left
// alone.
void TMBWritingDocument::undoEngineEdit()
{
    if (!session_->undo())
        return;
    refreshPresentingWindows();
    updateChangeCount(TMBChangeKind::undone);
    review().scheduleReconcile();
}

void TMBWritingDocument::redoEngineEdit()
{
    if (!session_->redo())
        return;
    refreshPresentingWindows();
    updateChangeCount(TMBChangeKind::redone);
    review().scheduleReconcile();
}

// The window has already put its edit into the session, so only the undo command, the edited mark
// and the review remain to be done.
void TMBWritingDocument::writingWindowDidCommitEdit()
{
    registerEngineUndo(TMBEditMarkdownActionName);
    updateChangeCount(TMBChangeKind::done);
    review().scheduleReconcile();
}

// Goes through the undo stack and not straight to the session. The command then calls
// undoEngineEdit and its companion, which keeps stack and session in step.
void TMBWritingDocument::writingWindowRequestedUndo()
{
    undoStack().undo();
}

void TMBWritingDocument::writingWindowRequestedRedo()
{
    undoStack().redo();
}

// One proposal that came from the file on disk is enough for the status; otherwise the text is
// empty.
QString TMBWritingDocument::diskStatus() const
{
    const auto& listed = proposals();
    const bool fromDisk = std::any_of(listed.begin(), listed.end(), [](const auto& proposal) {
        return proposal->sourceKind() == Loftra::TMBProposalSource::fileOnDisk;
    });
    return fromDisk ? TMBFileChangedOnDiskStatus : QString();
}

std::vector<Loftra::TMBOverlayProposal> TMBWritingDocument::pageProposals() const
{
    std::vector<Loftra::TMBOverlayProposal> shown;
    for (const std::shared_ptr<Loftra::TMBProposal>& proposal : proposals()) {
        // The reference points into shown and stays valid because nothing more is added to shown
        // until this entry's parts are filled.
        Loftra::TMBOverlayProposal& entry = shown.emplace_back(Loftra::TMBOverlayProposal{
            .uuid = proposal->uuid(),
            .sourceKind = proposal->sourceKind(),
            .sourceName = proposal->sourceName(),
            .receivedAt = proposal->receivedAt(),
            .baseData = proposal->baseData(),
        });
        for (const Loftra::TMBProposalPart& part : proposal->parts())
            entry.parts.push_back({.index = part.index, .state = part.state, .range = part.range, .data = part.data});
    }
    return shown;
}

namespace {

// Gives null when no proposal has the uuid, and the first match if several do.
std::shared_ptr<Loftra::TMBProposal> listedProposal(const std::vector<std::shared_ptr<Loftra::TMBProposal>>& listed,
                                                    const std::string& uuid)
{
    const auto found =
        std::find_if(listed.begin(), listed.end(), [&uuid](const auto& proposal) { return proposal->uuid() == uuid; });
    return found == listed.end() ? nullptr : *found;
}

} // namespace

// No value means the part was accepted. An empty string means no listed proposal has this uuid,
// and a refusal by the review comes back as its message. The shared pointer keeps the proposal
// alive even if accepting the part takes it off the list.
std::optional<QString> TMBWritingDocument::acceptProposalPart(const std::string& uuid, std::uint64_t part)
{
    const std::shared_ptr<Loftra::TMBProposal> proposal = listedProposal(proposals(), uuid);
    if (!proposal)
        return QString();
    try {
        review().acceptPart(proposal, part);
    } catch (const std::exception& refusal) {
        return QString::fromUtf8(refusal.what());
    }
    return std::nullopt;
}

// Answers in the same form as acceptProposalPart, with no value for success, so callers can treat
// both alike.
std::optional<QString> TMBWritingDocument::rejectProposalPart(const std::string& uuid, std::uint64_t part)
{
    const std::shared_ptr<Loftra::TMBProposal> proposal = listedProposal(proposals(), uuid);
    if (!proposal)
        return QString();
    try {
        review().rejectPart(proposal, part);
    } catch (const std::exception& refusal) {
        return QString::fromUtf8(refusal.what());
    }
    return std::nullopt;
}

// Presenting windows are told before the other observers, so an observer that looks at a window
// finds it already notified.
void TMBWritingDocument::postProposalsChange()
{
    for (TMBWritingWindow* window : presentingWindows())
        window->documentProposalsChanged(this);
    for (const auto& observer : proposalObservers_)
        observer();
}

} // namespace TMB
