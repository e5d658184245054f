// The versions window and the comparison sheet. The open text taken when the versions are loaded is
// the base of every comparison and the expected text of every restore: the document refuses a
// restore once its text differs from it, so a hunk is never applied to a text it was not computed
// for. Commit texts are read through the timeline's thread; the comparison shows a version once its
// text is there, and a text that arrives after the writer chose another version is only kept.

#include "TMBCore/workspace/TMBVersionsController.h"
#include "TMBCore/history/TMBGit.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/workspace/TMBHistoryBridge.h"
#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace TMB {

namespace {

// Both pages of a comparison are made at this fixed width, whatever the size of the window; the
// scroll area around each page takes up the difference.
constexpr double previewWidth = 450;
const QString noVersionsSentence = QStringLiteral("No saved versions yet. Save the document or name a version to begin.");
const QString loadingSentence = QStringLiteral("Loading history…");

// The time is in seconds since the epoch and may carry a fraction; it is scaled to whole
// milliseconds, so 1.5 becomes 1500, and shown in the user's own short date format.
QString dateText(double seconds)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000)), QLocale::ShortFormat);
}

// The result only points into the byte array, so the array must stay alive and unchanged while the
// view is in use.
std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// What the window says about the Git side, when there is something to say.
std::optional<QString> gitWarning(Loftra::TMBProjectHistoryStatus status)
{
    // Any status other than unreadable gives no sentence, and the usual status line then stays in
    // place.
    if (status != Loftra::TMBProjectHistoryStatus::unreadable)
        return std::nullopt;
    // Both sentences belong to the same status. Looking for the executable separates a missing
    // Git, which the user can act on, from a history that could not be read although Git is there.
    if (!Loftra::TMBGitExecutable())
        return QStringLiteral("Git history is unavailable. Local versions remain available. Check that Git is "
                              "installed and the project folder is accessible.");
    return QStringLiteral("Git history could not be read. Local versions remain available.");
}

} // namespace

// A sheet is recognised by its state: a visible, window-modal dialog that is a direct child of the
// window. The controller becomes one in beginSheet, so this test also keeps a second comparison
// from opening over the first. A null window has no sheet.
bool TMBHasAttachedSheet(QWidget* window)
{
    if (!window)
        return false;
    const QList<QDialog*> dialogs = window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    return std::any_of(dialogs.begin(), dialogs.end(), [](const QDialog* dialog) {
        return dialog->isVisible() && dialog->windowModality() == Qt::WindowModal;
    });
}

// Only the title and sizes are set here. The widgets wait for buildWindowIfNeeded, because their
// labels and shortcuts depend on whether beginSheet or showWindow comes first.
TMBVersionsController::TMBVersionsController(TMBWritingDocument* document,
                                             std::shared_ptr<Loftra::TMBDocumentStore> store)
    : document_(document), store_(std::move(store))
{
    setWindowTitle(QStringLiteral("Versions — Tambrel"));
    setMinimumSize(760, 480);
    resize(1040, 720);
}

TMBVersionsController::~TMBVersionsController()
{
    // The pane's timeline stays with the pane; ours stops telling us of its changes.
    if (timeline_ && !sheet_)
        timeline_->setDidChange({});
}

