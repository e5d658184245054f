// The Local Documents window. Every panel it opens may outlive the selection it was opened for, so
// each answer first checks that the same document (and version) is still selected. A copy is written
// with the writer that never replaces a file, then given an identity and a first version of its own;
// when that history cannot be recorded the file stays and the writer is told so.

#include "TMBCore/workspace/TMBLocalDocumentsController.h"
#include "TMBCore/history/TMBNewMarkdownFile.h"
#include "TMBCore/workspace/TMBDocumentPanels.h"
#include "TMBCore/workspace/TMBHistoryBridge.h"
#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <thread>

namespace TMB {

namespace {

const QString chooseDocumentSentence = QStringLiteral("Choose a local document first.");
constexpr double minimumPreviewWidth = 560;

// Refusals decided in this window share code 1; the message tells them apart.
TMBDocumentError localError(const QString& description)
{
    return {.domain = TMBLocalDocumentsErrorDomain, .code = 1, .description = description};
}

} // namespace

// No widgets are made here. They come with the first showWindow(), so loading, selecting, locating
// and restoring by index also work on a window that was never shown. A null store is reported by
// loadDocuments().
TMBLocalDocumentsController::TMBLocalDocumentsController(std::shared_ptr<Loftra::TMBDocumentStore> store,
                                                         TMBWorkspaceController* owner)
    : store_(std::move(store)), owner_(owner)
{
    setWindowTitle(QStringLiteral("Local Documents — Tambrel"));
    setMinimumSize(760, 520);
    resize(940, 720);
}

TMBLocalDocumentsController::~TMBLocalDocumentsController() = default;

// Replaces the document list. If the store throws, the assignment does not happen and the old
// list, selection and versions all stay; on success the selection is cleared, because its index
// and versions belonged to the old list.
bool TMBLocalDocumentsController::loadDocuments(TMBDocumentError* error)
{
    if (!store_) {
        if (error)
            *error = localError(QStringLiteral("Local document history is unavailable."));
        return false;
    }
    try {
        documents_ = store_->localDocuments();
    } catch (const std::exception& failure) {
        if (error)
            *error = TMBDocumentErrorFrom(failure);
        return false;
    }
    selectedUUID_.reset();
    versions_.clear();
    return true;
}

// Selects all or nothing. The old selection is dropped first, and the new one is set once its
// versions have been read and checked. A set selectedUUID_ therefore goes with the versions_ of
// that same document, and after a failure both are empty.
bool TMBLocalDocumentsController::selectDocumentAtIndex(std::size_t index, TMBDocumentError* error)
{
    selectedUUID_.reset();
    versions_.clear();
    if (index >= documents_.size()) {
        if (error)
            *error = localError(chooseDocumentSentence);
        return false;
    }
    std::vector<Loftra::TMBSavedVersion> versions;
    try {
        versions = store_->savedVersionsForDocumentUUID(documents_[index].uuid);
    } catch (const std::exception& failure) {
        if (error)
            *error = TMBDocumentErrorFrom(failure);
        return false;
    }
    // One version that is not UTF-8 refuses the whole document, so the preview and the restore
    // code can take the bytes as text.
    for (const Loftra::TMBSavedVersion& version : versions) {
        if (!TMBIsUTF8(TMBBytes(version.data))) {
            if (error)
                *error = localError(QStringLiteral("A saved version is not valid UTF-8 Markdown."));
            return false;
        }
    }
    selectedUUID_ = documents_[index].uuid;
    versions_ = std::move(versions);
    return true;
}

// Ties the path to the selected identity in the store. A refusal by the store arrives as an
// exception and is handed on as the error; the selection stays as it was either way.
bool TMBLocalDocumentsController::locateSelectedDocumentAtPath(const QString& path, TMBDocumentError* error)
{
    if (!selectedUUID_) {
        if (error)
            *error = localError(chooseDocumentSentence);
        return false;
    }
    try {
        store_->bindDocumentUUID(*selectedUUID_, TMBStorePath(path));
    } catch (const std::exception& failure) {
        if (error)
            *error = TMBDocumentErrorFrom(failure);
        return false;
    }
    return true;
}

// Works in two stages that fail differently. If writing the file fails, no history is touched; if
// recording fails, the file already exists although the result is false. Trying again with the
// same path would then meet that file, so the second error names the path and says the copy was
// kept.
bool TMBLocalDocumentsController::restoreVersionAtIndex(std::size_t index, const QString& path, TMBDocumentError* error)
{
    if (!selectedUUID_ || index >= versions_.size()) {
        if (error)
            *error = localError(QStringLiteral("Choose a saved version first."));
        return false;
    }
    const Loftra::TMBSavedVersion& version = versions_[index];
    const std::filesystem::path file = TMBStorePath(path);
    try {
        Loftra::TMBWriteNewMarkdownFile(version.data, file);
    } catch (const std::exception& failure) {
        if (error)
            *error = TMBDocumentErrorFrom(failure);
        return false;
    }
    try {
        // The copy gets its own identity before its first version is recorded, since the record
        // needs that identity. The dictionary keeps the link back to the source document, the
        // snapshot and its original time.
        const std::string copy = store_->assignCreatedDocumentUUID(file);
        store_->recordSavedData(version.data, copy, file, "Restored local version",
                                Loftra::TMBPlistDictionary{{"source", "restore"},
                                                           {"sourceDocumentUUID", *selectedUUID_},
                                                           {"snapshotUUID", version.uuid},
                                                           {"savedAt", version.savedAt}});
    } catch (const std::exception&) {
        if (error)
            *error = {.domain = TMBDocumentStoreErrorDomain,
                      .code = 9,
                      .description = QStringLiteral("The Markdown copy was created at “%1”, but its recovery history "
                                                    "could not be recorded. The saved file has been preserved.")
                                         .arg(path)};
        return false;
    }
    return true;
}

// Panels attach to this window while it is visible; with nullptr they get no window to hang on, as
// when loading fails before the first show.
QWidget* TMBLocalDocumentsController::sheetWindow()
{
    return isVisible() ? this : nullptr;
}

void TMBLocalDocumentsController::present(const TMBDocumentError& error)
{
    if (owner_)
        owner_->panels().presentError(sheetWindow(), error);
}

// Serves the first opening, the Refresh button and the end of an import alike. The list is loaded
// before any widget is built or cleared, so a failing store leaves an open window's contents alone
// and shows just the error.
void TMBLocalDocumentsController::showWindow()
{
    TMBDocumentError error;
    if (!loadDocuments(&error)) {
        present(error);
        return;
    }
    buildWindowIfNeeded();
    // Refilling an emptied picker makes its first item current, so a refresh returns to the first
    // document. The start of the identity tells documents with equal titles apart.
    documentPicker_->clear();
    for (const Loftra::TMBLocalDocument& document : documents_)
        documentPicker_->addItem(
            QStringLiteral("%1 · %2").arg(TMBFromStd(document.title), TMBFromStd(document.uuid.substr(0, 8))));
    documentPicker_->setEnabled(!documents_.empty());
    // Filling the picker from code does not emit activated, so the selection has to be made
    // explicitly.
    changeDocument();
    show();
    raise();
    activateWindow();
}

// Brings the controls in line with the document picker. Everything is emptied and disabled first,
// so the early returns for an empty list or a failed selection leave no button usable for a
// document that is not selected.
void TMBLocalDocumentsController::changeDocument()
{
    versionPicker_->clear();
    // takeWidget() hands ownership of the old page to the caller, so it is deleted here; with no
    // page it gives null, which delete accepts.
    delete preview_->takeWidget();
    open_->setEnabled(false);
    locate_->setEnabled(false);
    restore_->setEnabled(false);
    versionPicker_->setEnabled(false);
    if (documents_.empty()) {
        status_->setText(QStringLiteral("No local documents yet. Open a Markdown file to begin its history."));
        return;
    }
    TMBDocumentError error;
    // A picker without a current item reports -1, which becomes 0 here rather than a huge unsigned
    // index.
    if (!selectDocumentAtIndex(std::size_t(std::max(0, documentPicker_->currentIndex())), &error)) {
        status_->setText(error.description);
        return;
    }
    for (const Loftra::TMBSavedVersion& version : versions_) {
        // savedAt counts seconds with a fraction and Qt wants whole milliseconds: 12.5 becomes
        // 12500.
        versionPicker_->addItem(QStringLiteral("%1 · %2").arg(
            version.name.empty() ? QStringLiteral("Saved version") : TMBFromStd(version.name),
            QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(version.savedAt * 1000)), QLocale::ShortFormat)));
    }
    locate_->setEnabled(true);
    restore_->setEnabled(!versions_.empty());
    versionPicker_->setEnabled(!versions_.empty());
    // A store that throws while resolving counts as an unavailable file; the saved versions can
    // still be previewed and restored.
    bool resolvable = false;
    try {
        resolvable = store_->resolvedFileForDocumentUUID(*selectedUUID_).has_value();
    } catch (const std::exception&) {
    }
    // Must be set before changeVersion(), which reads the button's state to choose between its two
    // status sentences.
    open_->setEnabled(resolvable);
    changeVersion();
}

