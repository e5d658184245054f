// The Cloud Recovery window of a document and the Cloud Documents window, driven offscreen over a
// backup folder and (where Apache is installed) a WebDAV server on a loopback port: opting in, a
// save that uploads its recovery copy, listing, restoring a copy as a separate file, locating a file
// and downloading revisions.

#include "WorkspaceTestSupport.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/webdav/WebDAVServer.h"

#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"
#include "TMBCore/workspace/TMBCloudLibraryController.h"
#include "TMBCore/workspace/TMBCloudRecoveryController.h"
#include "TMBCore/workspace/TMBCloudRestore.h"
#include "TMBCore/workspace/TMBCloudSettingsSection.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using namespace Testing;
using namespace Loftra::testing;

// Drives the cloud windows through their controllers and checks the outcome in labels, files, the
// local store and the cloud catalog. The fixture installs a shared TMBCloud whose work waits on
// manual queues, so a test acts, calls settle() and only then looks. The parameterized fixture
// below repeats its tests with the store swapped for a WebDAV server before the test body starts.
// Alerts go to a hook that records their texts and presses the button named by alertAnswer, which
// a test must set before the action that asks.
struct CloudWindowsTest : ::testing::Test {
    CloudWindowsTest()
    {
        // Preferences live in memory and the queues belong to the fixture, so a test neither reads
        // nor leaves cloud settings of the user running it.
        auto cloud = std::make_unique<TMBCloud>(std::make_shared<MemoryDefaults>(), manual.queues());
        cloud->useStore(Loftra::TMBBackupFolderStore::open(QFile::encodeName(backupFolder.path()).toStdString(),
                                                           TMBCloudContainerIdentifier.toStdString()));
        TMBCloud::setShared(std::move(cloud));
        // The hook takes the place of QMessageBox::exec(), whose modal loop would wait forever for
        // a click in an unattended run.
        TMBRunCloudAlert = [this](QMessageBox& alert) {
            alerts << alert.text();
            informativeTexts << alert.informativeText();
            // Only alerts holding a text box add an entry here, so alertDetails can be shorter
            // than alerts and their indexes need not match.
            if (const auto* details = alert.findChild<QPlainTextEdit*>())
                alertDetails << details->toPlainText();
            // The button is found by its exact text. Its click carries the answer, as the hook
            // returns 0 whichever button was pressed; when no text matches, nothing is clicked.
            for (QAbstractButton* button : alert.buttons()) {
                if (button->text() == alertAnswer)
                    button->click();
            }
            return 0;
        };
    }
    ~CloudWindowsTest() override
    {
        // The shared cloud goes first, while the queues and the backup folder it was built on are
        // still alive.
        TMBCloud::setShared(nullptr);
        // The installed hook captured this fixture, so leaving it in place would let a later alert
        // write into destroyed lists.
        TMBRunCloudAlert = [](QMessageBox& alert) { return alert.exec(); };
    }

