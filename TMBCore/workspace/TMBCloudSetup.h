#pragma once
// The application's cloud: the configured container, the back end the writer chose in Settings (a
// backup folder, by default under $XDG_DATA_HOME/Tambrel/Backup, or a WebDAV server whose app
// password lives in the desktop keyring), the one shared account, and the services each cloud window
// makes for itself. Work runs on Qt's global thread pool and answers come back through the event loop.

#include "TMBCore/cloud/TMBCloud.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace TMB {

// The CloudKit-style container identifier of the application: configuration, not a secret.
inline const QString TMBCloudContainerIdentifier = QStringLiteral("iCloud.com.tambrel.Tambrel");

// The writer's choice of back end, as kept in the user defaults (the password is not part of it).
struct TMBCloudBackendChoice {
    enum class Kind { backupFolder, webDAV };
    Kind kind = Kind::backupFolder;
    QString folder; // empty: the default backup folder
    QUrl url;
    QString user;
};

TMBCloudBackendChoice TMBStoredCloudBackend();
void TMBStoreCloudBackend(const TMBCloudBackendChoice& choice);

// The queues of the application: Qt's global thread pool and the main event loop.
Loftra::TMBCloudQueues TMBQtCloudQueues();

class TMBCloud {
public:
    // The process's cloud, made on first use on the main thread; none when the container identifier
    // is not acceptable.
    static TMBCloud* shared();
    // Replaces the shared cloud (tests: a backup folder of their own and queues they drain).
    static void setShared(std::unique_ptr<TMBCloud> cloud);

    TMBCloud(std::shared_ptr<Loftra::TMBCloudDefaults> defaults, Loftra::TMBCloudQueues queues);

    const std::shared_ptr<Loftra::TMBCloudAccount>& account() const { return account_; }
    const Loftra::TMBCloudQueues& queues() const { return queues_; }
    const std::shared_ptr<Loftra::TMBCloudDefaults>& defaults() const { return defaults_; }
    std::shared_ptr<Loftra::TMBCloudBackup> makeBackup() const;
    std::shared_ptr<Loftra::TMBCloudCatalog> makeCatalog() const;
    std::shared_ptr<Loftra::TMBCloudHistory> makeHistory() const;
    // A coordinator over the shared document store; none without one.
    std::shared_ptr<Loftra::TMBCloudSyncCoordinator> makeCoordinator() const;

    // Uses the back end from now on (the account forgets its identity). Answers why it cannot be
    // used, or nothing. A WebDAV password is read from the keyring (asynchronously; `done` runs on
    // the main thread with the outcome).
    void useBackend(const TMBCloudBackendChoice& choice, std::function<void(std::optional<QString> failure)> done);
    // Uses a record store directly (tests).
    void useStore(std::shared_ptr<Loftra::TMBCloudRecordStore> store);
    // A short description of the back end in use, for the windows' status lines.
    QString backendDescription() const { return description_; }

private:
    std::shared_ptr<Loftra::TMBCloudDefaults> defaults_;
    Loftra::TMBCloudQueues queues_;
    std::shared_ptr<Loftra::TMBCloudStoreSwitch> store_ = std::make_shared<Loftra::TMBCloudStoreSwitch>();
    std::shared_ptr<Loftra::TMBCloudAccount> account_;
    QString description_;
};

// The desktop keyring through QtKeychain: the app password of a WebDAV account.
void TMBSaveWebDAVPassword(const QUrl& url, const QString& user, const QString& password,
                           std::function<void(std::optional<QString> failure)> done);
void TMBReadWebDAVPassword(const QUrl& url, const QString& user,
                           std::function<void(std::optional<QString> password, std::optional<QString> failure)> done);

// A store error as the document layer presents it.
TMBDocumentError TMBCloudDocumentError(const Loftra::TMBError& error);

} // namespace TMB
