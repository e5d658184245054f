// The Cloud Documents window and its commands.

#include "TMBCore/workspace/TMBCloudLibraryController.h"

#include "TMBCore/cloud/TMBCloudLibrary.h"
#include "TMBCore/workspace/TMBCloudRecoveryController.h"
#include "TMBCore/workspace/TMBCloudRestore.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBDocumentPanels.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace TMB {

using Loftra::TMBError;
using Loftra::TMBPlistArray;
using Loftra::TMBPlistDictionary;
using Loftra::TMBPlistValue;

namespace {

// Shows one account's cloud documents in a window and runs the commands that connect, restore or
// download them. Control passes from refresh through account verification to three parallel list
// requests, whose merged result fills documents_; picking a row then drives selectionChanged and
// the command buttons. Nearly every step finishes in a callback, so each one carries the account
// ID, account generation or counter it started with and gives up when these no longer match.
// Commands reach the cloud through withSelectedDocument, which verifies the account again first.
// Row numbers index documents_ and combo box positions index backups_, so widgets and arrays must
// change together.
const QString windowTitle = QStringLiteral("Cloud Documents");
const QString selectPrompt = QStringLiteral("Select a cloud document to see its saved-version metadata.");
const QString ready = QStringLiteral("Ready to load your private cloud catalog.");
const QString unconfigured = QStringLiteral(
    "Cloud Documents is unavailable in this development build. A signed build with the configured Tambrel CloudKit "
    "container is required. Your local files and history remain available.");

// Gives an empty string both for a missing key and for a value that is not a string, so callers
// need no type check of their own.
QString textAt(const TMBPlistValue& value, std::string_view key)
{
    const auto* entry = value.find(key);
    return entry && entry->get<std::string>() ? QString::fromStdString(*entry->get<std::string>()) : QString();
}

// A missing key counts as 0, so the tests for a count above 0 in selectionChanged treat an absent
// count like an empty one.
qulonglong countAt(const TMBPlistValue& value, std::string_view key)
{
    const auto* entry = value.find(key);
    return entry ? static_cast<qulonglong>(entry->number()) : 0;
}

// The title sits inside the nested metadata dictionary, not on the entry itself. An entry without
// metadata, without a title or with an empty title is shown as "Untitled", so a list row is never
// blank.
QString titleOf(const TMBPlistValue& entry)
{
    const auto* metadata = entry.find("metadata");
    const QString title = metadata ? textAt(*metadata, "title") : QString();
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

// Errors go through the document controller's panels. With no shared controller the error is
// dropped without a message, so callers must not count on the user having seen it.
void present(QWidget* window, const TMBDocumentError& error)
{
    if (auto* controller = TMBDocumentController::shared())
        controller->panels().presentError(window, error);
}

} // namespace

// Everything is taken from the shared TMBCloud; without one, account_ and the services stay unset,
// which is why other methods test account_ or configured() before using them.
TMBCloudLibraryController::TMBCloudLibraryController()
{
    if (TMBCloud* cloud = TMBCloud::shared()) {
        catalog_ = cloud->makeCatalog();
        backup_ = cloud->makeBackup();
        history_ = cloud->makeHistory();
        account_ = cloud->account();
        store_ = Loftra::TMBDocumentStore::sharedStore();
        // The coordinator needs a local store. Without one sync_ stays empty, so selectionChanged
        // keeps both download buttons off and downloadDomain returns at once.
        if (store_)
            sync_ = Loftra::TMBCloudSyncCoordinator::make(store_, account_, history_, backup_, cloud->defaults(),
                                                          cloud->queues());
        const QPointer<TMBCloudLibraryController> self(this);
        // The observer holds a guarded pointer, so a notice that comes after this object is gone
        // does nothing.
        accountObserver_ = account_->addChangeObserver([self] {
            if (!self)
                return;
            // Rows of the previous account must not stay selectable under the new one. Clearing
            // also advances both generations, which makes list and selection replies still on
            // their way go stale. Nothing is reloaded here: the user has to press Refresh.
            self->clearCloudList();
            if (self->status_)
                self->status_->setText(QStringLiteral(
                    "The iCloud account changed. Refresh to review this account's documents and consent."));
        });
    }
}

// The observer is removed with the token the constructor got from addChangeObserver.
TMBCloudLibraryController::~TMBCloudLibraryController()
{
    if (account_)
        account_->removeChangeObserver(accountObserver_);
    // The window was created without a parent, so no other widget deletes it. If it was never
    // built the pointer is null and the delete does nothing.
    delete window_.data();
}

// The window is built on first use and kept: closing it only hides it, since it is not set to
// delete on close. Showing it again starts a new refresh when the cloud is configured, which also
// drops the earlier selection.
void TMBCloudLibraryController::showWindow()
{
    if (!window_)
        buildWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (configured())
        refresh();
}

// Creates the widgets once and stores the ones that other methods update. window_ is assigned near
// the end, and the other methods take a set window_ to mean that the table, labels and buttons
// exist too.
void TMBCloudLibraryController::buildWindow()
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(windowTitle);
    window->resize(820, 780);
    window->setMinimumSize(740, 800);
    auto* stack = new QVBoxLayout(window);
    stack->setSpacing(14);
    stack->setContentsMargins(26, 24, 26, 24);
    auto* heading = new QLabel(QStringLiteral("Your documents, across Macs"));
    QFont headingFont = heading->font();
    headingFont.setPointSize(22);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    stack->addWidget(heading);
    auto* intro = new QLabel(QStringLiteral(
        "Review cloud titles, Publish preferences and saved history. Download revisions or alternatives explicitly, "
        "locate an existing Markdown file, or restore a text copy to a location you choose."));
    intro->setWordWrap(true);
    stack->addWidget(intro);
    refresh_ = new QPushButton(QStringLiteral("Refresh"));
    refresh_->setEnabled(configured());
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
    auto* refreshRow = new QHBoxLayout();
    refreshRow->addWidget(refresh_);
    refreshRow->addStretch();
    stack->addLayout(refreshRow);
    table_ = new QListWidget();
    table_->setFixedHeight(180);
    table_->setAccessibleName(QStringLiteral("Cloud document"));
    // Every change of the current row, including one made by code, runs selectionChanged. Code
    // that empties or refills the table therefore blocks its signals first.
    connect(table_, &QListWidget::currentRowChanged, this, [this] { selectionChanged(); });
    stack->addWidget(table_);
    details_ = new QLabel(selectPrompt);
    details_->setWordWrap(true);
    stack->addWidget(details_);
    stack->addWidget(new QLabel(QStringLiteral("Text recovery copies")));
    versions_ = new QComboBox();
    versions_->setEnabled(false);
    stack->addWidget(versions_);
    // Lays out one line of buttons and returns them in the order of the list, so the indexes used
    // below must follow that order. Each button starts disabled and is enabled only once a
    // selection allows its command.
    const auto row = [&](std::initializer_list<std::pair<QString, std::function<void()>>> buttons) {
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        std::vector<QPushButton*> made;
        for (const auto& [title, action] : buttons) {
            auto* button = new QPushButton(title);
            button->setEnabled(false);
            connect(button, &QPushButton::clicked, this, action);
            line->addWidget(button);
            made.push_back(button);
        }
        line->addStretch();
        stack->addLayout(line);
        return made;
    };
    const auto commands = row({{QStringLiteral("Locate File…"), [this] { locateFile(); }},
                               {QStringLiteral("Use Cloud Publish Preferences"), [this] { usePreferences(); }},
                               {QStringLiteral("Restore Text Copy…"), [this] { restoreCopy(); }}});
    locate_ = commands[0];
    preferences_ = commands[1];
    restore_ = commands[2];
    const auto downloads = row({{QStringLiteral("Download Revisions…"), [this] { downloadDomain("history"); }},
                                {QStringLiteral("Download Alternatives…"), [this] { downloadDomain("variants"); }}});
    downloadRevisions_ = downloads[0];
    downloadAlternatives_ = downloads[1];
    status_ = new QLabel(configured() ? ready : unconfigured);
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(status_);
    stack->addStretch();
    window_ = window;
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

// Uses the buttons without a null check, so the window must have been built. Restore is left out
// because it depends on the recovery copies, which arrive later than the entry's own data.
void TMBCloudLibraryController::setEntryButtons(bool locate, bool preferences, bool revisions, bool alternatives)
{
    locate_->setEnabled(locate);
    preferences_->setEnabled(preferences);
    downloadRevisions_->setEnabled(revisions);
    downloadAlternatives_->setEnabled(alternatives);
}

// Returns the data and the window to the state with nothing selected. It works before the window
// exists as well, so the account observer may call it at any time.
void TMBCloudLibraryController::clearCloudList()
{
    // Both counters move before the window check, so replies already under way are ignored even
    // when there is nothing on screen to clear.
    ++listGeneration_;
    ++selectionGeneration_;
    documents_.clear();
    backups_.clear();
    if (!window_)
        return;
    // Without the blocker, clearing the table could report a row change and run selectionChanged
    // in the middle of this reset.
    const QSignalBlocker quiet(table_);
    table_->clear();
    versions_->clear();
    versions_->setEnabled(false);
    restore_->setEnabled(false);
    setEntryButtons(false, false, false, false);
    details_->setText(QStringLiteral("Select a cloud document to see its saved history."));
}

// Empties the list first, so no old rows can be used while the account is being verified, and then
// goes on to loadCloudList if an account ID is available.
void TMBCloudLibraryController::refresh()
{
    if (!configured())
        return;
    clearCloudList();
    // Only the newest request may continue. If Refresh is pressed twice, the requests are numbered
    // 1 and 2, and the reply to 1 finds 2 in refreshRequest_ and stops. The counter is separate
    // from listGeneration_, so an account change notice, which calls clearCloudList, does not
    // cancel the verification in progress.
    const auto request = ++refreshRequest_;
    if (status_)
        status_->setText(QStringLiteral("Verifying iCloud account…"));
    const QPointer<TMBCloudLibraryController> self(this);
    account_->refresh([self, request](std::optional<TMBError> error) {
        if (!self || self->refreshRequest_ != request)
            return;
        // The ID and generation are read after the verification, so the lists are tied to the
        // account as it stands now and not as it was when the button was pressed.
        if (!error && self->account_->accountID())
            return self->loadCloudList(*self->account_->accountID(), self->account_->generation());
        if (self->status_)
            self->status_->setText(error ? QString::fromStdString(error->message())
                                         : QStringLiteral("The iCloud account is unavailable."));
    });
}

// Starts three requests at once and joins them in the shared finish callback, which fills the
// table only after all three have answered.
void TMBCloudLibraryController::loadCloudList(const std::string& accountID, std::uint64_t generation)
{
    const auto load = ++listGeneration_;
    if (status_)
        status_->setText(QStringLiteral("Loading cloud documents…"));
    // Slot 0 holds the catalog, 1 the text backups and 2 the history. The calls at the end of the
    // method, the names in the error text and the arguments of TMBLibraryEntries all rely on this
    // order.
    struct Lists {
        TMBPlistArray lists[3];
        std::optional<TMBError> errors[3];
        int done = 0;
    };
    // Shared by the three callbacks, so the collected results live until the last of them is
    // released, even if this method returned long before.
    auto lists = std::make_shared<Lists>();
    const QPointer<TMBCloudLibraryController> self(this);
    const auto finish = [self, lists, load, accountID, generation](int which, std::optional<TMBPlistArray> list,
                                                                   std::optional<TMBError> error) {
        lists->lists[which] = list.value_or(TMBPlistArray{});
        lists->errors[which] = std::move(error);
        // The increment has to stay first in the condition, because every reply must be counted,
        // whether it failed or is stale. The first two replies stop at the count; the third goes
        // on only if no newer load or clearing has happened, the account is the same and the
        // window still exists. The count is a plain int and the last reply changes widgets, so the
        // replies must arrive on the GUI thread.
        if (++lists->done < 3 || !self || self->listGeneration_ != load ||
            !self->account_->matchesAccountID(accountID, generation) || !self->window_)
            return;
        // One failure is enough to show no entries at all, since a partial merge could pass for
        // the complete list. If only the backups fail, the message has a single "Text backups: "
        // line and the table stays empty.
        if (lists->errors[0] || lists->errors[1] || lists->errors[2]) {
            QStringList lines;
            const QString names[] = {QStringLiteral("Catalog: "), QStringLiteral("Text backups: "),
                                     QStringLiteral("History: ")};
            for (int index = 0; index < 3; ++index) {
                if (lists->errors[index])
                    lines << names[index] + QString::fromStdString(lists->errors[index]->message());
            }
            self->status_->setText(QStringLiteral("Cloud document list is incomplete. ") + lines.join('\n'));
            return;
        }
        self->documents_ = Loftra::TMBLibraryEntries(lists->lists[0], lists->lists[1], lists->lists[2]);
        {
            // Rows are added in the order of documents_, which selectedDocument relies on. The
            // signals stay blocked while the rows are replaced, and the blocker ends with this
            // scope.
            const QSignalBlocker quiet(self->table_);
            self->table_->clear();
            for (const auto& entry : self->documents_) {
                auto* item = new QListWidgetItem(titleOf(entry));
                item->setSizeHint(QSize(720, 29));
                self->table_->addItem(item);
            }
        }
        self->status_->setText(self->documents_.empty()
                                   ? QStringLiteral("No document metadata, history or text recovery copies have been "
                                                    "saved to this account.")
                                   : QStringLiteral("Select an entry. No file is created or located automatically."));
        // Runs after the blocker is gone, so choosing the first row triggers selectionChanged,
        // which replaces the status text set just above.
        if (!self->documents_.empty())
            self->table_->setCurrentRow(0);
    };
    catalog_->documentsMetadata([finish](auto list, auto error) { finish(0, std::move(list), std::move(error)); });
    backup_->allSavedBackups([finish](auto list, auto error) { finish(1, std::move(list), std::move(error)); });
    history_->allItemsMetadata([finish](auto list, auto error) { finish(2, std::move(list), std::move(error)); });
}

// Returns a copy, so a command can keep its entry across asynchronous steps while documents_ is
// cleared or replaced. No window, no current row and a row beyond the array all give nullopt.
std::optional<TMBPlistDictionary> TMBCloudLibraryController::selectedDocument() const
{
    const int row = table_ ? table_->currentRow() : -1;
    if (row < 0 || static_cast<size_t>(row) >= documents_.size())
        return std::nullopt;
    return *documents_[static_cast<size_t>(row)].get<TMBPlistDictionary>();
}

// The test for late callbacks: the same row must still be selected and the same account, in the
// same generation, must still be active. Callers check their guarded pointer before calling it,
// because it reads members.
bool TMBCloudLibraryController::matches(const std::string& accountID, std::uint64_t generation,
                                        std::uint64_t selection) const
{
    return selection == selectionGeneration_ && account_->matchesAccountID(accountID, generation);
}

// Shows what the entry itself already tells, then asks for its recovery copies. Advancing
// selectionGeneration_ first makes replies and commands for the previous row stale.
void TMBCloudLibraryController::selectionChanged()
{
    const auto selection = ++selectionGeneration_;
    const auto entry = selectedDocument();
    backups_.clear();
    versions_->clear();
    versions_->setEnabled(false);
    restore_->setEnabled(false);
    const bool locate = entry && account_ && account_->accountID();
    const TMBPlistValue value = entry ? TMBPlistValue(*entry) : TMBPlistValue();
    const auto* metadata = value.find("metadata");
    // Every flag includes locate, so without an entry or a verified account ID all four buttons go
    // off. The downloads also need sync_ and something to fetch: with a revisionCount of 3 and a
    // variantCount of 0, only the revisions button is enabled.
    setEntryButtons(locate, locate && metadata && metadata->find("publishPreferences"),
                    locate && sync_ && countAt(value, "revisionCount") > 0,
                    locate && sync_ && countAt(value, "variantCount") > 0);
    if (!entry) {
        details_->setText(selectPrompt);
        return;
    }
    const QString identity = textAt(value, "documentUUID");
    const auto* available = value.find("metadataAvailable");
    QString text;
    // The pointer is tested before the value, so a missing flag, a flag that is not a boolean and
    // a false flag all lead to the text for entries without shared catalog metadata.
    if (available && available->get<bool>() && *available->get<bool>()) {
        const auto* versions = metadata ? metadata->find("savedVersions") : nullptr;
        // Gives the list reference something to refer to when there are no saved versions; the
        // text then reads 0 records and "None". It has to live as long as list does.
        const TMBPlistArray none;
        const auto& list = versions && versions->get<TMBPlistArray>() ? *versions->get<TMBPlistArray>() : none;
        const TMBPlistValue* latest = nullptr;
        // Finds the newest version without relying on the order of the list. With savedAt values
        // 10, 30 and 20 the second one is kept, and of two equal dates the earlier in the list
        // wins.
        for (const auto& version : list) {
            if (!latest || version.find("savedAt")->number() > latest->find("savedAt")->number())
                latest = &version;
        }
        const QString date = latest ? TMBCloudDateText(latest->find("savedAt")->number()) : QStringLiteral("None");
        const QString name = latest ? textAt(*latest, "name") : QString();
        text = QStringLiteral("Identity: %1\n%2 saved-version records · Latest: %3%4")
                   .arg(identity)
                   .arg(list.size())
                   .arg(date, name.isEmpty() ? QString() : QStringLiteral(" · ") + name);
    } else {
        text = QStringLiteral("Identity: %1\n%2 text recovery copies · Catalog metadata has not been shared for this "
                              "document.")
                   .arg(identity)
                   .arg(countAt(value, "textBackupCount"));
    }
    text += QStringLiteral("\n%1 downloadable revisions · %2 alternatives")
                .arg(countAt(value, "revisionCount"))
                .arg(countAt(value, "variantCount"));
    details_->setText(text);
    status_->setText(QStringLiteral("Loading optional text recovery copies…"));
    const QPointer<TMBCloudLibraryController> self(this);
    // The counter captured above has the same value as the one withSelectedDocument would pass, as
    // nothing advances it in between, so the last parameter is left unnamed.
    withSelectedDocument([self, selection](const TMBPlistDictionary& selected, const std::string& accountID,
                                           std::uint64_t generation, std::uint64_t) {
        self->backup_->savedBackupsForDocumentUUID(
            textAt(TMBPlistValue(selected), "documentUUID").toStdString(),
            [self, accountID, generation, selection](std::optional<TMBPlistArray> list, std::optional<TMBError> error) {
                if (!self || !self->matches(accountID, generation, selection))
                    return;
                if (error)
                    return self->status_->setText(QString::fromStdString(error->message()));
                // The combo box is filled in the same order as backups_, because restoreCopy uses
                // the combo box index to look up the copy.
                self->backups_ = *list;
                for (const auto& copy : self->backups_)
                    self->versions_->addItem(
                        TMBCloudDateText(copy.find("savedAt")->get<Plist::TMBPlistDate>()->secondsSince1970));
                self->versions_->setEnabled(!self->backups_.empty());
                self->restore_->setEnabled(!self->backups_.empty());
                self->status_->setText(self->backups_.empty()
                                           ? QStringLiteral("Metadata is available; no text recovery copies exist for "
                                                            "this document.")
                                           : QStringLiteral("Recovery copies contain Markdown text. Images and linked "
                                                            "files are not included."));
            });
    });
}

// The common start of the commands: it copies the selected entry, verifies the account and then
// runs the action. The action does not run if the selection changed meanwhile or the verification
// failed. It gets the account ID, account generation and selection counter, which it must hand to
// matches in any later callback of its own.
void TMBCloudLibraryController::withSelectedDocument(SelectedAction action)
{
    const auto entry = selectedDocument();
    if (!entry || !account_)
        return;
    const auto selection = selectionGeneration_;
    const QPointer<TMBCloudLibraryController> self(this);
    account_->refresh([self, entry, selection, action](std::optional<TMBError> error) {
        if (!self || self->selectionGeneration_ != selection)
            return;
        // The action is called directly after self was checked, so its first statements may use
        // self without testing it. Anything that runs later, after a download, a file panel or an
        // alert, has to test again.
        if (!error && self->account_->accountID())
            return action(*entry, *self->account_->accountID(), self->account_->generation(), selection);
        self->status_->setText(error ? QString::fromStdString(error->message())
                                     : QStringLiteral("Refresh the iCloud account before continuing."));
    });
}

// Connects an existing local file to the selected cloud identity in four steps: choose, validate,
// confirm and bind. Only a successful bind is followed by opening the file.
void TMBCloudLibraryController::locateFile()
{
    const QPointer<TMBCloudLibraryController> self(this);
    withSelectedDocument([self](const TMBPlistDictionary& entry, const std::string& accountID, std::uint64_t generation,
                                std::uint64_t selection) {
        auto* controller = TMBDocumentController::shared();
        if (!controller)
            return;
        controller->panels().chooseOpenLocations(self->window_, TMBOpenKind::files, [=](const QStringList& paths) {
            // The file panel may stay open for a long time, so the selection and account are
            // checked again before the chosen path is used.
            if (!self || paths.isEmpty() || !self->matches(accountID, generation, selection))
                return;
            const QString path = paths.front();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return present(self->window_, {.domain = TMBFileErrorDomain,
                                               .code = TMBFileReadUnknownError,
                                               .description = file.errorString()});
            // The contents are read only to check that they are valid UTF-8; the binding below
            // uses just the path and the identity.
            const QByteArray bytes = file.readAll();
            if (!Plist::TMBUTF16LengthOfUTF8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))))
                return present(self->window_, {.domain = TMBFileErrorDomain,
                                               .code = TMBFileReadInvalidEncodingError,
                                               .description = QStringLiteral("Choose a valid UTF-8 Markdown file.")});
            const TMBPlistValue value(entry);
            const QString identity = textAt(value, "documentUUID");
            QMessageBox alert(self->window_);
            alert.setText(QStringLiteral("Connect this file to the cloud document?"));
            // File name and title are user text. Passing all three values in one arg call replaces
            // the markers in a single pass, so a file named "a%2.md" keeps its name and does not
            // have the title inserted.
            alert.setInformativeText(
                QStringLiteral("Confirm that “%1” is the local copy of “%2”.\n\nCloud identity: %3\n\nTambrel will "
                               "record this connection only on this Mac. The Markdown text stays unchanged. A "
                               "conflicting existing identity will be refused.")
                    .arg(QFileInfo(path).fileName(), titleOf(value), identity));
            auto* connectButton = alert.addButton(QStringLiteral("Connect File"), QMessageBox::AcceptRole);
            alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            TMBRunCloudAlert(alert);
            // The row or account can change while the alert is open, so a confirmation counts only
            // for the entry the alert described.
            if (alert.clickedButton() != connectButton || !self->matches(accountID, generation, selection))
                return;
            if (!self->store_)
                return present(self->window_, {.domain = TMBFileErrorDomain,
                                               .code = TMBFileReadUnknownError,
                                               .description = QStringLiteral("The local document catalog is unavailable.")});
            try {
                // A refused binding arrives as an exception. It is shown to the user and ends the
                // command, so the file is not opened and the success text is not set.
                self->store_->bindDocumentUUID(identity.toStdString(), path.toStdString());
            } catch (const TMBError& error) {
                return present(self->window_, TMBCloudDocumentError(error));
            }
            self->status_->setText(QStringLiteral("File connected on this Mac. Cloud preferences are applied only when "
                                                  "you choose Use Cloud Publish Preferences."));
            TMBDocumentController::shared()->openDocumentWithContentsOfFile(
                path, true, [=](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
                    if (error && self && self->matches(accountID, generation, selection))
                        present(self->window_, *error);
                });
        });
    });
}

