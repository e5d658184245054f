// Opening the history database: where it lives, its permissions, telling its model version
// apart, migrating an older version into a fresh file that then replaces it, and the one store
// of the process.

#include "TMBCore/history/HistoryInternal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr mode_t folderMode = 0700; // histories are private to their user
constexpr mode_t fileMode = 0600;

TMBError posixError(int number)
{
    return TMBError(TMBPOSIXErrorDomain, number, std::strerror(number));
}

// Creates the folder and any missing parents, each private to the user; an existing folder is
// left as it is.
void createPrivateFolder(const std::filesystem::path& folder)
{
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), folderMode) != 0 && errno != EEXIST)
            throw posixError(errno);
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        throw posixError(errno);
    if (!S_ISDIR(status.st_mode))
        throw posixError(ENOTDIR);
}

// Creates an empty file readable by its user alone, for SQLite to fill.
void createPrivateFile(const std::filesystem::path& file)
{
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (descriptor < 0)
        throw posixError(errno);
    ::close(descriptor);
}

void syncFolder(const std::filesystem::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

void createSchema(SQLiteConnection& connection)
{
    WriteTransaction transaction(connection);
    connection.execute(currentStoreModel.schemaSQL());
    transaction.commit();
}

// Copies every row of an older model's file into a new file of the current model: the old
// "hash" becomes contentHash, provenance and the outbox start empty.
void copyIntoCurrentModel(const std::filesystem::path& oldFile, const StoreModel& oldModel,
                          const std::filesystem::path& newFile)
{
    createPrivateFile(newFile);
    SQLiteConnection migrated(newFile, OpenMode::readWrite);
    createSchema(migrated);
    migrated.prepare("ATTACH DATABASE ? AS old").bind(oldFile.string()).run();
    {
        WriteTransaction transaction(migrated);
        const auto oldEntities = oldModel.entities();
        for (const StoreEntity& entity : currentStoreModel.entities()) {
            const StoreEntity* oldEntity = oldModel.entity(entity.name, oldEntities);
            if (!oldEntity)
                continue;
            std::string columns;
            std::string values;
            for (const StoreAttribute& attribute : entity.attributes) {
                const bool renamedHash = attribute.name == "contentHash" && oldEntity->has("hash");
                columns += (columns.empty() ? "" : ", ") + std::string(attribute.name);
                values += values.empty() ? "" : ", ";
                if (renamedHash) {
                    values += "hash";
                } else if (oldEntity->has(attribute.name)) {
                    values += std::string(attribute.name);
                } else {
                    values += "NULL";
                }
            }
            // Names come from the model, never from the file; no value is written into the text.
            migrated.execute("INSERT INTO main." + std::string(entity.name) + " (" + columns + ") SELECT " + values +
                             " FROM old." + std::string(entity.name));
        }
        transaction.commit();
    }
    migrated.execute("DETACH DATABASE old");
}

// Opens the store file, creating or migrating it first.
SQLiteConnection openStoreFile(const std::filesystem::path& directory)
{
    const std::filesystem::path file = directory / storeFileName;
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        createPrivateFile(file);

    std::optional<StoreModel> olderModel;
    {
        SQLiteConnection reading(file, OpenMode::readOnly);
        const RecognisedModel recognised = recogniseStoreModel(reading);
        if (recognised.contents == StoreContents::unknown) {
            throw TMBError(TMBCocoaErrorDomain, TMBCocoaPersistentStoreIncompatibleVersionHash,
                           "This document history uses an unsupported database version. The original database has "
                           "been preserved.");
        }
        if (recognised.contents == StoreContents::recognised &&
            recognised.model.version() != currentStoreModel.version()) {
            olderModel = recognised.model;
        }
    }
    if (olderModel) {
        const std::filesystem::path migrated = directory / ("MigratedHistory-" + newUUID() + ".sqlite");
        copyIntoCurrentModel(file, *olderModel, migrated);
        // The old file's journal companions belong to it alone; the migrated copy holds all it held.
        for (const char* companion : {"-wal", "-shm", "-journal"}) {
            std::filesystem::remove(file.string() + companion, ignored);
        }
        if (::rename(migrated.c_str(), file.c_str()) != 0)
            throw posixError(errno);
        syncFolder(directory);
    }

    SQLiteConnection connection(file, OpenMode::readWrite);
    const bool empty = [&] {
        auto version = connection.prepare("PRAGMA user_version");
        return version.step() && version.integer(0) == 0;
    }();
    if (empty)
        createSchema(connection);
    connection.execute("PRAGMA journal_mode = WAL");
    // Every recorded version is on disk when the call returns.
    connection.execute("PRAGMA synchronous = FULL");
    return connection;
}

std::optional<std::filesystem::path> userDataFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/')
        return std::filesystem::path(dataHome);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || *home != '/')
        return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share";
}

} // namespace

TMBDocumentStore::TMBDocumentStore(std::unique_ptr<State> state) : state_(std::move(state)) {}

TMBDocumentStore::~TMBDocumentStore() = default;

std::shared_ptr<TMBDocumentStore> TMBDocumentStore::open(const std::filesystem::path& directory)
{
    if (directory.empty() || !directory.is_absolute()) {
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation, "The history database needs a local directory.");
    }
    const std::filesystem::path folder = directory.lexically_normal();
    createPrivateFolder(folder);
    auto state = std::unique_ptr<State>(new State{.directory = folder,
                                                  .mutex = {},
                                                  .connection = openStoreFile(folder),
                                                  .observersMutex = {},
                                                  .observers = {},
                                                  .nextObserverToken = 1});
    return std::shared_ptr<TMBDocumentStore>(new TMBDocumentStore(std::move(state)));
}

std::shared_ptr<TMBDocumentStore> TMBDocumentStore::sharedStore()
{
    // A failed open is tried again on the next call: a folder that was missing or full a moment
    // ago must not leave the program without history until it restarts.
    static std::mutex mutex;
    static std::shared_ptr<TMBDocumentStore> store;
    std::lock_guard lock(mutex);
    if (store)
        return store;
    const auto dataFolder = userDataFolder();
    if (!dataFolder)
        return nullptr;
    try {
        store = open(*dataFolder / "Tambrel");
    } catch (const std::exception&) {
        return nullptr;
    }
    return store;
}

std::uint64_t TMBDocumentStore::addRecordObserver(RecordObserver observer)
{
    std::lock_guard lock(state_->observersMutex);
    const std::uint64_t token = state_->nextObserverToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void TMBDocumentStore::removeRecordObserver(std::uint64_t token)
{
    std::lock_guard lock(state_->observersMutex);
    state_->observers.erase(token);
}

} // namespace TMB::Loftra
