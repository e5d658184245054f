// The application's cloud: back-end choice in QSettings, passwords in the keyring, Qt queues and the
// shared account.

#include "TMBCore/workspace/TMBCloudSetup.h"

#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>

#include <qt6keychain/keychain.h>

namespace TMB {

using Loftra::TMBPlistValue;

namespace {

const QString backendKey = QStringLiteral("TMBCloudBackend");
const QString folderKey = QStringLiteral("TMBCloudBackupFolder");
const QString urlKey = QStringLiteral("TMBCloudWebDAVURL");
const QString userKey = QStringLiteral("TMBCloudWebDAVUser");
const QString keychainService = QStringLiteral("Tambrel WebDAV");

// User defaults for the account and the coordinator: texts, flags and dates in QSettings.
class SettingsCloudDefaults final : public Loftra::TMBCloudDefaults {
public:
    std::optional<TMBPlistValue> value(std::string_view key) const override
    {
        const QVariant stored = QSettings().value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
        switch (stored.typeId()) {
        case QMetaType::Bool:
            return TMBPlistValue(stored.toBool());
        case QMetaType::QString:
            return TMBPlistValue(stored.toString().toStdString());
        case QMetaType::QDateTime:
            return TMBPlistValue(Plist::TMBPlistDate{stored.toDateTime().toMSecsSinceEpoch() / 1000.0});
        default:
            return std::nullopt;
        }
    }
    void setValue(std::string_view key, const TMBPlistValue& value) override
    {
        QVariant stored;
        if (const bool* flag = value.get<bool>())
            stored = *flag;
        else if (const std::string* text = value.get<std::string>())
            stored = QString::fromStdString(*text);
        else if (const auto* date = value.get<Plist::TMBPlistDate>())
            stored = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date->secondsSince1970 * 1000), QTimeZone::utc());
        QSettings().setValue(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), stored);
    }
    void removeValue(std::string_view key) override
    {
        QSettings().remove(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    }
};

std::unique_ptr<TMBCloud>& sharedCloud()
{
    static std::unique_ptr<TMBCloud> cloud;
    return cloud;
}

QString keychainKey(const QUrl& url, const QString& user)
{
    return user + QLatin1Char('@') + url.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
}

} // namespace

TMBCloudBackendChoice TMBStoredCloudBackend()
{
    QSettings settings;
    return {.kind = settings.value(backendKey).toString() == QLatin1String("webdav") ? TMBCloudBackendChoice::Kind::webDAV
                                                                                    : TMBCloudBackendChoice::Kind::backupFolder,
            .folder = settings.value(folderKey).toString(),
            .url = QUrl(settings.value(urlKey).toString()),
            .user = settings.value(userKey).toString()};
}

void TMBStoreCloudBackend(const TMBCloudBackendChoice& choice)
{
    QSettings settings;
    settings.setValue(backendKey, choice.kind == TMBCloudBackendChoice::Kind::webDAV ? "webdav" : "folder");
    settings.setValue(folderKey, choice.folder);
    settings.setValue(urlKey, choice.url.toString());
    settings.setValue(userKey, choice.user);
}

Loftra::TMBCloudQueues TMBQtCloudQueues()
{
    return {.work = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
            .main =
                [](std::function<void()> answer) {
                    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(answer), Qt::QueuedConnection);
                },
            .isMainThread = [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); }};
}

TMBCloud* TMBCloud::shared()
{
    auto& cloud = sharedCloud();
    if (!cloud && Loftra::TMBCloudAccount::acceptableContainerIdentifier(TMBCloudContainerIdentifier.toStdString())) {
        cloud = std::make_unique<TMBCloud>(std::make_shared<SettingsCloudDefaults>(), TMBQtCloudQueues());
        cloud->useBackend(TMBStoredCloudBackend(), [](std::optional<QString>) {});
    }
    return cloud.get();
}

void TMBCloud::setShared(std::unique_ptr<TMBCloud> cloud)
{
    sharedCloud() = std::move(cloud);
}

TMBCloud::TMBCloud(std::shared_ptr<Loftra::TMBCloudDefaults> defaults, Loftra::TMBCloudQueues queues)
    : defaults_(std::move(defaults)), queues_(std::move(queues))
{
    account_ = Loftra::TMBCloudAccount::overStore(TMBCloudContainerIdentifier.toStdString(), store_, defaults_, queues_);
}

