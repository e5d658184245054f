// The Cloud Recovery window of a writing document and its after-save hook.

#include "TMBCore/workspace/TMBCloudRecoveryController.h"

#include "TMBCore/workspace/TMBCloudRestore.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBDocumentPanels.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace TMB {

using Loftra::TMBConsentHistory;
using Loftra::TMBConsentMetadata;
using Loftra::TMBConsentRecovery;
using Loftra::TMBConsentVariants;
using Loftra::TMBError;
using Loftra::TMBPlistArray;
using Loftra::TMBPlistDictionary;
using Loftra::TMBPlistValue;

namespace {

const QString windowTitle = QStringLiteral("Cloud Recovery");
const QString initialTransfer = QStringLiteral(
    "Failed uploads remain in the local queue with their original identity. Sync & Retry also uploads saved versions "
    "and alternatives when enabled.");
const QString refreshFirst = QStringLiteral("Refresh to verify the account before enabling cloud options.");
const QString unconfigured = QStringLiteral(
    "Cloud recovery requires a signed build with the Tambrel CloudKit container. Local versions and file saves remain "
    "available.");
const QString initialMetadata = QStringLiteral("Metadata syncing has its own opt-in and never includes document text.");

// The error text, when there is one, follows the message after a single space, so a status label
// can show both as one line.
QString sentence(const std::string& message, const std::optional<TMBError>& error)
{
    QString text = QString::fromStdString(message);
    if (error)
        text += QLatin1Char(' ') + QString::fromStdString(error->message());
    return text;
}

// Gives an empty string when there is no error, so callers can pass the optional straight through.
QString text(const std::optional<TMBError>& error)
{
    return error ? QString::fromStdString(error->message()) : QString();
}

// Pretty-printed JSON of publish preferences (an empty object when absent).
QString preferencesJSON(const TMBPlistValue* preferences)
{
    // The lambda is held in a std::function because it calls itself for nested dictionaries and
    // arrays, which a plain auto lambda could not do by name.
    std::function<nlohmann::json(const TMBPlistValue&)> toJSON = [&](const TMBPlistValue& value) -> nlohmann::json {
        if (const auto* dictionary = value.get<TMBPlistDictionary>()) {
            auto object = nlohmann::json::object();
            // nlohmann::json keeps object keys sorted by default, so two preference sets with the
            // same content print in the same order and can be compared by eye in the review
            // dialog.
            for (const auto& [key, entry] : *dictionary)
                object[key] = toJSON(entry);
            return object;
        }
        if (const auto* array = value.get<TMBPlistArray>()) {
            auto list = nlohmann::json::array();
            for (const auto& entry : *array)
                list.push_back(toJSON(entry));
            return list;
        }
        if (const auto* string = value.get<std::string>())
            return *string;
        // Flags have their own branch ahead of the numbers so that they print as true or false.
        if (const auto* flag = value.get<bool>())
            return *flag;
        if (value.isNumber())
            return value.number();
        // A value of any other plist type, such as a date, is shown as null instead of stopping
        // the conversion.
        return nullptr;
    };
    return QString::fromStdString(preferences ? toJSON(*preferences).dump(2) : std::string("{}"));
}

// Counts the entries under "savedVersions", giving 0 when the key is missing or holds something
// other than an array. Cloud metadata can therefore be passed in without checking its shape first.
size_t versionCount(const TMBPlistValue& metadata)
{
    const auto* versions = metadata.find("savedVersions");
    return versions && versions->get<TMBPlistArray>() ? versions->get<TMBPlistArray>()->size() : 0;
}

// Gives an empty title when the key is missing or is not a string, for the same reason as
// versionCount.
QString titleOf(const TMBPlistValue& metadata)
{
    const auto* title = metadata.find("title");
    return title && title->get<std::string>() ? QString::fromStdString(*title->get<std::string>()) : QString();
}

} // namespace

// Formats a Unix time in the user's locale and local time zone. Qt wants whole milliseconds, so
// 1.5 seconds becomes 1500 and anything finer than a millisecond is cut off by the cast.
QString TMBCloudDateText(double secondsSince1970)
{
    const auto date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970 * 1000));
    return QLocale().toString(date, QLocale::ShortFormat);
}