// Reads the document and the store into locals and replaces the members only when both reads have
// succeeded, so a failed load leaves the earlier base and list in use. The picker's list,
// versions_, is not assigned here: timelineChanged builds it from savedVersions_ and the commits,
// which is why a true result does not mean that the commits have arrived.
bool TMBVersionsController::loadVersions(TMBDocumentError* error)
{
    if (!document_) {
        if (error)
            *error = TMBVersionError(TMBDocumentClosedSentence);
        return false;
    }
    const std::optional<QByteArray> current = document_->currentMarkdownData(error);
    if (!current)
        return false;
    const std::optional<QString> documentUUID = document_->documentUUID();
    const QString path = document_->filePath();
    std::vector<Version> saved;
    // A document without a UUID, or a controller without a store, has no saved versions to read.
    // That is not an error, and the load goes on to the commits.
    if (documentUUID && store_) {
        try {
            for (Loftra::TMBSavedVersion& version : store_->savedVersionsForDocumentUUID(documentUUID->toStdString())) {
                const QByteArray bytes = TMBBytes(version.data);
                // One saved version that is not UTF-8 fails the whole load. It returns before any
                // member is changed.
                if (!TMBIsUTF8(bytes)) {
                    if (error)
                        *error = TMBVersionError(QStringLiteral("A saved version is not UTF-8 Markdown."));
                    return false;
                }
                // A saved version carries its text from the start and has no timeline entry, so it
                // never goes through loadSelectedText. The missing short ID leaves the last part
                // of its picker row empty.
                saved.push_back({.uuid = TMBFromStd(version.uuid),
                                 .name = TMBFromStd(version.name),
                                 .data = bytes,
                                 .savedAt = version.savedAt,
                                 .source = QStringLiteral("Local"),
                                 .shortID = std::nullopt,
                                 .entry = std::nullopt});
            }
        } catch (const std::exception& failure) {
            // Exceptions from the store end here and become the error value that callers of this
            // method expect.
            if (error)
                *error = TMBDocumentErrorFrom(failure);
            return false;
        }
    }
    // The old Git warning goes now; timelineChanged sets it again from the status of the new
    // reload.
    historyWarning_.reset();
    base_ = *current;
    savedVersions_ = std::move(saved);
    // The identity is recorded together with the base text. restoreVersionAtIndex compares both
    // with the document, so a list loaded for one document is not applied after it has turned into
    // another.
    baseDocumentUUID_ = documentUUID;
    baseDocumentPath_ = path;
    // The timeline is made on the first load and reused by each refresh.
    if (!timeline_) {
        // Commits only: the saved versions come with their texts from the store above.
        timeline_ = TMBMainThreadTimeline(nullptr);
        // The callback can outlive the controller. The guarded pointer turns null when the
        // controller is destroyed, and the callback then does nothing.
        const QPointer<TMBVersionsController> self(this);
        timeline_->setDidChange([self] {
            if (self)
                self->timelineChanged();
        });
    }
    timeline_->reload(std::nullopt,
                      path.isEmpty() ? std::nullopt : std::optional<std::filesystem::path>(TMBStorePath(path)), true);
    return true;
}

// Rebuilds versions_ after each answer of the window's own timeline. Because the list is made
// anew, the chosen version and the commit texts already read are saved first and matched again by
// uuid. A sheet does not come here: beginSheet leaves the timeline's callback with the pane, so
// its list stays as it was when it opened.
void TMBVersionsController::timelineChanged()
{
    // The picker's index refers to the old list, so it must be turned into a uuid before versions_
    // is replaced. During the first load there is no picker yet and the uuid stays empty.
    const QString selected = versionPicker_ && versionPicker_->currentIndex() >= 0 &&
                                     std::size_t(versionPicker_->currentIndex()) < versions_.size()
                                 ? versions_[std::size_t(versionPicker_->currentIndex())].uuid
                                 : QString();
    // Commit texts already fetched are carried over, so that a rebuild does not ask for them a
    // second time. Saved versions need no such care, as savedVersions_ holds their texts.
    std::map<QString, QByteArray> loaded;
    for (const Version& version : versions_) {
        if (version.entry && version.data)
            loaded.emplace(version.uuid, *version.data);
    }
    historyWarning_ = gitWarning(timeline_->projectHistoryStatus());
    std::vector<Version> versions = savedVersions_;
    for (const Loftra::TMBVersionEntry& entry : timeline_->entries()) {
        const QString uuid = TMBFromStd(entry.identifier);
        const auto text = loaded.find(uuid);
        versions.push_back({.uuid = uuid,
                            .name = TMBFromStd(entry.title),
                            .data = text == loaded.end() ? std::nullopt : std::optional<QByteArray>(text->second),
                            .savedAt = entry.date,
                            .source = QStringLiteral("Git"),
                            .shortID = TMBFromStd(entry.shortHash.value_or(std::string())),
                            .entry = entry});
    }
    // Newest first. The sort is stable and the saved versions were put in first, so a saved
    // version stays ahead of a commit with the same time.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const Version& first, const Version& second) { return first.savedAt > second.savedAt; });
    versions_ = std::move(versions);
    // Before the window is built there is nothing to refresh; showWindow fills the picker after
    // the load.
    if (!versionPicker_)
        return;
    populateVersionPicker();
    // Filling the picker put it back on its first row. The earlier choice is found by uuid, since
    // a newer version may have moved it, say from row 0 to row 1; if it is gone, the first row
    // stays chosen.
    for (std::size_t index = 0; index < versions_.size(); ++index) {
        if (versions_[index].uuid == selected)
            versionPicker_->setCurrentIndex(int(index));
    }
    // Setting the index from code does not emit activated, so the comparison has to be refreshed
    // by hand, once, after the selection is final.
    updateComparison();
}