    // Opens the file as a document that records into the fixture's history. Binding comes last,
    // once the text is read and the path is set; the tests then rely on documentUUID() having a
    // value. A failed read is reported but does not stop the helper.
    TMBWritingDocument* openWithHistory(const QString& path)
    {
        auto* document = new TMBWritingDocument(&history);
        workspace.controller.addDocument(document);
        TMBDocumentError error;
        EXPECT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error));
        document->setFilePath(path);
        document->bindHistoryAtFile(path);
        return document;
    }
    // Brings all pending work to rest. Versions queued by a save are awaited first, for at most
    // five seconds. Then the queues are drained until a round finds nothing, with events processed
    // between rounds because handling them can queue more work: rounds of 2, 1 and 0 items process
    // events twice.
    void settle()
    {
        history.waitForQueuedVersions(std::chrono::seconds(5));
        while (manual.drain() > 0)
            QCoreApplication::processEvents();
    }
    // The catalog entry another Mac wrote for a document.
    bool saveCloudMetadata(const std::string& uuid, Plist::TMBPlistDictionary metadata)
    {
        // Stays false when the callback reports no envelope. The callback writes to this local by
        // reference, so settle() has to run before the function returns.
        bool saved = false;
        TMBCloud::shared()->makeCatalog()->saveMetadata(
            std::move(metadata), uuid, std::nullopt,
            [&](std::optional<Plist::TMBPlistDictionary> envelope, std::optional<Loftra::TMBError>) { saved = envelope.has_value(); });
        settle();
        return saved;
    }
    // Reads the entry back from the catalog itself, independent of what a window shows. An absent
    // entry and an envelope without a metadata key both give nullopt.
    std::optional<Plist::TMBPlistValue> cloudMetadata(const std::string& uuid)
    {
        std::optional<Plist::TMBPlistValue> metadata;
        TMBCloud::shared()->makeCatalog()->metadataForDocumentUUID(
            uuid, [&](std::optional<Plist::TMBPlistDictionary> envelope, std::optional<Loftra::TMBError>) {
                // Without an envelope there is no map to search, so a default iterator fills the
                // place; the condition tests the envelope first and never compares that iterator.
                if (const auto found = envelope ? envelope->find("metadata") : Plist::TMBPlistDictionary::iterator();
                    envelope && found != envelope->end())
                    metadata = found->second;
            });
        settle();
        return metadata;
    }
    // A missing entry, a missing title and a title that is not a string all give an empty string,
    // so a failed lookup shows up as a mismatch with the expected title.
    std::string cloudTitle(const std::string& uuid)
    {
        const auto metadata = cloudMetadata(uuid);
        const auto* title = metadata ? metadata->find("title") : nullptr;
        return title && title->get<std::string>() ? *title->get<std::string>() : std::string();
    }
    // Looks in a local document store, not in the cloud, which lets a test tell preferences that
    // were merely seen in the catalog from those applied on this Mac. An empty result means no
    // brand is stored.
    static std::string brandIn(Loftra::TMBDocumentStore& documents, const std::string& uuid)
    {
        const auto preferences = documents.publishSettingsForDocumentUUID(uuid);
        const auto found = preferences ? preferences->find("brand") : Plist::TMBPlistDictionary::const_iterator();
        return preferences && found != preferences->end() ? *found->second.get<std::string>() : std::string();
    }

    // Leaves a picture in the temporary folder for a person to look at, for example
    // tmb-cloud-settings.png. The next run overwrites it, and a failed save does not fail the
    // test.
    static void saveScreenshot(QWidget* window, const QString& name)
    {
        window->grab().save(QDir::temp().filePath(QStringLiteral("tmb-%1.png").arg(name)));
    }

    // Declaration order matters from here on: the store opens inside storeFolder, the history
    // wraps the store, and the workspace comes after the history its documents point to.
    // Destruction runs in reverse, so the workspace goes before the history and the queues go
    // last.
    ManualQueues manual;
    QTemporaryDir backupFolder;
    QTemporaryDir storeFolder;
    std::shared_ptr<Loftra::TMBDocumentStore> store =
        Loftra::TMBDocumentStore::open(QFile::encodeName(storeFolder.path()).toStdString());
    TMBDocumentStoreHistory history{store};
    Workspace workspace;
    QStringList alerts;
    QStringList informativeTexts;
    QStringList alertDetails;
    QString alertAnswer;
};

// The windows over either back end the writer can choose in the settings.
enum class BackEnd { backupFolder, webDAV };

struct CloudWindowsOnEitherBackEnd : CloudWindowsTest, ::testing::WithParamInterface<BackEnd> {
    // The base constructor has already installed the backup folder store, so that parameter needs
    // nothing more.
    void SetUp() override
    {
        if (GetParam() != BackEnd::webDAV)
            return;
        // A machine without Apache skips the WebDAV half and still runs the backup folder half.
        if (!WebDAVServer::available())
            GTEST_SKIP() << "apache2 is not installed (scripts/setup installs it)";
        server = std::make_unique<WebDAVServer>(QFile::encodeName(serverFolder.path()).toStdString() + "/server");
        ASSERT_TRUE(server->start()) << "Apache did not start";
        // Replaces the store inside the existing shared cloud, keeping its defaults and queues, so
        // settle() works the same for both back ends. The server's address is read only after it
        // has started.
        TMBCloud::shared()->useStore(std::make_shared<Loftra::TMBWebDAVStore>(
            Loftra::TMBWebDAVAccount{.url = QUrl(QString::fromStdString(server->url())),
                                     .user = WebDAVServer::user,
                                     .password = WebDAVServer::password},
            TMBCloudContainerIdentifier.toStdString()));
    }

