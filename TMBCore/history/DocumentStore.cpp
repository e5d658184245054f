// Opening the history database: where it lives, its permissions, telling its model version
// apart, migrating an older version into a fresh file that then replaces it, and the one store
// of the process.

#include "TMBCore/history/HistoryInternal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr mode_t folderMode = 0700; // histories are private to their user
constexpr mode_t fileMode = 0600;
// The integrity check at opening stops after this long on a very large history.
constexpr std::chrono::milliseconds quickCheckLimit{2000};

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

// Whether SQLite found the file damaged, or no database at all.
bool isDamage(const TMBError& error)
{
    const long primary = error.code() & 0xff;
    return error.domain() == TMBSQLiteErrorDomain && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

[[noreturn]] void throwDamage()
{
    throw TMBError(TMBSQLiteErrorDomain, SQLITE_CORRUPT, "The history database failed its integrity check.");
}

// SQLite's quick check of every page, stopped after quickCheckLimit: a check left unfinished
// counts as passed, since SQLite still reports any damage it meets later.
bool passesQuickCheck(SQLiteConnection& connection)
{
    const auto deadline = std::chrono::steady_clock::now() + quickCheckLimit;
    sqlite3_progress_handler(
        connection.handle(), 1000,
        [](void* limit) -> int {
            return std::chrono::steady_clock::now() > *static_cast<const std::chrono::steady_clock::time_point*>(limit);
        },
        const_cast<std::chrono::steady_clock::time_point*>(&deadline));
    std::optional<bool> whole;
    std::optional<TMBError> failure;
    try {
        auto check = connection.prepare("PRAGMA quick_check");
        whole = check.step() && check.text(0) == "ok";
    } catch (const TMBError& error) {
        if (isDamage(error))
            whole = false;
        else if ((error.code() & 0xff) == SQLITE_INTERRUPT)
            whole = true;
        else
            failure = error;
    }
    sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
    if (failure)
        throw *failure;
    return *whole;
}

// Moves a damaged database and its journal files aside under a name of their own, where nothing
// writes into them again; answers the new name of the database.
std::filesystem::path setAsideDamaged(const std::filesystem::path& directory)
{
    const std::filesystem::path file = directory / storeFileName;
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    const std::filesystem::path aside =
        directory / ("DocumentHistory-damaged-" + std::string(stamp) + "-" + newUUID().substr(0, 8) + ".sqlite");
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        const std::string from = file.string() + companion;
        if (::rename(from.c_str(), (aside.string() + companion).c_str()) != 0 && errno != ENOENT)
            throw posixError(errno);
    }
    if (::rename(file.c_str(), aside.c_str()) != 0)
        throw posixError(errno);
    syncFolder(directory);
    return aside;
}

// Opens the store file, creating or migrating it first; a file that SQLite finds damaged is
// refused before anything is written into it.
SQLiteConnection openCheckedStoreFile(const std::filesystem::path& directory)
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
            throw TMBError(TMBGeneralErrorDomain, TMBIncompatibleStoreVersionError,
                           "This document history uses an unsupported database version. The original database has "
                           "been preserved.");
        }
        if (recognised.contents != StoreContents::empty && !passesQuickCheck(reading))
            throwDamage();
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

// Opens the store file; a damaged one is set aside and a new one started in its place.
SQLiteConnection openStoreFile(const std::filesystem::path& directory, std::optional<std::filesystem::path>& setAside)
{
    try {
        return openCheckedStoreFile(directory);
    } catch (const TMBError& error) {
        if (!isDamage(error))
            throw;
    }
    setAside = setAsideDamaged(directory);
    return openCheckedStoreFile(directory);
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

const std::filesystem::path& TMBDocumentStore::directory() const
{
    return state_->directory;
}

const std::optional<std::filesystem::path>& TMBDocumentStore::setAsideDatabase() const
{
    return state_->setAsideDatabase;
}

std::shared_ptr<TMBDocumentStore> TMBDocumentStore::open(const std::filesystem::path& directory)
{
    if (directory.empty() || !directory.is_absolute()) {
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation, "The history database needs a local directory.");
    }
    const std::filesystem::path folder = directory.lexically_normal();
    createPrivateFolder(folder);
    std::optional<std::filesystem::path> setAside;
    SQLiteConnection connection = openStoreFile(folder, setAside);
    auto state = std::unique_ptr<State>(new State{.directory = folder,
                                                  .setAsideDatabase = setAside,
                                                  .mutex = {},
                                                  .connection = std::move(connection),
                                                  .observersMutex = {},
                                                  .observers = {},
                                                  .nextObserverToken = 1});
    return std::shared_ptr<TMBDocumentStore>(new TMBDocumentStore(std::move(state)));
}

std::shared_ptr<TMBDocumentStore> TMBDocumentStore::sharedStore(std::string* failure)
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
    } catch (const std::exception& error) {
        if (failure)
            *failure = error.what();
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