// Works only on local state once the account is verified, so it needs no further match check. An
// entry without publishPreferences, or a missing store, ends it silently.
void TMBCloudLibraryController::usePreferences()
{
    const QPointer<TMBCloudLibraryController> self(this);
    withSelectedDocument([self](const TMBPlistDictionary& entry, const std::string&, std::uint64_t, std::uint64_t) {
        const TMBPlistValue value(entry);
        const auto* metadata = value.find("metadata");
        const auto* preferences = metadata ? metadata->find("publishPreferences") : nullptr;
        if (!preferences || !self->store_)
            return;
        const auto identity = textAt(value, "documentUUID").toStdString();
        // The settings are stored by document identity, and this check makes sure the identity
        // already leads to a file on this Mac. Otherwise the user is told to use Locate File
        // first.
        if (!self->store_->resolvedFileForDocumentUUID(identity)) {
            self->status_->setText(
                QStringLiteral("Locate this document on this Mac before applying its cloud Publish preferences."));
            return;
        }
        try {
            self->store_->savePublishSettings(*preferences, identity);
            self->status_->setText(QStringLiteral("Cloud Publish preferences are saved for this document on this Mac. "
                                                  "Open a new Publish preview to use them."));
        } catch (const TMBError& error) {
            present(self->window_, TMBCloudDocumentError(error));
        }
    });
}