// Without a shared TMBCloud the account, backup, catalog and sync members all stay null, and the
// methods below test for that before using them. The sync coordinator also needs a store, so it
// can be null even when the account exists.
TMBCloudRecoveryController::TMBCloudRecoveryController(TMBWritingDocument& document,
                                                       std::shared_ptr<Loftra::TMBDocumentStore> store)
    : document_(&document), store_(std::move(store))
{
    if (TMBCloud* cloud = TMBCloud::shared()) {
        backup_ = cloud->makeBackup();
        catalog_ = cloud->makeCatalog();
        account_ = cloud->account();
        if (store_)
            sync_ = Loftra::TMBCloudSyncCoordinator::make(store_, account_, cloud->makeHistory(), backup_,
                                                          cloud->defaults(), cloud->queues());
        // The observer holds a QPointer, which turns null when this object is destroyed, so a late
        // notification does nothing. The asynchronous callbacks in this class use the same guard.
        const QPointer<TMBCloudRecoveryController> self(this);
        accountObserver_ = account_->addChangeObserver([self] {
            if (self)
                self->accountChanged();
        });
    }
}

// The observer is removed first so that the account no longer calls into this object. The window
// was created without a parent, so nothing else in Qt's ownership tree deletes it; deleting a null
// window is harmless.
TMBCloudRecoveryController::~TMBCloudRecoveryController()
{
    if (account_)
        account_->removeChangeObserver(accountObserver_);
    delete window_.data();
}

// Empty when the document is gone or has no UUID. Callbacks capture this value at the start and
// compare it again on arrival, so a result for an earlier identity is dropped.
std::optional<QString> TMBCloudRecoveryController::identity() const
{
    return document_ ? document_->documentUUID() : std::nullopt;
}

// Consent is looked up per document and per domain through the current account. With no account or
// no document UUID the answer is false, so the features that ask here stay off.
bool TMBCloudRecoveryController::consent(std::string_view domain) const
{
    const auto uuid = identity();
    return account_ && uuid && account_->consentForDocumentUUID(uuid->toStdString(), domain);
}

// Runs two independent follow-ups to a save: a metadata sync and a content sync. The UUID passed
// in is the one the file was saved under and is compared with the current state before each.
void TMBCloudRecoveryController::noteSuccessfulSave(const QByteArray& bytes, const QString& documentUUID)
{
    // Metadata goes up after a save only once the catalog has been loaded for this same document,
    // which starts from showWindow or the refresh button. Passing false keeps the sync from
    // opening the review dialog during a save.
    if (catalogReady_ && catalogUUID_ == documentUUID && consent(TMBConsentMetadata))
        syncMetadata(false);
    // An empty identity also compares unequal to the saved UUID, so a document that has gone away
    // stops here.
    if (!sync_ || identity() != documentUUID)
        return;
    const QPointer<TMBCloudRecoveryController> self(this);
    sync_->synchronizeDocumentUUID(documentUUID.toStdString(), bytes.toStdString(),
                                   [self, documentUUID](std::string message, std::optional<TMBError> error) {
                                       if (!self || self->identity() != documentUUID)
                                           return;
                                       // The labels exist only once the window has been built,
                                       // while saves also happen without it, hence the test.
                                       if (self->transferStatus_)
                                           self->transferStatus_->setText(sentence(message, error));
                                       // A sync without an error may have added a recovery copy,
                                       // so the list is loaded again to show it.
                                       if (!error && self->consent(TMBConsentRecovery))
                                           self->refreshBackups();
                                   });
}

// The window is built on first use and kept afterwards. Options are set from the stored consent
// before it appears, and a configured controller then verifies the account and reloads both
// catalog and copies on each showing.
void TMBCloudRecoveryController::showWindow()
{
    if (!window_)
        buildWindow();
    updateOptions();
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (configured())
        refresh();
}