    // Keeps the two runs from overwriting each other's picture: cloud-recovery for the folder,
    // cloud-recovery-webdav for the server.
    QString shot(const QString& name) const { return GetParam() == BackEnd::webDAV ? name + "-webdav" : name; }

    QTemporaryDir serverFolder;
    std::unique_ptr<WebDAVServer> server;
};

// The generator gives readable test names ending in /BackupFolder or /WebDAV in place of the
// default /0 and /1, which also helps when filtering for one back end.
INSTANTIATE_TEST_SUITE_P(BackEnds, CloudWindowsOnEitherBackEnd, ::testing::Values(BackEnd::backupFolder, BackEnd::webDAV),
                         [](const ::testing::TestParamInfo<BackEnd>& backEnd) {
                             return backEnd.param == BackEnd::webDAV ? "WebDAV" : "BackupFolder";
                         });

TEST_P(CloudWindowsOnEitherBackEnd, ASaveWithRecoveryConsentUploadsACopyThatRestoresAsASeparateFile)
{
    const QString path = workspace.write(QStringLiteral("Notes.md"), "# Notes\n\nFirst draft\n");
    TMBWritingDocument* document = openWithHistory(path);
    ASSERT_TRUE(document->documentUUID());
    document->showCloudRecovery();
    settle();
    TMBCloudRecoveryController& recovery = document->cloudRecovery();
    ASSERT_TRUE(recovery.window());
    ASSERT_TRUE(recovery.recoveryBox()->isEnabled()) << "the account was verified on showing";
    EXPECT_EQ(recovery.statusLabel()->text(), QStringLiteral("No recovery copies have been saved for this document."));
    EXPECT_EQ(recovery.metadataStatusLabel()->text(), QStringLiteral("This document has no cloud catalog entry yet."));

    // A QCheckBox reacts only within its indicator and label, and the widget may be wider than
    // both. The click therefore lands 8 pixels from the left edge at half height, not in the
    // center that mouseClick uses by default.
    QTest::mouseClick(recovery.recoveryBox(), Qt::LeftButton, {}, QPoint(8, recovery.recoveryBox()->height() / 2));
    EXPECT_TRUE(recovery.recoveryBox()->isChecked());
    EXPECT_EQ(recovery.statusLabel()->text(),
              QStringLiteral("Future successful saves will keep an additional text-only recovery copy in your private "
                             "iCloud account."));

    document->saveDocument();
    settle();
    EXPECT_EQ(recovery.transferStatusLabel()->text(),
              QStringLiteral("All selected uploads were confirmed. Your file is unchanged."));
    // The window stayed open during the save, so the new copy has to appear in its list without
    // being shown again. The restore below acts on this single entry.
    ASSERT_EQ(recovery.choices()->count(), 1);
    EXPECT_TRUE(recovery.restoreButton()->isEnabled());
    saveScreenshot(recovery.window(), shot(QStringLiteral("cloud-recovery")));

    const QString restored = workspace.folder.filePath(QStringLiteral("Notes — restored.md"));
    // The queued location answers the save panel, so it must be in place before restoreCopy() asks
    // for one.
    workspace.panels->saveLocations.push_back(restored);
    recovery.restoreCopy();
    settle();
    EXPECT_EQ(Workspace::read(restored), QByteArray("# Notes\n\nFirst draft\n"));
    EXPECT_EQ(recovery.statusLabel()->text(),
              QStringLiteral("Restored a separate Markdown copy. The original cloud identity and local bindings were "
                             "retained."));
    // The local store is asked by path, which shows that the restored file was registered and did
    // not inherit the identity of the document it came from.
    const auto restoredIdentity = store->documentUUIDForFile(QFile::encodeName(restored).toStdString());
    EXPECT_NE(QString::fromStdString(restoredIdentity), *document->documentUUID()) << "an identity of its own";
    const auto versions = store->savedVersionSummariesForDocumentUUID(restoredIdentity);
    ASSERT_FALSE(versions.empty());
    // Only the fixed beginning is compared, since the rest of the name depends on the document.
    EXPECT_TRUE(versions.front().name.starts_with("Recovered from iCloud · document "));
    EXPECT_EQ(versions.front().source, "restore");

    // Restoring into the place of an existing file changes nothing there.
    workspace.panels->saveLocations.push_back(path);
    // This time the panel answers with the original file's own path. The restore must report an
    // error through the panels and leave the bytes there as they were.
    recovery.restoreCopy();
    settle();
    EXPECT_EQ(Workspace::read(path), QByteArray("# Notes\n\nFirst draft\n"));
    EXPECT_FALSE(workspace.panels->errors.empty());
}