// Renders the version chosen in the picker. The old page is removed first, so a version that
// cannot be rendered leaves an empty preview with the reason below it, not the page of another
// version.
void TMBLocalDocumentsController::changeVersion()
{
    delete preview_->takeWidget();
    if (versions_.empty()) {
        status_->setText(QStringLiteral("No saved versions for this document. Locate its file to continue writing."));
        return;
    }
    const std::size_t index = std::size_t(std::max(0, versionPicker_->currentIndex()));
    // The page is 32 narrower than the viewport but at least 560: a viewport of 900 gives 868,
    // while one of 500 would give 468 and is raised to 560, leaving the scroll area to scroll
    // sideways.
    const double width = std::max(minimumPreviewWidth, double(preview_->viewport()->width() - 32));
    QString failure;
    std::unique_ptr<TMBWritingOutputView> page = TMBVersionPageView(TMBBytes(versions_[index].data), QString(), width, &failure);
    if (!page) {
        status_->setText(failure);
        return;
    }
    // The scroll area takes ownership, which is why the unique_ptr lets go here and why
    // changeDocument() and this method delete the page they take back.
    preview_->setWidget(page.release());
    status_->setText(open_->isEnabled()
                         ? QStringLiteral("Local saved version. Open the file to continue editing, or restore a separate "
                                          "copy. Preview is text-only; original resources may be unavailable.")
                         : QStringLiteral("The file is unavailable. Its saved versions are retained locally. Locate the "
                                          "original or restore a separate Markdown copy; resources may be unavailable."));
}