std::shared_ptr<Loftra::TMBCloudBackup> TMBCloud::makeBackup() const
{
    return std::make_shared<Loftra::TMBCloudBackup>(store_, queues_);
}

std::shared_ptr<Loftra::TMBCloudCatalog> TMBCloud::makeCatalog() const
{
    return std::make_shared<Loftra::TMBCloudCatalog>(store_, queues_);
}

std::shared_ptr<Loftra::TMBCloudHistory> TMBCloud::makeHistory() const
{
    return std::make_shared<Loftra::TMBCloudHistory>(std::make_shared<Loftra::TMBRecordHistoryTransport>(store_),
                                                    queues_);
}

std::shared_ptr<Loftra::TMBCloudSyncCoordinator> TMBCloud::makeCoordinator() const
{
    auto documents = Loftra::TMBDocumentStore::sharedStore();
    if (!documents)
        return nullptr;
    return Loftra::TMBCloudSyncCoordinator::make(std::move(documents), account_, makeHistory(), makeBackup(), defaults_,
                                                 queues_);
}

void TMBCloud::useStore(std::shared_ptr<Loftra::TMBCloudRecordStore> store)
{
    store_->install(std::move(store));
}

void TMBCloud::useBackend(const TMBCloudBackendChoice& choice, std::function<void(std::optional<QString>)> done)
{
    if (choice.kind == TMBCloudBackendChoice::Kind::backupFolder) {
        const auto folder = choice.folder.isEmpty() ? Loftra::TMBBackupFolderStore::defaultFolder()
                                                    : std::optional(std::filesystem::path(choice.folder.toStdString()));
        if (!folder) {
            store_->install(nullptr);
            return done(QStringLiteral("There is no home folder for the backup folder."));
        }
        try {
            store_->install(Loftra::TMBBackupFolderStore::open(*folder, TMBCloudContainerIdentifier.toStdString()));
            description_ = QString::fromStdString(folder->string());
            return done(std::nullopt);
        } catch (const std::exception& error) {
            store_->install(nullptr);
            return done(QString::fromUtf8(error.what()));
        }
    }
    const Loftra::TMBWebDAVAccount account{.url = choice.url, .user = choice.user, .password = {}};
    if (const auto refusal = Loftra::TMBWebDAVStore::refusalOfAccount(account)) {
        store_->install(nullptr);
        return done(refusal);
    }
    store_->install(nullptr); // until the password arrives
    TMBReadWebDAVPassword(choice.url, choice.user,
                          [this, choice, done](std::optional<QString> password, std::optional<QString> failure) {
                              if (!password) {
                                  return done(failure.value_or(QStringLiteral("No app password is saved for this "
                                                                              "WebDAV account.")));
                              }
                              store_->install(std::make_shared<Loftra::TMBWebDAVStore>(
                                  Loftra::TMBWebDAVAccount{.url = choice.url, .user = choice.user, .password = *password},
                                  TMBCloudContainerIdentifier.toStdString(),
                                  Loftra::TMBWebDAVStore::defaultCacheFolder()));
                              description_ = choice.url.toString(QUrl::RemoveUserInfo);
                              done(std::nullopt);
                          });
}

void TMBSaveWebDAVPassword(const QUrl& url, const QString& user, const QString& password,
                           std::function<void(std::optional<QString>)> done)
{
    auto* job = new QKeychain::WritePasswordJob(keychainService);
    job->setAutoDelete(true);
    job->setKey(keychainKey(url, user));
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
        if (finished->error() != QKeychain::NoError)
            return done(finished->errorString());
        done(std::nullopt);
    });
    job->start();
}

void TMBReadWebDAVPassword(const QUrl& url, const QString& user,
                           std::function<void(std::optional<QString>, std::optional<QString>)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(keychainService);
    job->setAutoDelete(true);
    job->setKey(keychainKey(url, user));
    QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
        if (read->error() != QKeychain::NoError)
            return done(std::nullopt, read->errorString());
        done(read->textData(), std::nullopt);
    });
    job->start();
}

TMBDocumentError TMBCloudDocumentError(const Loftra::TMBError& error)
{
    return {.domain = QString::fromStdString(error.domain()),
            .code = static_cast<int>(error.code()),
            .description = QString::fromStdString(error.message())};
}

} // namespace TMB