TEST_P(CloudWindowsOnEitherBackEnd, TheCloudDocumentsWindowListsLocatesRestoresAndDownloads)
{
    const QString path = workspace.write(QStringLiteral("Chapter.md"), "# Chapter\n");
    TMBWritingDocument* document = openWithHistory(path);
    document->showCloudRecovery();
    settle();
    TMBCloudRecoveryController& recovery = document->cloudRecovery();
    // Recovery copies and revisions are consented to separately, so both boxes are ticked before
    // the save. The metadata box is left alone, and the row checked below is titled by identity.
    recovery.recoveryBox()->click();
    recovery.historyBox()->click();
    document->saveDocument();
    settle();
    recovery.syncContent();
    settle();

    workspace.controller.showCloudDocuments();
    settle();
    TMBCloudLibraryController* library = workspace.controller.cloudLibrary();
    ASSERT_TRUE(library);
    ASSERT_EQ(library->table()->count(), 1);
    EXPECT_EQ(library->table()->item(0)->text(), QStringLiteral("Recovered document ") + *document->documentUUID());
    EXPECT_TRUE(library->detailsLabel()->text().startsWith(QStringLiteral("Identity: ") + *document->documentUUID()));
    EXPECT_TRUE(library->detailsLabel()->text().endsWith(QStringLiteral("1 downloadable revisions · 0 alternatives")));
    // One save gives one revision, even though syncContent() ran after the save had already
    // settled.
    EXPECT_EQ(library->versions()->count(), 1);
    saveScreenshot(library->window(), shot(QStringLiteral("cloud-documents")));

    const QString restored = workspace.folder.filePath(QStringLiteral("Copy.md"));
    workspace.panels->saveLocations.push_back(restored);
    library->restoreCopy();
    settle();
    EXPECT_EQ(Workspace::read(restored), QByteArray("# Chapter\n"));

    // Set before the download because the consent question is answered by the hook while the
    // request runs.
    alertAnswer = QStringLiteral("Enable and Download");
    library->downloadDomain(QStringLiteral("history"));
    settle();
    EXPECT_EQ(alerts.last(), QStringLiteral("Enable cloud revisions for this document?"));
    EXPECT_EQ(library->statusLabel()->text(),
              QStringLiteral("Imported 1 revisions into local history. Markdown files and local connections are "
                             "unchanged."));

    // Locating refuses a file that is not UTF-8 before any question.
    const QString binary = workspace.write(QStringLiteral("binary.md"), QByteArray("\xFF\xFE", 2));
    // The two bytes FF and FE never occur in UTF-8, so the chosen file cannot be decoded as text.
    workspace.panels->openLocations = {binary};
    // Earlier steps have already raised alerts, so only an unchanged count proves that the refusal
    // came as a panel error and no connection question was asked.
    const auto alertsBefore = alerts.size();
    library->locateFile();
    settle();
    EXPECT_EQ(alerts.size(), alertsBefore);
    ASSERT_FALSE(workspace.panels->errors.empty());
    EXPECT_EQ(workspace.panels->errors.back().description, QStringLiteral("Choose a valid UTF-8 Markdown file."));
}