void TMBLocalDocumentsController::openPath(const QString& path)
{
    if (!owner_)
        return;
    // The answer may come after this window is gone; the guarded pointer is then null and the
    // error is dropped.
    const QPointer<TMBLocalDocumentsController> self(this);
    owner_->openDocumentWithContentsOfFile(path, true, [self](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
        if (self && error)
            self->present(*error);
    });
}

// Asks the store for the file again instead of relying on the Open button, because the file may
// have moved since the button was enabled. The path found is bound to the selected identity before
// opening, and a refused binding stops the opening.
void TMBLocalDocumentsController::openFile()
{
    if (!selectedUUID_)
        return;
    std::optional<std::filesystem::path> file;
    TMBDocumentError error;
    try {
        file = store_->resolvedFileForDocumentUUID(*selectedUUID_);
    } catch (const std::exception& failure) {
        error = TMBDocumentErrorFrom(failure);
    }
    if (!file) {
        // An empty description means the store answered without finding a file; otherwise it
        // threw, and its own message is shown.
        status_->setText(error.description.isEmpty() ? QStringLiteral("The file is unavailable. Locate it explicitly.")
                                                     : error.description);
        return;
    }
    const QString path = TMBQtPath(*file);
    if (!locateSelectedDocumentAtPath(path, &error)) {
        status_->setText(error.description);
        return;
    }
    openPath(path);
}