// Returns a text only if it is already here or in the timeline's cache, and keeps it in the
// version for the next call. An empty result has two meanings that callers must tell apart: with
// an error the read failed, without one the text has not been loaded yet or the index is out of
// range.
std::optional<QByteArray> TMBVersionsController::versionDataAtIndex(std::size_t index, TMBDocumentError* error)
{
    if (index >= versions_.size())
        return std::nullopt;
    Version& version = versions_[index];
    // Asking the cache first keeps this call from reading a commit itself; a text that is not
    // cached is fetched through loadSelectedText.
    if (!version.data && version.entry && timeline_ && timeline_->hasCachedData(*version.entry)) {
        try {
            if (const std::optional<std::string> bytes = timeline_->dataForEntry(*version.entry))
                version.data = TMBBytes(*bytes);
        } catch (const std::exception& failure) {
            if (error)
                *error = TMBDocumentErrorFrom(failure);
        }
    }
    return version.data;
}

// The base is the old side and the version the new side. Each hunk's range therefore lies in the
// open text, and its data is what the version has there. An empty list can also mean that a text
// is not available or that no comparison could be made, so it does not prove the texts equal.
std::vector<Loftra::TMBChangeHunk> TMBVersionsController::changesForVersionAtIndex(std::size_t index)
{
    const std::optional<QByteArray> bytes = versionDataAtIndex(index, nullptr);
    if (!bytes || !base_)
        return {};
    return Loftra::TMBReviewedMarkdownChanges(view(*base_), view(*bytes)).value_or(std::vector<Loftra::TMBChangeHunk>());
}

// Without a change number the version replaces the whole text; with one, only that hunk is put
// back. Each check returns before the document is touched, and the document itself makes the last
// check in applyMarkdownData.
bool TMBVersionsController::restoreVersionAtIndex(std::size_t index, std::optional<std::size_t> change,
                                                  TMBDocumentError* error)
{
    if (!document_) {
        if (error)
            *error = TMBVersionError(TMBDocumentClosedSentence);
        return false;
    }
    if (index >= versions_.size() || !base_) {
        if (error)
            *error = TMBVersionError(TMBChooseVersionSentence);
        return false;
    }
    // With a recorded UUID, the document must still have that same one. Without one, it must still
    // have none and keep the same non-empty path: a list loaded for notes.md is refused once the
    // document has become copy.md.
    const bool sameHistory = baseDocumentUUID_
                                 ? document_->documentUUID() == baseDocumentUUID_
                                 : !document_->documentUUID() && !baseDocumentPath_.isEmpty() &&
                                       document_->filePath() == baseDocumentPath_;
    if (!sameHistory) {
        if (error)
            *error = TMBVersionError(TMBHistoryChangedSentence);
        return false;
    }
    // A separate error shows whether the read failed with a reason. If it is still empty, the text
    // is simply not there, and the general sentence is used instead.
    TMBDocumentError readFailure;
    const std::optional<QByteArray> bytes = versionDataAtIndex(index, &readFailure);
    if (!bytes) {
        if (error)
            *error = readFailure.description.isEmpty() ? TMBVersionError(TMBVersionUnreadableSentence) : readFailure;
        return false;
    }
    QByteArray replacement = *bytes;
    std::uint64_t location = 0;
    // The length is measured on the converted text, not on the bytes, so it can differ from
    // base_->size() as soon as the text holds non-ASCII characters.
    std::uint64_t length = Loftra::TMBFromUTF8(view(*base_)).size();
    QString actionName = QStringLiteral("Restore Version");
    if (change) {
        // The hunks are computed again from the same base and text that filled the changed-part
        // picker, so its row 2 is hunks[2] here.
        const std::vector<Loftra::TMBChangeHunk> hunks = changesForVersionAtIndex(index);
        if (*change >= hunks.size()) {
            if (error)
                *error = TMBVersionError(QStringLiteral("Choose a changed part first."));
            return false;
        }
        replacement = TMBBytes(hunks[*change].data);
        location = hunks[*change].range.location;
        length = hunks[*change].range.length;
        actionName = QStringLiteral("Restore Changed Part");
    }
    // Passing the base as the expected text ties the location and length to the text they were
    // measured in.
    if (!document_->applyMarkdownData(replacement, location, length, *base_, actionName, error))
        return false;
    // After a restore the old base no longer matches the document. Without this line the next
    // restore would be refused, and the hunks shown would still have their old positions.
    base_ = document_->currentMarkdownData(nullptr);
    if (versionPicker_)
        updateComparison();
    return true;
}