TEST_P(CloudWindowsOnEitherBackEnd, CloudMetadataOfAnotherMacIsReplacedOrUsedOnlyAfterReview)
{
    const QString path = workspace.write(QStringLiteral("Essay.md"), "# Essay\n");
    TMBWritingDocument* document = openWithHistory(path);
    const std::string uuid = document->documentUUID()->toStdString();
    // The entry is written before the window is first shown, so the controller meets cloud
    // metadata that did not come from this document.
    ASSERT_TRUE(saveCloudMetadata(uuid, {{"title", "Essay on the other Mac"},
                                         {"publishPreferences", Plist::TMBPlistDictionary{{"brand", "Cloud Press"}}}}));
    document->showCloudRecovery();
    settle();
    TMBCloudRecoveryController& recovery = document->cloudRecovery();
    EXPECT_EQ(recovery.metadataStatusLabel()->text(),
              QStringLiteral("Cloud metadata is available. Choose Sync Metadata to review it before replacing cloud "
                             "preferences."));
    recovery.metadataBox()->click();
    settle();

    // A save does not replace cloud metadata the writer has not reviewed.
    document->saveDocument();
    settle();
    // Shared by the check after the save and by the Cancel step, since cancelling a review must
    // leave syncing held exactly as before.
    const QString held = QStringLiteral("Review cloud metadata before automatic syncing resumes.");
    EXPECT_EQ(recovery.metadataStatusLabel()->text(), held);
    EXPECT_EQ(cloudTitle(uuid), "Essay on the other Mac");
    EXPECT_TRUE(alerts.isEmpty());

    const std::string localTitle = document->displayName().toStdString();
    struct Step {
        const char* answer;
        QString status;
        std::string cloudTitle; // after the step
        std::string localBrand;
    };
    // The steps build on each other. Cancel changes nothing, the second answer copies the brand to
    // this Mac and leaves the cloud title, and the third overwrites the cloud while the copied
    // brand stays. Replacing has to come last, because every pass expects the alert to quote the
    // other Mac's title.
    const Step steps[] = {
        {"Cancel", held, "Essay on the other Mac", ""},
        {"Use Cloud Publish Preferences",
         QStringLiteral("Cloud Publish preferences loaded. Reopen Publish to use them. Your file is unchanged."),
         "Essay on the other Mac", "Cloud Press"},
        {"Replace with This Mac's Metadata",
         QStringLiteral("Document metadata synced. Local file locations remain private to this Mac."), localTitle,
         "Cloud Press"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.answer);
        alertAnswer = QString::fromUtf8(step.answer);
        const auto shown = alerts.size();
        // An explicit sync asks on each pass, whereas the save above raised no alert. The count
        // taken just before proves that exactly one review was shown.
        recovery.syncMetadata(true);
        settle();
        ASSERT_EQ(alerts.size(), shown + 1);
        EXPECT_EQ(alerts.last(), QStringLiteral("Review Cloud Metadata"));
        EXPECT_TRUE(informativeTexts.last().startsWith(
            QStringLiteral("Cloud: Essay on the other Mac · 0 version dates\nThis Mac: %1 · ")
                .arg(QString::fromStdString(localTitle))))
            << informativeTexts.last().toStdString();
        EXPECT_TRUE(alertDetails.last().startsWith(QStringLiteral("CLOUD PUBLISH PREFERENCES\n{")));
        EXPECT_TRUE(alertDetails.last().contains(QStringLiteral("\"brand\": \"Cloud Press\"")))
            << alertDetails.last().toStdString();
        EXPECT_EQ(recovery.metadataStatusLabel()->text(), step.status);
        EXPECT_EQ(cloudTitle(uuid), step.cloudTitle);
        EXPECT_EQ(brandIn(*store, uuid), step.localBrand);
    }
    EXPECT_TRUE(alertDetails.first().endsWith(QStringLiteral("THIS MAC\n{}")))
        << "no local preferences before the cloud's were used: " << alertDetails.first().toStdString();

    // Reviewed once, later saves sync without asking.
    const auto shown = alerts.size();
    // The last step left the very text expected below. Without clearing it, the check would pass
    // even if the save had synced nothing.
    recovery.metadataStatusLabel()->clear();
    document->saveDocument();
    settle();
    EXPECT_EQ(alerts.size(), shown);
    EXPECT_EQ(recovery.metadataStatusLabel()->text(),
              QStringLiteral("Document metadata synced. Local file locations remain private to this Mac."));
    EXPECT_EQ(Workspace::read(path), QByteArray("# Essay\n")) << "the text is never touched";
}