void TMBLocalDocumentsController::locateFile()
{
    if (!selectedUUID_ || !owner_)
        return;
    // The identity is copied by value, since selectedUUID_ can change or be cleared while a panel
    // is open.
    const std::string chosenFor = *selectedUUID_;
    const QPointer<TMBLocalDocumentsController> self(this);
    const QString changed = QStringLiteral("The selected document changed. Choose the file again.");
    owner_->panels().chooseOpenLocations(sheetWindow(), TMBOpenKind::files, [self, chosenFor, changed](QStringList paths) {
        if (!self || paths.isEmpty() || !self->owner_)
            return;
        // An empty selection also compares unequal to the remembered identity, so a reload that
        // ended without a selection stops here too.
        if (self->selectedUUID_ != chosenFor) {
            self->status_->setText(changed);
            return;
        }
        const QString path = paths.front();
        self->owner_->panels().confirm(
            self->sheetWindow(),
            {.message = QStringLiteral("Reconnect this file to its retained history?"),
             .informativeText = QStringLiteral("Choose the original document. A different connected identity is "
                                               "refused; Restore a Copy creates an independent file instead."),
             .confirm = QStringLiteral("Reconnect"),
             .placeholder = {}},
            [self, chosenFor, changed, path](bool reconnect) {
                if (!self || !reconnect)
                    return;
                // Checked a second time because the confirmation is another wait. Without it,
                // locateSelectedDocumentAtPath() would bind the file to whichever document is
                // selected by then.
                if (self->selectedUUID_ != chosenFor) {
                    self->status_->setText(changed);
                    return;
                }
                TMBDocumentError error;
                if (self->locateSelectedDocumentAtPath(path, &error))
                    self->openPath(path);
                else
                    self->status_->setText(error.description);
            });
    });
}

// Remembers the version by position and by identity. Position alone is not enough: if a refresh
// put a newer version in front, index 0 would name a different snapshot, and that one would be
// written to the chosen path.
void TMBLocalDocumentsController::restoreCopy()
{
    const int index = versionPicker_->currentIndex();
    if (!selectedUUID_ || index < 0 || std::size_t(index) >= versions_.size() || !owner_)
        return;
    const std::string chosenFor = *selectedUUID_;
    const std::string versionUUID = versions_[std::size_t(index)].uuid;
    const QPointer<TMBLocalDocumentsController> self(this);
    owner_->panels().chooseSaveLocation(
        sheetWindow(), QStringLiteral("Restored document.md"),
        [self, chosenFor, versionUUID, index](std::optional<QString> path) {
            if (!self || !path)
                return;
            // The order matters: the range is tested before the element is read, as the reloaded
            // document may have fewer versions than before.
            if (self->selectedUUID_ != chosenFor || std::size_t(index) >= self->versions_.size() ||
                self->versions_[std::size_t(index)].uuid != versionUUID) {
                self->status_->setText(QStringLiteral("The selected version changed. Choose the snapshot again."));
                return;
            }
            TMBDocumentError error;
            if (self->restoreVersionAtIndex(std::size_t(index), *path, &error))
                self->openPath(*path);
            else
                self->present(error);
        });
}