void TMBCloudRecoveryController::buildWindow()
{
    // With no parent this is a separate top-level window. CustomizeWindowHint turns off the
    // default decorations, leaving just the title bar and close button asked for here.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::CustomizeWindowHint);
    window->setWindowTitle(windowTitle);
    window->setFixedSize(760, 740);
    auto* stack = new QVBoxLayout(window);
    stack->setSpacing(18);
    stack->setContentsMargins(28, 24, 28, 24);
    auto* heading = new QLabel(QStringLiteral("Your file stays yours"));
    QFont headingFont = heading->font();
    headingFont.setPointSize(20);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    stack->addWidget(heading);
    auto* intro = new QLabel(QStringLiteral(
        "Markdown saves where you chose. Cloud sharing is optional for each document and account. Recovery copies "
        "contain text; images and linked files stay in your folders."));
    intro->setWordWrap(true);
    stack->addWidget(intro);
    const auto box = [&](const QString& title, std::string_view domain) {
        auto* check = new QCheckBox(title);
        // The clicked signal is used because it fires on user action and not on setChecked. With
        // toggled, updateOptions would call changeConsent each time it brought the boxes in line
        // with stored consent.
        connect(check, &QCheckBox::clicked, this, [this, domain](bool on) { changeConsent(domain, on); });
        stack->addWidget(check);
        return check;
    };
    enabled_ = box(QStringLiteral("Keep iCloud recovery copies for this document"), TMBConsentRecovery);
    metadataEnabled_ = box(QStringLiteral("Sync title, Publish preferences and version dates"), TMBConsentMetadata);
    historyEnabled_ = box(QStringLiteral("Sync saved revision contents"), TMBConsentHistory);
    variantsEnabled_ = box(QStringLiteral("Sync alternatives and their original bases"), TMBConsentVariants);
    // Adds a line of buttons and returns them in the order of the list, so callers can pick them
    // out by index.
    const auto row = [&](std::initializer_list<std::pair<QString, std::function<void()>>> buttons) {
        auto* line = new QHBoxLayout();
        line->setSpacing(10);
        std::vector<QPushButton*> made;
        for (const auto& [title, action] : buttons) {
            auto* button = new QPushButton(title);
            connect(button, &QPushButton::clicked, this, action);
            line->addWidget(button);
            made.push_back(button);
        }
        line->addStretch();
        stack->addLayout(line);
        return made;
    };
    // Qt reads a single ampersand in a button title as a shortcut marker, so the doubled one is
    // what shows a literal "&".
    const auto transfers = row({{QStringLiteral("Sync && Retry"), [this] { syncContent(); }},
                                {QStringLiteral("Download Revisions"), [this] { importContent("history"); }},
                                {QStringLiteral("Download Alternatives"), [this] { importContent("variants"); }}});
    for (auto* button : transfers)
        button->setEnabled(sync_ != nullptr);
    transferStatus_ = new QLabel(initialTransfer);
    transferStatus_->setWordWrap(true);
    stack->addWidget(transferStatus_);
    choices_ = new QComboBox();
    stack->addWidget(choices_);
    const auto actions = row({{QStringLiteral("Save && Back Up"), [this] { backupNow(); }},
                              {QStringLiteral("Refresh Account && Catalog"), [this] { refresh(); }},
                              {QStringLiteral("Restore a Copy…"), [this] { restoreCopy(); }},
                              {QStringLiteral("Sync Metadata"), [this] { syncMetadata(true); }}});
    // These indices follow the order of the list above; moving an entry there means changing them
    // here.
    backupNow_ = actions[0];
    refresh_ = actions[1];
    restore_ = actions[2];
    syncMetadata_ = actions[3];
    refresh_->setEnabled(configured());
    // Restoring stays off until refreshBackups has found at least one copy to choose.
    restore_->setEnabled(false);
    syncMetadata_->setEnabled(catalog_ != nullptr);
    // Makes a dimmed, wrapping label for the two status lines at the bottom of the window.
    const auto secondary = [&](const QString& initial) {
        auto* label = new QLabel(initial);
        label->setWordWrap(true);
        label->setForegroundRole(QPalette::PlaceholderText);
        stack->addWidget(label);
        return label;
    };
    status_ = secondary(configured() ? refreshFirst : unconfigured);
    metadataStatus_ = secondary(initialMetadata);
    stack->addStretch();
    // Assigned only after the labels, boxes and buttons exist, so code that has found window_ set
    // can use those children without testing each one.
    window_ = window;
    // Centres on the part of the screen not taken by bars or docks. For an available area of 1440
    // by 900 at the origin, the centres are (719, 449) and (379, 369), which puts the window's
    // corner at (340, 80).
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

// Brings the boxes and the backup button in line with the account and stored consent. It has to
// run after anything that changes either, which is why refresh, changeConsent and accountChanged
// call it.
void TMBCloudRecoveryController::updateOptions()
{
    if (!window_)
        return;
    // Consent belongs to an account and a document together, so the boxes can be used only when
    // both are known.
    const bool usable = account_ && account_->accountID() && identity();
    for (auto* check : {enabled_, metadataEnabled_, historyEnabled_, variantsEnabled_})
        check->setEnabled(usable);
    // Each box shows what the account reports, not what was last clicked.
    enabled_->setChecked(consent(TMBConsentRecovery));
    metadataEnabled_->setChecked(consent(TMBConsentMetadata));
    historyEnabled_->setChecked(consent(TMBConsentHistory));
    variantsEnabled_->setChecked(consent(TMBConsentVariants));
    // A backup is made by saving the document, so besides consent it needs a document that already
    // has a file path; an untitled one keeps the button disabled.
    backupNow_->setEnabled(usable && sync_ && consent(TMBConsentRecovery) && document_ &&
                           !document_->filePath().isEmpty());
}

// Records one choice, then explains its effect in the label that belongs to that domain. Nothing
// is uploaded or deleted from here.
void TMBCloudRecoveryController::changeConsent(std::string_view domain, bool on)
{
    const auto uuid = identity();
    if (!account_ || !uuid)
        return;
    account_->setConsent(on, uuid->toStdString(), domain);
    // Comes after setConsent so that the boxes and the backup button are worked out from the new
    // value.
    updateOptions();
    if (domain == TMBConsentRecovery) {
        status_->setText(on ? QStringLiteral("Future successful saves will keep an additional text-only recovery copy "
                                             "in your private iCloud account.")
                            : QStringLiteral("Future recovery uploads are off. Existing backups are retained."));
    } else if (domain == TMBConsentMetadata) {
        // Saved revisions and alternatives share the last branch, because both are reported in the
        // transfer label and uploaded through syncContent.
        metadataStatus_->setText(
            QStringLiteral("Metadata includes titles and Publish preferences. Content sharing has separate options."));
    } else {
        transferStatus_->setText(QStringLiteral("This choice applies only to this document and the verified iCloud "
                                                "account. Choose Sync & Retry to upload saved content."));
    }
}

// The manual counterpart of the content sync in noteSuccessfulSave. It passes no document bytes,
// since no save has just taken place.
void TMBCloudRecoveryController::syncContent()
{
    const auto uuid = identity();
    if (!sync_ || !uuid)
        return;
    const QPointer<TMBCloudRecoveryController> self(this);
    sync_->synchronizeDocumentUUID(uuid->toStdString(), std::nullopt,
                                   [self, uuid](std::string message, std::optional<TMBError> error) {
                                       if (!self || self->identity() != uuid)
                                           return;
                                       QString shown = sentence(message, error);
                                       // The time of the last confirmed upload is added even when
                                       // this attempt failed, so the user can still see how recent
                                       // the stored content is.
                                       if (const auto confirmed =
                                               self->sync_->lastConfirmedUploadForDocumentUUID(uuid->toStdString()))
                                           shown += QStringLiteral(" Last confirmed: %1").arg(TMBCloudDateText(*confirmed));
                                       if (self->transferStatus_)
                                           self->transferStatus_->setText(shown);
                                       if (!error && self->consent(TMBConsentRecovery))
                                           self->refreshBackups();
                                   });
}

// Brings saved items of one domain, "history" or "variants", in through the sync coordinator and
// reports how many arrived. The document is not touched here.
void TMBCloudRecoveryController::importContent(const QString& domain)
{
    const auto uuid = identity();
    if (!sync_ || !uuid)
        return;
    const QPointer<TMBCloudRecoveryController> self(this);
    sync_->importDocumentUUID(uuid->toStdString(), domain.toStdString(),
                              [self, uuid](size_t count, std::optional<TMBError> error) {
                                  if (!self || self->identity() != uuid || !self->transferStatus_)
                                      return;
                                  // An error takes the place of the count, so a number is shown
                                  // only for an import that reported none.
                                  self->transferStatus_->setText(
                                      error ? text(error)
                                            : QStringLiteral("%1 saved items imported. Reopen Versions or Alternatives "
                                                             "to compare them. Your file is unchanged.")
                                                  .arg(count));
                              });
}

// Uploads nothing itself: it saves the document, and the recovery copy then comes from the sync
// that noteSuccessfulSave starts. The conditions are checked again here because they may have
// changed since the button was enabled.
void TMBCloudRecoveryController::backupNow()
{
    if (document_ && !document_->filePath().isEmpty() && backup_ && consent(TMBConsentRecovery))
        document_->saveDocument();
}

// The account is verified before anything is read from the cloud. The options are updated on
// failure as well, since the known account may have changed, but catalog and copies are loaded
// only after success.
void TMBCloudRecoveryController::refresh()
{
    if (!account_)
        return;
    const QPointer<TMBCloudRecoveryController> self(this);
    account_->refresh([self](std::optional<TMBError> error) {
        if (!self)
            return;
        self->updateOptions();
        if (error) {
            if (self->status_)
                self->status_->setText(text(error));
            return;
        }
        self->refreshCatalog();
        self->refreshBackups();
    });
}

// Loads the catalog entry for this document and sets up the state that metadata syncing depends
// on: the change tag, the cloud's metadata, the UUID they belong to, and whether the user still
// has to review them.
void TMBCloudRecoveryController::refreshCatalog()
{
    const auto uuid = identity();
    if (!catalog_ || !uuid || !account_->accountID())
        return;
    // The account ID and generation are noted before the request and checked when the answer
    // arrives, so a reply requested under an earlier account state cannot fill in the current one.
    const auto accountID = *account_->accountID();
    const auto generation = account_->generation();
    // Cleared while loading so that no metadata sync runs on the old tag. It also stays false when
    // loading fails, which blocks syncing until a later refresh succeeds.
    catalogReady_ = false;
    const QPointer<TMBCloudRecoveryController> self(this);
    catalog_->metadataForDocumentUUID(
        uuid->toStdString(),
        [self, uuid, accountID, generation](std::optional<TMBPlistDictionary> envelope, std::optional<TMBError> error) {
            if (!self || self->identity() != uuid || !self->account_->matchesAccountID(accountID, generation))
                return;
            if (error) {
                if (self->metadataStatus_)
                    self->metadataStatus_->setText(text(error));
                return;
            }
            // An empty envelope means that the cloud has no entry for this document, which is a
            // normal answer and not an error.
            const bool exists = !envelope->empty();
            const auto tag = envelope->find("changeTag");
            // The tag is kept to be handed back with the next saveMetadata call; without an entry
            // there is none to send.
            self->catalogTag_ = exists && tag != envelope->end() ? std::optional(*tag->second.get<std::string>())
                                                                 : std::nullopt;
            self->catalogUUID_ = *uuid;
            self->catalogReady_ = true;
            const auto metadata = envelope->find("metadata");
            self->remoteMetadata_ = exists && metadata != envelope->end()
                                        ? std::optional(*metadata->second.get<TMBPlistDictionary>())
                                        : std::nullopt;
            // With no cloud entry there is nothing to overwrite, so no review is needed. An
            // existing entry must be reviewed again after each catalog load, even if the user
            // approved replacing it earlier.
            self->catalogReviewed_ = !exists;
            if (self->metadataStatus_)
                self->metadataStatus_->setText(exists ? QStringLiteral("Cloud metadata is available. Choose Sync "
                                                                       "Metadata to review it before replacing cloud "
                                                                       "preferences.")
                                                      : QStringLiteral("This document has no cloud catalog entry yet."));
        });
}

// Loads the list of recovery copies and fills the chooser from it. It uses the same account and
// identity checks as refreshCatalog.
void TMBCloudRecoveryController::refreshBackups()
{
    const auto uuid = identity();
    if (!backup_ || !uuid || !account_->accountID())
        return;
    const auto accountID = *account_->accountID();
    const auto generation = account_->generation();
    if (status_)
        status_->setText(QStringLiteral("Loading recovery copies…"));
    const QPointer<TMBCloudRecoveryController> self(this);
    backup_->savedBackupsForDocumentUUID(
        uuid->toStdString(),
        [self, uuid, accountID, generation](std::optional<TMBPlistArray> list, std::optional<TMBError> error) {
            // The window is tested here too, because the lines below use its labels, chooser and
            // button directly.
            if (!self || self->identity() != uuid || !self->account_->matchesAccountID(accountID, generation) ||
                !self->window_)
                return;
            if (error)
                return self->status_->setText(text(error));
            // The chooser gets one row per entry in the same order, so row 2 is backups_[2].
            // restoreCopy relies on this when it turns the selected row into a copy.
            self->backups_ = *list;
            self->choices_->clear();
            for (const auto& copy : self->backups_)
                self->choices_->addItem(
                    TMBCloudDateText(copy.find("savedAt")->get<Plist::TMBPlistDate>()->secondsSince1970));
            self->restore_->setEnabled(!self->backups_.empty());
            self->status_->setText(self->backups_.empty()
                                       ? QStringLiteral("No recovery copies have been saved for this document.")
                                       : QStringLiteral("Restoring creates a separate Markdown file at a location you "
                                                        "choose."));
        });
}

// Verifies the account, then passes on to syncVerifiedMetadata. The flag is true for the Sync
// Metadata button and false after a save, and it decides whether a dialog may be shown.
void TMBCloudRecoveryController::syncMetadata(bool fromWriter)
{
    if (!account_)
        return;
    const QPointer<TMBCloudRecoveryController> self(this);
    account_->refresh([self, fromWriter](std::optional<TMBError> error) {
        if (!self)
            return;
        if (error) {
            if (self->metadataStatus_)
                self->metadataStatus_->setText(text(error));
            return;
        }
        self->syncVerifiedMetadata(fromWriter);
    });
}

// Gathers the local metadata, asks for a review if the cloud already holds an entry the user has
// not approved replacing, and then uploads. Each early return leaves the cloud entry as it was.
void TMBCloudRecoveryController::syncVerifiedMetadata(bool fromWriter)
{
    const auto uuid = identity();
    const auto show = [this](const QString& message) {
        if (metadataStatus_)
            metadataStatus_->setText(message);
    };
    // The change tag is usable only if the catalog was loaded for the document as it is now
    // identified, so a document with a new UUID has to be refreshed first.
    if (!catalog_ || !catalogReady_ || !uuid || catalogUUID_ != *uuid)
        return show(QStringLiteral("Refresh the catalog before syncing metadata."));
    if (!consent(TMBConsentMetadata) || !store_ || !account_->accountID())
        return;
    const auto accountID = *account_->accountID();
    const auto generation = account_->generation();
    TMBPlistDictionary local;
    try {
        // Only the UUID, date, name and hash of each version are collected; the saved text itself
        // is not part of the metadata.
        TMBPlistArray versions;
        for (const auto& version : store_->savedVersionSummariesForDocumentUUID(uuid->toStdString()))
            versions.emplace_back(TMBPlistDictionary{
                {"uuid", version.uuid}, {"savedAt", version.savedAt}, {"name", version.name}, {"hash", version.hash}});
        local["savedVersions"] = std::move(versions);
        local["title"] = document_->displayName().toStdString();
        // Left out altogether when the store has no settings, in which case the review dialog
        // shows "{}" for this Mac.
        if (auto preferences = store_->publishSettingsForDocumentUUID(uuid->toStdString()))
            local["publishPreferences"] = std::move(*preferences);
    } catch (const TMBError& error) {
        // If the store cannot be read the sync ends here, so incomplete metadata does not replace
        // the cloud entry.
        return show(QString::fromStdString(error.message()));
    }
    // Holds when refreshCatalog found an entry with metadata and the user has not yet chosen to
    // replace it. After a save, the sync stops with a message instead of interrupting the writer.
    if (!catalogReviewed_ && remoteMetadata_) {
        if (!fromWriter)
            return show(QStringLiteral("Review cloud metadata before automatic syncing resumes."));
        QMessageBox alert(window_);
        alert.setText(QStringLiteral("Review Cloud Metadata"));
        alert.setInformativeText(QStringLiteral("Cloud: %1 · %2 version dates\nThis Mac: %3 · %4 version dates\n\nReplace "
                                                "updates only catalog metadata. Document text and files remain "
                                                "unchanged.")
                                     .arg(titleOf(*remoteMetadata_))
                                     .arg(versionCount(*remoteMetadata_))
                                     .arg(titleOf(local))
                                     .arg(versionCount(local)));
        // Both texts go in through one two-argument call, which substitutes in a single pass, so a
        // "%2" inside the cloud preferences stays as it is. The temporary plist values live until
        // the end of this statement, which keeps the pointers returned by find valid.
        auto* details = new QPlainTextEdit(QStringLiteral("CLOUD PUBLISH PREFERENCES\n%1\n\nTHIS MAC\n%2")
                                               .arg(preferencesJSON(TMBPlistValue(*remoteMetadata_).find("publishPreferences")),
                                                    preferencesJSON(TMBPlistValue(local).find("publishPreferences"))));
        details->setReadOnly(true);
        details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        details->setFixedSize(480, 160);
        // QMessageBox lays itself out in a grid, so the details box is added as a new last row
        // across the full width.
        if (auto* grid = qobject_cast<QGridLayout*>(alert.layout()))
            grid->addWidget(details, grid->rowCount(), 0, 1, grid->columnCount());
        auto* replace = alert.addButton(QStringLiteral("Replace with This Mac's Metadata"), QMessageBox::AcceptRole);
        auto* useCloud = alert.addButton(QStringLiteral("Use Cloud Publish Preferences"), QMessageBox::ActionRole);
        alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        TMBRunCloudAlert(alert);
        // The account, the document's identity or the consent may have changed while the dialog
        // was open, so all three are checked again before acting on the answer.
        if (!account_->matchesAccountID(accountID, generation) || identity() != uuid || !consent(TMBConsentMetadata))
            return;
        if (alert.clickedButton() == useCloud) {
            // A copy is taken so that the preferences pointer stays valid even if remoteMetadata_
            // is reset.
            const TMBPlistValue remote(*remoteMetadata_);
            const auto* preferences = remote.find("publishPreferences");
            if (!preferences)
                return show(QStringLiteral("The cloud entry has no Publish preferences."));
            try {
                store_->savePublishSettings(*preferences, uuid->toStdString());
                show(QStringLiteral("Cloud Publish preferences loaded. Reopen Publish to use them. Your file is "
                                    "unchanged."));
            } catch (const TMBError& error) {
                show(QString::fromStdString(error.message()));
            }
            // Using the cloud's preferences writes to the local store only. Nothing is uploaded
            // and catalogReviewed_ stays false, so the next manual sync asks again.
            return;
        }
        // Cancelling or closing the dialog ends here, so only the explicit replace button leads to
        // an upload.
        if (alert.clickedButton() != replace)
            return;
        // From now on saves can sync metadata without asking, until the catalog is loaded again or
        // the account changes.
        catalogReviewed_ = true;
    }
    const QPointer<TMBCloudRecoveryController> self(this);
    // The metadata is captured by value because the callback stores it as the new remote state
    // once the upload has succeeded.
    catalog_->saveMetadata(local, uuid->toStdString(), catalogTag_,
                           [self, uuid, accountID, generation, local](std::optional<TMBPlistDictionary> envelope,
                                                                     std::optional<TMBError> error) {
                               if (!self || self->identity() != uuid ||
                                   !self->account_->matchesAccountID(accountID, generation) ||
                                   !self->consent(TMBConsentMetadata))
                                   return;
                               if (error) {
                                   // After a failed upload the held tag may no longer match the
                                   // cloud, so further syncs are blocked until a refresh loads the
                                   // entry again.
                                   self->catalogReady_ = false;
                                   if (self->metadataStatus_)
                                       self->metadataStatus_->setText(text(error));
                                   return;
                               }
                               // Storing the new tag lets the next sync follow on from this one
                               // without loading the catalog again.
                               self->catalogTag_ = *envelope->at("changeTag").get<std::string>();
                               self->remoteMetadata_ = local;
                               if (self->metadataStatus_)
                                   self->metadataStatus_->setText(QStringLiteral(
                                       "Document metadata synced. Local file locations remain private to this Mac."));
                           });
}

// Downloads the chosen copy and hands it to TMBRestoreCloudCopy.
void TMBCloudRecoveryController::restoreCopy()
{
    // A missing or empty chooser gives -1, and the size check rejects a row with no matching entry
    // in backups_.
    const int index = choices_ ? choices_->currentIndex() : -1;
    if (index < 0 || static_cast<size_t>(index) >= backups_.size() || !account_->accountID())
        return;
    const auto accountID = *account_->accountID();
    const auto generation = account_->generation();
    // The entry is copied because backups_ can be refilled or cleared while the download is
    // running.
    const auto copy = *backups_[static_cast<size_t>(index)].get<TMBPlistDictionary>();
    const auto uuid = identity();
    // The title is taken now, so the restore has a name to use even if the document can no longer
    // supply one later.
    const QString title = document_ ? document_->displayName() : QStringLiteral("Document");
    const QPointer<TMBCloudRecoveryController> self(this);
    backup_->dataForBackup(copy, [self, copy, uuid, title, accountID, generation](std::optional<std::string> bytes,
                                                                                 std::optional<TMBError> error) {
        if (!self || self->identity() != uuid || !self->account_->matchesAccountID(accountID, generation))
            return;
        if (error) {
            if (auto* controller = TMBDocumentController::shared())
                controller->panels().presentError(nullptr, TMBCloudDocumentError(*error));
            return;
        }
        // The account can still change after the download, so the restore receives stillValid to
        // check it again. Both callbacks go through the QPointer and do nothing harmful once the
        // controller is gone: one returns false, the other skips the label.
        TMBRestoreCloudCopy({.bytes = *bytes,
                             .copy = copy,
                             .title = title,
                             .window = self->window_,
                             .store = self->store_,
                             .stillValid = [self, accountID, generation] {
                                 return self && self->account_->matchesAccountID(accountID, generation);
                             },
                             .reportStatus =
                                 [self](const QString& message) {
                                     if (self && self->status_)
                                         self->status_->setText(message);
                                 }});
    });
}

// Drops everything that was loaded under the previous account, so its tag, metadata and copies
// cannot be used with the new one. This happens whether or not a window exists, because saves also
// rely on the catalog state.
void TMBCloudRecoveryController::accountChanged()
{
    catalogReady_ = false;
    catalogReviewed_ = false;
    catalogTag_.reset();
    catalogUUID_.clear();
    remoteMetadata_.reset();
    backups_.clear();
    if (!window_)
        return;
    // Cleared together with backups_ to keep rows and entries matched.
    choices_->clear();
    restore_->setEnabled(false);
    status_->setText(QStringLiteral("The cloud account changed. Refresh to review this account's options."));
    metadataStatus_->setText(QStringLiteral("Refresh and review metadata for the current account."));
    transferStatus_->setText(QStringLiteral("Refresh and review content sharing for the current account."));
    // Consent is stored per account, so the boxes may now show different values for the same
    // document.
    updateOptions();
}

} // namespace TMB
