// The Cloud Recovery window of a document and the Cloud Documents window, driven offscreen over a
// backup folder: opting in, a save that uploads its recovery copy, listing, restoring a copy as a
// separate file, locating a file and downloading revisions.

#include "WorkspaceTestSupport.h"
#include "cloud/CloudTestSupport.h"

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
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using namespace Testing;
using namespace Loftra::testing;

struct CloudWindowsTest : ::testing::Test {
    CloudWindowsTest()
    {
        auto cloud = std::make_unique<TMBCloud>(std::make_shared<MemoryDefaults>(), manual.queues());
        cloud->useStore(Loftra::TMBBackupFolderStore::open(QFile::encodeName(backupFolder.path()).toStdString(),
                                                           TMBCloudContainerIdentifier.toStdString()));
        TMBCloud::setShared(std::move(cloud));
        TMBRunCloudAlert = [this](QMessageBox& alert) {
            alerts << alert.text();
            for (QAbstractButton* button : alert.buttons()) {
                if (button->text() == alertAnswer)
                    button->click();
            }
            return 0;
        };
    }
    ~CloudWindowsTest() override
    {
        TMBCloud::setShared(nullptr);
        TMBRunCloudAlert = [](QMessageBox& alert) { return alert.exec(); };
    }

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
    void settle()
    {
        history.waitForQueuedVersions(std::chrono::seconds(5));
        while (manual.drain() > 0)
            QCoreApplication::processEvents();
    }
    static void saveScreenshot(QWidget* window, const QString& name)
    {
        window->grab().save(QDir::temp().filePath(QStringLiteral("tmb-%1.png").arg(name)));
    }

    ManualQueues manual;
    QTemporaryDir backupFolder;
    QTemporaryDir storeFolder;
    std::shared_ptr<Loftra::TMBDocumentStore> store =
        Loftra::TMBDocumentStore::open(QFile::encodeName(storeFolder.path()).toStdString());
    TMBDocumentStoreHistory history{store};
    Workspace workspace;
    QStringList alerts;
    QString alertAnswer;
};

TEST_F(CloudWindowsTest, ASaveWithRecoveryConsentUploadsACopyThatRestoresAsASeparateFile)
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

    QTest::mouseClick(recovery.recoveryBox(), Qt::LeftButton, {}, QPoint(8, recovery.recoveryBox()->height() / 2));
    EXPECT_TRUE(recovery.recoveryBox()->isChecked());
    EXPECT_EQ(recovery.statusLabel()->text(),
              QStringLiteral("Future successful saves will keep an additional text-only recovery copy in your private "
                             "iCloud account."));

    document->saveDocument();
    settle();
    EXPECT_EQ(recovery.transferStatusLabel()->text(),
              QStringLiteral("All selected uploads were confirmed. Your file is unchanged."));
    ASSERT_EQ(recovery.choices()->count(), 1);
    EXPECT_TRUE(recovery.restoreButton()->isEnabled());
    saveScreenshot(recovery.window(), QStringLiteral("cloud-recovery"));

    const QString restored = workspace.folder.filePath(QStringLiteral("Notes — restored.md"));
    workspace.panels->saveLocations.push_back(restored);
    recovery.restoreCopy();
    settle();
    EXPECT_EQ(Workspace::read(restored), QByteArray("# Notes\n\nFirst draft\n"));
    EXPECT_EQ(recovery.statusLabel()->text(),
              QStringLiteral("Restored a separate Markdown copy. The original cloud identity and local bindings were "
                             "retained."));
    const auto restoredIdentity = store->documentUUIDForFile(QFile::encodeName(restored).toStdString());
    EXPECT_NE(QString::fromStdString(restoredIdentity), *document->documentUUID()) << "an identity of its own";
    const auto versions = store->savedVersionSummariesForDocumentUUID(restoredIdentity);
    ASSERT_FALSE(versions.empty());
    EXPECT_TRUE(versions.front().name.starts_with("Recovered from iCloud · document "));
    EXPECT_EQ(versions.front().source, "restore");

    // Restoring into the place of an existing file changes nothing there.
    workspace.panels->saveLocations.push_back(path);
    recovery.restoreCopy();
    settle();
    EXPECT_EQ(Workspace::read(path), QByteArray("# Notes\n\nFirst draft\n"));
    EXPECT_FALSE(workspace.panels->errors.empty());
}

TEST_F(CloudWindowsTest, TheCloudDocumentsWindowListsLocatesRestoresAndDownloads)
{
    const QString path = workspace.write(QStringLiteral("Chapter.md"), "# Chapter\n");
    TMBWritingDocument* document = openWithHistory(path);
    document->showCloudRecovery();
    settle();
    TMBCloudRecoveryController& recovery = document->cloudRecovery();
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
    EXPECT_EQ(library->versions()->count(), 1);
    saveScreenshot(library->window(), QStringLiteral("cloud-documents"));

    const QString restored = workspace.folder.filePath(QStringLiteral("Copy.md"));
    workspace.panels->saveLocations.push_back(restored);
    library->restoreCopy();
    settle();
    EXPECT_EQ(Workspace::read(restored), QByteArray("# Chapter\n"));

    alertAnswer = QStringLiteral("Enable and Download");
    library->downloadDomain(QStringLiteral("history"));
    settle();
    EXPECT_EQ(alerts.last(), QStringLiteral("Enable cloud revisions for this document?"));
    EXPECT_EQ(library->statusLabel()->text(),
              QStringLiteral("Imported 1 revisions into local history. Markdown files and local connections are "
                             "unchanged."));

    // Locating refuses a file that is not UTF-8 before any question.
    const QString binary = workspace.write(QStringLiteral("binary.md"), QByteArray("\xFF\xFE", 2));
    workspace.panels->openLocations = {binary};
    const auto alertsBefore = alerts.size();
    library->locateFile();
    settle();
    EXPECT_EQ(alerts.size(), alertsBefore);
    ASSERT_FALSE(workspace.panels->errors.empty());
    EXPECT_EQ(workspace.panels->errors.back().description, QStringLiteral("Choose a valid UTF-8 Markdown file."));
}

TEST_F(CloudWindowsTest, SettingsRefuseUnsafeWebDAVAddressesAndKeepNoPassword)
{
    TMBCloudSettingsSection section;
    section.webDAVChoice()->setChecked(true);
    section.urlField()->setText(QStringLiteral("http://cloud.example.org/dav/"));
    section.userField()->setText(QStringLiteral("me"));
    section.passwordField()->setText(QStringLiteral("secret"));
    section.apply();
    EXPECT_EQ(section.statusLabel()->text(),
              QStringLiteral("Plain http is allowed only to this computer. Use an https address."));
    for (const QString& key : QSettings().allKeys())
        EXPECT_FALSE(QSettings().value(key).toString().contains(QStringLiteral("secret"))) << key.toStdString();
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