// Loading comes first, so a failure neither builds nor raises a window. During the first load
// timelineChanged finds no picker, which is why the picker and comparison are filled here once the
// widgets exist.
void TMBVersionsController::showWindow()
{
    if (!loadVersions(nullptr))
        return;
    buildWindowIfNeeded();
    populateVersionPicker();
    updateComparison();
    show();
    raise();
    activateWindow();
}

// Keeps the order of the timeline's entries and does not sort. The pane passes a position among
// those entries as the selected version, and it must name the same version here.
std::vector<TMBVersionsController::Version>
TMBVersionsController::sheetVersions(const std::vector<Loftra::TMBVersionEntry>& entries) const
{
    std::vector<Version> versions;
    for (const Loftra::TMBVersionEntry& entry : entries) {
        const bool commit = entry.kind == Loftra::TMBVersionKind::commit;
        // The sheet starts without texts, for saved versions too. Each keeps its entry, through
        // which the text is found in the timeline's cache or loaded when the version is chosen.
        versions.push_back({.uuid = TMBFromStd(entry.identifier),
                            .name = TMBFromStd(entry.title),
                            .data = std::nullopt,
                            .savedAt = entry.date,
                            .source = commit ? QStringLiteral("Project history") : QStringLiteral("Saved"),
                            .shortID = entry.shortHash ? std::optional(TMBFromStd(*entry.shortHash)) : std::nullopt,
                            .entry = entry});
    }
    return versions;
}

// Runs the controller as a sheet over the pane's timeline. It takes its own copy of the entries
// and does not register for changes, since that would replace the pane's callback.
void TMBVersionsController::beginSheet(QWidget* parent, std::shared_ptr<Loftra::TMBVersionTimeline> timeline,
                                       std::size_t selected, std::optional<QByteArray> shownData)
{
    if (!document_ || !timeline || TMBHasAttachedSheet(parent))
        return;
    TMBDocumentError error;
    const std::optional<QByteArray> current = document_->currentMarkdownData(&error);
    if (!current) {
        document_->presentError(error);
        return;
    }
    // This must be set before buildWindowIfNeeded, which reads it to choose between Done and
    // Refresh. The destructor also relies on it to leave the pane's callback alone.
    sheet_ = true;
    timeline_ = std::move(timeline);
    historyWarning_.reset();
    base_ = *current;
    versions_ = sheetVersions(timeline_->entries());
    // The text the pane already shows is put in place, so the first comparison needs no load.
    if (selected < versions_.size() && shownData)
        versions_[selected].data = std::move(shownData);
    baseDocumentUUID_ = document_->documentUUID();
    baseDocumentPath_ = document_->filePath();
    // The window flag has to go with the new parent: without it the dialog would become an
    // ordinary child drawn inside the parent.
    setParent(parent, Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    buildWindowIfNeeded();
    populateVersionPicker();
    // The pane passes a position equal to the list's size when it did not find the entry; the
    // picker then stays on its first row.
    if (selected < versions_.size())
        versionPicker_->setCurrentIndex(int(selected));
    updateComparison();
    if (parent) {
        // Leaves 40 points of the parent free in each direction, within the limits: a parent of
        // 900 by 600 gives 860 by 560, one of 1400 by 1000 gives 1040 by 720, and a narrow one
        // still gives the minimum of 760 by 480.
        const QSize room = parent->size() - QSize(40, 40);
        resize(std::clamp(room.width(), 760, 1040), std::clamp(room.height(), 480, 720));
    }
    // Shows the sheet and returns at once; no nested event loop runs here.
    open();
}

// Builds the widgets once. A null versionPicker_ is the sign for "not built yet" that
// timelineChanged and restoreVersionAtIndex test as well.
void TMBVersionsController::buildWindowIfNeeded()
{
    if (versionPicker_)
        return;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 12);
    column->setSpacing(14);
    auto* top = new QHBoxLayout;
    versionPicker_ = new QComboBox(this);
    versionPicker_->setAccessibleName(QStringLiteral("Version"));
    top->addWidget(versionPicker_, 1);
    top->addStretch();
    refresh_ = new QPushButton(sheet_ ? QStringLiteral("Done") : QStringLiteral("Refresh"), this);
    refresh_->setFixedWidth(96);
    // Push buttons in a dialog react to Return by default. This is turned off here and for both
    // restore buttons, so that Return in a picker does not start a restore.
    refresh_->setAutoDefault(false);
    top->addWidget(refresh_);
    column->addLayout(top);

    // This widget is only a frame for the two pages; updateComparison empties and refills its
    // layout for each version shown.
    comparison_ = new QWidget(this);
    comparisonLayout_ = new QHBoxLayout(comparison_);
    comparisonLayout_->setContentsMargins(0, 0, 0, 0);
    comparisonLayout_->setSpacing(20);
    column->addWidget(comparison_, 1);

    auto* bottom = new QHBoxLayout;
    changePicker_ = new QComboBox(this);
    changePicker_->setAccessibleName(QStringLiteral("Changed part"));
    changePicker_->setMinimumWidth(440);
    bottom->addWidget(changePicker_, 1);
    bottom->addStretch();
    restoreChange_ = new QPushButton(QStringLiteral("Restore Change"), this);
    restoreVersion_ = new QPushButton(QStringLiteral("Restore Version"), this);
    restoreChange_->setAutoDefault(false);
    restoreVersion_->setAutoDefault(false);
    bottom->addWidget(restoreChange_);
    bottom->addWidget(restoreVersion_);
    column->addLayout(bottom);
    status_ = new QLabel(this);
    status_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(status_);

    // The keys go from the version to its changed parts and the restore buttons; the pages take no focus.
    setTabOrder(versionPicker_, refresh_);
    setTabOrder(refresh_, changePicker_);
    setTabOrder(changePicker_, restoreChange_);
    setTabOrder(restoreChange_, restoreVersion_);
    // activated reports choices made by the user and not changes made from code, so filling the
    // picker does not start a comparison for each row.
    connect(versionPicker_, &QComboBox::activated, this, [this] { updateComparison(); });
    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (sheet_) {
            close();
            return;
        }
        TMBDocumentError error;
        // A failed refresh only reports its error; the list and the comparison on show remain
        // usable.
        if (!loadVersions(&error)) {
            status_->setText(error.description);
            return;
        }
        populateVersionPicker();
        updateComparison();
    });
    // Escape belongs to this button only where it closes the sheet. In the window the same button
    // reloads, so it gets no key.
    if (sheet_)
        refresh_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(restoreChange_, &QPushButton::clicked, this, [this] { restoreFromButton(false); });
    connect(restoreVersion_, &QPushButton::clicked, this, [this] { restoreFromButton(true); });
}