TEST_P(CloudWindowsOnEitherBackEnd, ACloudDocumentIsConnectedOnlyOnConfirmationAndItsPreferencesUsedOnlyOnceConnected)
{
    // A document this Mac knows only from the cloud catalog; the window works on the shared store.
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // The fixture does not replace this store, so what one run connects may still be there for the
    // next. The random identity above keeps such leftovers from affecting the checks for an
    // unconnected document.
    const auto shared = Loftra::TMBDocumentStore::sharedStore();
    ASSERT_TRUE(shared);
    ASSERT_TRUE(saveCloudMetadata(uuid, {{"title", "Travel Notes"},
                                         {"publishPreferences", Plist::TMBPlistDictionary{{"brand", "Cloud Press"}}}}));
    const QString local = workspace.write(QStringLiteral("Travel.md"), "# Travel\n");
    workspace.controller.showCloudDocuments();
    settle();
    TMBCloudLibraryController* library = workspace.controller.cloudLibrary();
    ASSERT_TRUE(library);
    ASSERT_EQ(library->table()->count(), 1);

    // The catalog entry has a brand to offer, but no local file is bound to the identity yet, so
    // the request must end in a message and store nothing.
    library->usePreferences();
    settle();
    EXPECT_EQ(library->statusLabel()->text(),
              QStringLiteral("Locate this document on this Mac before applying its cloud Publish preferences."));
    EXPECT_EQ(brandIn(*shared, uuid), "");

    struct Step {
        const char* answer;
        bool connected;
    };
    // Cancel runs first because a connection persists: after Connect File the identity would
    // resolve whatever the later answer was.
    for (const Step step : {Step{"Cancel", false}, Step{"Connect File", true}}) {
        SCOPED_TRACE(step.answer);
        alertAnswer = QString::fromUtf8(step.answer);
        workspace.panels->openLocations = {local};
        library->locateFile();
        settle();
        EXPECT_EQ(alerts.last(), QStringLiteral("Connect this file to the cloud document?"));
        EXPECT_TRUE(informativeTexts.last().startsWith(
            QStringLiteral("Confirm that “Travel.md” is the local copy of “Travel Notes”.\n\nCloud identity: %1\n\n")
                .arg(QString::fromStdString(uuid))))
            << informativeTexts.last().toStdString();
        // The binding and the open document are checked separately. After Cancel neither may
        // exist; after Connect File the identity resolves to a file and the controller has it
        // open.
        const auto resolved = shared->resolvedFileForDocumentUUID(uuid);
        EXPECT_EQ(resolved.has_value(), step.connected);
        EXPECT_EQ(workspace.controller.documentForFile(local) != nullptr, step.connected) << "opened once connected";
    }
    EXPECT_EQ(library->statusLabel()->text(),
              QStringLiteral("File connected on this Mac. Cloud preferences are applied only when you choose Use Cloud "
                             "Publish Preferences."));
    EXPECT_EQ(brandIn(*shared, uuid), "") << "connecting applies no preferences";

    // The same call that was refused above succeeds now, and the connection is the only thing that
    // changed in between. It writes to the local store alone, so the cloud title and the file's
    // text stay as they were.
    library->usePreferences();
    settle();
    EXPECT_EQ(library->statusLabel()->text(),
              QStringLiteral("Cloud Publish preferences are saved for this document on this Mac. Open a new Publish "
                             "preview to use them."));
    EXPECT_EQ(brandIn(*shared, uuid), "Cloud Press");
    EXPECT_EQ(cloudTitle(uuid), "Travel Notes") << "the cloud entry is unchanged";
    EXPECT_EQ(Workspace::read(local), QByteArray("# Travel\n"));
}

TEST_F(CloudWindowsTest, SettingsRefuseUnsafeWebDAVAddressesAndKeepNoPassword)
{
    TMBCloudSettingsSection section;
    section.webDAVChoice()->setChecked(true);
    // Plain http is accepted for this computer alone, and this address names another host. apply()
    // refuses it at once, so the status is read without settle().
    section.urlField()->setText(QStringLiteral("http://cloud.example.org/dav/"));
    section.userField()->setText(QStringLiteral("me"));
    section.passwordField()->setText(QStringLiteral("secret"));
    section.apply();
    EXPECT_EQ(section.statusLabel()->text(),
              QStringLiteral("Plain http is allowed only to this computer. Use an https address."));
    // Goes through every stored key instead of a particular one, so the password would be found
    // under whatever name it had been saved.
    for (const QString& key : QSettings().allKeys())
        EXPECT_FALSE(QSettings().value(key).toString().contains(QStringLiteral("secret"))) << key.toStdString();
    // The same section now switches to a folder, showing that a refused address does not block a
    // later valid choice. Its status is read after settle().
    section.folderChoice()->setChecked(true);
    section.folderField()->setText(workspace.folder.filePath(QStringLiteral("Backups")));
    section.apply();
    settle();
    EXPECT_EQ(section.statusLabel()->text(),
              QStringLiteral("In use: ") + workspace.folder.filePath(QStringLiteral("Backups")));
    saveScreenshot(&section, QStringLiteral("cloud-settings"));
}

} // namespace
} // namespace TMB