// Downloads the copy chosen in the combo box and passes it to TMBRestoreCloudCopy, which receives
// the means to check validity and report progress.
void TMBCloudLibraryController::restoreCopy()
{
    const int index = versions_ ? versions_->currentIndex() : -1;
    if (index < 0 || static_cast<size_t>(index) >= backups_.size())
        return;
    // The copy is taken at the moment of the click. Choosing another version during the download
    // does not advance selectionGeneration_, so the one first chosen is still restored.
    const auto copy = *backups_[static_cast<size_t>(index)].get<TMBPlistDictionary>();
    // Turned off before the asynchronous work begins, so a second click cannot start the same
    // download again.
    restore_->setEnabled(false);
    status_->setText(QStringLiteral("Downloading and verifying the selected text snapshot…"));
    const QPointer<TMBCloudLibraryController> self(this);
    withSelectedDocument([self, copy](const TMBPlistDictionary& entry, const std::string& accountID,
                                      std::uint64_t generation, std::uint64_t selection) {
        self->backup_->dataForBackup(copy, [=](std::optional<std::string> bytes, std::optional<TMBError> error) {
            if (!self || !self->matches(accountID, generation, selection))
                return;
            self->restore_->setEnabled(!self->backups_.empty());
            if (!bytes) {
                self->status_->setText(error ? QString::fromStdString(error->message())
                                             : QStringLiteral("The text snapshot could not be downloaded."));
                return;
            }
            // The restore gets stillValid so it can ask later whether the row and account are
            // unchanged. reportStatus tests only that the controller and its label exist, so a
            // message can still appear after the selection has moved on.
            TMBRestoreCloudCopy({.bytes = *bytes,
                                 .copy = copy,
                                 .title = titleOf(TMBPlistValue(entry)),
                                 .window = self->window_,
                                 .store = self->store_,
                                 .stillValid = [self, accountID, generation, selection] {
                                     return self && self->matches(accountID, generation, selection);
                                 },
                                 .reportStatus =
                                     [self](const QString& message) {
                                         if (self && self->status_)
                                             self->status_->setText(message);
                                     }});
        });
    });
}