// Turns the state of the two pickers into the arguments of restoreVersionAtIndex and shows its
// error in the status line.
void TMBVersionsController::restoreFromButton(bool whole)
{
    // Without this test the index -1 of an empty picker would be raised to 0 below and ask for a
    // part that does not exist.
    if (!whole && changePicker_->count() == 0) {
        status_->setText(QStringLiteral("This version has no changed parts."));
        return;
    }
    const int selected = versionPicker_->currentIndex();
    TMBDocumentError error;
    const std::optional<std::size_t> change =
        whole ? std::nullopt : std::optional<std::size_t>(std::size_t(std::max(0, changePicker_->currentIndex())));
    // No selection is passed on as an index just past the end: with five versions it is 5, which
    // restoreVersionAtIndex refuses with its own sentence.
    if (!restoreVersionAtIndex(selected < 0 ? versions_.size() : std::size_t(selected), change, &error))
        status_->setText(error.description);
}

// Rows follow the order of versions_, so a picker index is also an index into that list. Refilling
// the cleared picker leaves its first row chosen, and callers who want another must set it
// afterwards.
void TMBVersionsController::populateVersionPicker()
{
    versionPicker_->clear();
    for (const Version& version : versions_) {
        // The parts are filled in by one call, so a version whose name contains something like %2
        // is shown as written.
        versionPicker_->addItem(QStringLiteral("%1 · %2 · %3%4")
                                    .arg(version.source, version.name.isEmpty() ? QStringLiteral("Saved version") : version.name,
                                         dateText(version.savedAt),
                                         version.shortID ? QStringLiteral(" · ") + *version.shortID : QString()));
    }
}