// Picks a folder, imports it on a worker thread and returns to the main thread for the result. The
// button is disabled meanwhile, so a second import cannot be started from this window while one is
// running.
void TMBLocalDocumentsController::importHistory()
{
    if (!owner_ || !store_)
        return;
    const QPointer<TMBLocalDocumentsController> self(this);
    owner_->panels().chooseOpenLocations(sheetWindow(), TMBOpenKind::folder, [self](QStringList folders) {
        if (!self || folders.isEmpty())
            return;
        self->importHistory_->setEnabled(false);
        self->status_->setText(QStringLiteral("Reading and importing local history…"));
        // The import reads a whole database; it runs away from the window, which hears the outcome.
        std::thread([self, store = self->store_, folder = TMBStorePath(folders.front())] {
            // Set means failed, even when the exception's text is empty; the status then falls
            // back to a general sentence. The lambda holds its own shared pointer to the store, so
            // the store outlives the window if that is closed during the import.
            std::optional<QString> failure;
            try {
                store->importLocalHistory(folder);
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
            // The worker just passes the guarded pointer along. Widgets are touched in the queued
            // call, which runs on the application object's thread, and the pointer is tested
            // there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, failure] {
                    if (!self)
                        return;
                    // Done before the visibility test, so a window hidden during the import does
                    // not come back with a dead button.
                    self->importHistory_->setEnabled(true);
                    if (!self->isVisible())
                        return;
                    if (failure) {
                        self->status_->setText(failure->isEmpty() ? QStringLiteral("Local history could not be imported.")
                                                                  : *failure);
                        return;
                    }
                    // showWindow() reloads the list and writes its own status text through
                    // changeDocument(), so the import message has to follow it.
                    self->showWindow();
                    self->status_->setText(QStringLiteral("Local history imported. Existing Publish settings were "
                                                          "kept. Use Locate File to reconnect documents or restore a "
                                                          "separate copy."));
                },
                Qt::QueuedConnection);
        }).detach();
    });
}

// Builds the widgets once, with documentPicker_ as the mark that it has been done. The picker and
// button handlers use these pointers without a null test, so this must have run before any of
// them.
void TMBLocalDocumentsController::buildWindowIfNeeded()
{
    if (documentPicker_)
        return;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    documentPicker_ = new QComboBox(this);
    documentPicker_->setAccessibleName(QStringLiteral("Local document"));
    column->addWidget(documentPicker_);
    auto* versionRow = new QHBoxLayout;
    versionPicker_ = new QComboBox(this);
    versionPicker_->setAccessibleName(QStringLiteral("Saved version"));
    versionRow->addWidget(versionPicker_, 1);
    importHistory_ = new QPushButton(QStringLiteral("Import Local History…"), this);
    versionRow->addWidget(importHistory_);
    column->addLayout(versionRow);
    preview_ = new QScrollArea(this);
    preview_->setAccessibleName(QStringLiteral("Saved version preview"));
    column->addWidget(preview_, 1);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setMinimumHeight(48);
    column->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    open_ = new QPushButton(QStringLiteral("Open File"), this);
    locate_ = new QPushButton(QStringLiteral("Locate File…"), this);
    restore_ = new QPushButton(QStringLiteral("Restore a Copy…"), this);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    for (QPushButton* button : {open_, locate_, restore_}) {
        button->setFixedWidth(160);
        // In a dialog, Return would press an auto-default button; switching that off keeps a key
        // press in a picker from opening or restoring something.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    refresh->setAutoDefault(false);
    importHistory_->setAutoDefault(false);
    buttons->addWidget(refresh);
    column->addLayout(buttons);

    // activated is emitted for a choice by the user, not for changes from code, so refilling the
    // pickers does not run these handlers once per item.
    connect(documentPicker_, &QComboBox::activated, this, [this] { changeDocument(); });
    connect(versionPicker_, &QComboBox::activated, this, [this] { changeVersion(); });
    connect(open_, &QPushButton::clicked, this, [this] { openFile(); });
    connect(locate_, &QPushButton::clicked, this, [this] { locateFile(); });
    connect(restore_, &QPushButton::clicked, this, [this] { restoreCopy(); });
    connect(importHistory_, &QPushButton::clicked, this, [this] { importHistory(); });
    connect(refresh, &QPushButton::clicked, this, [this] { showWindow(); });
}

} // namespace TMB