// The domain is "history" or "variants" and is passed on unchanged to the consent and import
// calls; only the wording shown to the user is derived from it. "history" reads as "revisions" and
// any other value as "alternatives".
void TMBCloudLibraryController::downloadDomain(const QString& domain)
{
    if (!sync_)
        return;
    const QString word = domain == QLatin1String("history") ? QStringLiteral("revisions") : QStringLiteral("alternatives");
    const QPointer<TMBCloudLibraryController> self(this);
    withSelectedDocument([self, domain, word](const TMBPlistDictionary& entry, const std::string& accountID,
                                              std::uint64_t generation, std::uint64_t selection) {
        const TMBPlistValue value(entry);
        const QString identity = textAt(value, "documentUUID");
        QMessageBox alert(self->window_);
        alert.setText(QStringLiteral("Enable cloud %1 for this document?").arg(word));
        // Only the first 12 characters of the account ID are shown, and a shorter ID appears
        // whole. The single arg call keeps percent signs in a title from being taken as markers.
        alert.setInformativeText(
            QStringLiteral("Document: %1\nIdentity: %2\nVerified account: %3\n\nThis enables %4 synchronization for "
                           "this document and account, and downloads existing items into local history. No Markdown "
                           "file is created, connected or changed.")
                .arg(titleOf(value), identity, QString::fromStdString(accountID.substr(0, 12)), word));
        auto* enable = alert.addButton(QStringLiteral("Enable and Download"), QMessageBox::AcceptRole);
        alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        TMBRunCloudAlert(alert);
        // self is tested again here, because the controller may have been destroyed while the
        // alert was open.
        if (alert.clickedButton() != enable || !self || !self->matches(accountID, generation, selection))
            return;
        // Consent is recorded for this document and domain before the import starts. If it cannot
        // be saved, nothing is downloaded.
        if (!self->account_->setConsent(true, identity.toStdString(), domain.toStdString())) {
            self->status_->setText(QStringLiteral("Consent could not be saved for the verified account."));
            return;
        }
        self->status_->setText(QStringLiteral("Downloading %1…").arg(word));
        self->sync_->importDocumentUUID(
            identity.toStdString(), domain.toStdString(),
            [self, word, accountID, generation, selection](size_t count, std::optional<TMBError> error) {
                // A stale result only loses its message: the import has already ended by then and
                // is not undone. For a current one, a count of 4 in the history domain reads
                // "Imported 4 revisions into local history."
                if (!self || !self->matches(accountID, generation, selection))
                    return;
                self->status_->setText(error ? QString::fromStdString(error->message())
                                             : QStringLiteral("Imported %1 %2 into local history. Markdown files and "
                                                              "local connections are unchanged.")
                                                   .arg(count)
                                                   .arg(word));
            });
    });
}

} // namespace TMB