// Fetches a text that is not cached yet. The caller must have checked that the timeline and the
// version's entry exist.
void TMBVersionsController::loadSelectedText(std::size_t index)
{
    const QPointer<TMBVersionsController> self(this);
    // The uuid is kept instead of the index, because timelineChanged may rebuild and reorder the
    // list before the answer comes.
    const QString uuid = versions_[index].uuid;
    // updateComparison raises the token each time. If it was 7 at the request and the writer has
    // since chosen another version, it is now 8 or more and the answer is not shown.
    const std::uint64_t token = comparisonToken_;
    timeline_->loadDataForEntry(*versions_[index].entry, [self, uuid, token](std::optional<std::string> bytes,
                                                                            std::optional<Loftra::TMBError> error) {
        if (!self)
            return;
        // The text is stored before the token is looked at, so a late answer still saves a load
        // when its version is chosen again.
        for (Version& version : self->versions_) {
            if (version.uuid == uuid && bytes)
                version.data = TMBBytes(*bytes);
        }
        if (token != self->comparisonToken_)
            return;
        // With the text stored, updateComparison finds it and does not ask again. A failed answer
        // only sets the status, because a new comparison would send the same request once more.
        if (bytes)
            self->updateComparison();
        else
            self->status_->setText(error ? TMBFromStd(error->message()) : TMBVersionUnreadableSentence);
    });
}

// Clears the old pages and parts, then shows the chosen version, starts loading its text, or says
// why it cannot be shown. It is the common last step after a choice, a reload, a restore or an
// arriving text.
void TMBVersionsController::updateComparison()
{
    ++comparisonToken_;
    // A layout item does not own its widget, so both are deleted. Deleting the widget also removes
    // the scroll area and page inside it.
    while (QLayoutItem* item = comparisonLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    changePicker_->clear();
    if (versions_.empty()) {
        status_->setText(noVersionsSentence);
        return;
    }
    // An index of -1 is read as the first version, which exists because the empty list has
    // returned above.
    const std::size_t index = std::size_t(std::max(0, versionPicker_->currentIndex()));
    TMBDocumentError error;
    const std::optional<QByteArray> bytes = versionDataAtIndex(index, &error);
    if (!bytes) {
        if (error.description.isEmpty() && versions_[index].entry && timeline_) {
            // The sentence is set before the request, so that an answer given at once is not
            // overwritten by it.
            status_->setText(loadingSentence);
            loadSelectedText(index);
        } else {
            status_->setText(error.description.isEmpty() ? TMBVersionUnreadableSentence : error.description);
        }
        return;
    }
    // Commit texts have not been checked before this point, and neither the comparison nor the
    // pages should be given bytes that are not UTF-8.
    if (!TMBIsUTF8(*bytes)) {
        status_->setText(TMBVersionNotUTF8Sentence);
        return;
    }
    // The status must be empty before the pages are made: after them, any text in it is a failure
    // reported by addPreview.
    status_->clear();
    const std::vector<Loftra::TMBChangeHunk> hunks = changesForVersionAtIndex(index);
    const TMBChangedParts changed = TMBChangedPartsOfHunks(hunks);
    addPreview(*base_, QStringLiteral("Current document"), changed.current);
    addPreview(*bytes, QStringLiteral("Saved version"), changed.version);
    for (const Loftra::TMBChangeHunk& hunk : hunks)
        changePicker_->addItem(QString::fromStdU16String(hunk.label));
    // A page failure stays on show. Otherwise a Git warning comes before the count of changed
    // parts.
    if (status_->text().isEmpty()) {
        status_->setText(historyWarning_.value_or(
            QStringLiteral("%1 changed parts · Restore edits the open document and supports Undo. Save to write the file.")
                .arg(hunks.size())));
    }
}

// Adds one titled page to the comparison. If the page cannot be made, the reason goes to the
// status line and no column is added, while the other page can still appear.
void TMBVersionsController::addPreview(const QByteArray& bytes, const QString& title,
                                       const std::vector<Loftra::TMBSlice>& changed)
{
    QString failure;
    std::unique_ptr<TMBWritingOutputView> page =
        TMBVersionPageView(bytes, document_ ? document_->filePath() : QString(), previewWidth, &failure, changed);
    if (!page) {
        if (!failure.isEmpty())
            status_->setText(failure);
        return;
    }
    // Everything for this page hangs from one widget, so updateComparison can remove it with a
    // single delete.
    auto* stack = new QWidget(comparison_);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new QLabel(title, stack));
    auto* scroll = new QScrollArea(stack);
    scroll->setAccessibleName(title);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area takes ownership of the page, hence the release.
    scroll->setWidget(page.release());
    scroll->setMinimumSize(200, 200);
    column->addWidget(scroll, 1);
    comparisonLayout_->addWidget(stack, 1);
}

} // namespace TMB
