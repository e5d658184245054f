// The backup folder: "Records.sqlite" holds every record of every container (fields as a binary
// property list, with the searchable fields and the save date in columns of their own), "Assets/"
// the files of asset fields under names no record reuses, and "Account" the folder's random
// account name. A save copies its assets first and commits the rows in one transaction that checks
// every change tag, so a failed or refused save leaves the records as they were (an orphaned
// asset file is the only trace, and no record names it).

#include "TMBCore/cloud/TMBBackupFolderStore.h"

#include "TMBCore/cloud/CloudInternal.h"
#include "TMBCore/history/SQLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistData;
using Plist::TMBPlistDate;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

namespace {

// Keeps cloud-style records in a local or shared folder, using one SQLite connection for rows and
// plain files for assets. Opening prepares the folder, database and tables before a store exists,
// so the other methods can count on them. Saving turns fields into a property list and copies
// assets under fresh names; fetching and querying read rows back through one shared helper that
// turns those names into paths again. One mutex serialises use of the connection, and a second
// guards the account observers, so observer calls never wait for database work. Refusals are
// thrown as store failures, and a thrown save never reaches its commit.
constexpr std::string_view databaseName = "Records.sqlite";
constexpr std::string_view assetsFolderName = "Assets";
constexpr std::string_view accountFileName = "Account";
constexpr size_t defaultPageSize = 200;
constexpr int busyMilliseconds = 15000; // another device may hold the folder's lock for a moment

// Every statement is IF NOT EXISTS, so running this on each open leaves an existing database as it
// is. The primary key limits a name to one row per container and zone, which the replace in
// saveRecords relies on. The default zone needs no row in zones, because the code skips the lookup
// for it.
constexpr std::string_view schema = R"(
CREATE TABLE IF NOT EXISTS zones (container TEXT NOT NULL, zone TEXT NOT NULL, PRIMARY KEY (container, zone));
CREATE TABLE IF NOT EXISTS records (
  container TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  change_tag TEXT NOT NULL, saved_at REAL, document_uuid TEXT, kind TEXT, fields BLOB NOT NULL,
  PRIMARY KEY (container, zone, name));
CREATE INDEX IF NOT EXISTS records_by_type ON records (container, zone, type, document_uuid, saved_at);
-- Lists every copy newest first a page at a time without sorting the whole zone for each page.
CREATE INDEX IF NOT EXISTS records_newest_first ON records (container, zone, type, saved_at DESC, name);
)";

// Reads errno when called, so the error carries the reason of the latest failed system call.
TMBError unusableFolder(const std::filesystem::path& folder)
{
    return TMBError(TMBPOSIXErrorDomain, errno,
                    "The backup folder “" + folder.string() + "” cannot be used. Choose another backup folder.");
}

// Fields as a property list: each value a one-entry dictionary saying its kind.
std::string encodeFields(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames)
{
    // A text field "kind" holding "note" becomes {"kind": {"s": "note"}}. The letters are the
    // stored format: decodeFields looks for the same ones, so changing a letter here would make
    // existing rows lose that field on reading. Assets store only their file name, and at() throws
    // if the caller gave no name for an asset field.
    TMBPlistDictionary fields;
    for (const auto& [key, field] : record.fields) {
        TMBPlistDictionary entry;
        if (const auto* text = std::get_if<std::string>(&field))
            entry["s"] = *text;
        else if (const auto* date = std::get_if<TMBPlistDate>(&field))
            entry["d"] = date->secondsSince1970;
        else if (const auto* data = std::get_if<TMBPlistData>(&field))
            entry["b"] = *data;
        else
            entry["a"] = assetNames.at(key);
        fields[key] = std::move(entry);
    }
    return Plist::TMBEncodeBinaryPlist(fields);
}

// Rebuilds the fields from encodeFields' format. An empty wanted list means all fields, otherwise
// other keys are left out. Asset names are joined to the current folder, so the same row works
// where the folder is mounted under another path.
std::map<std::string, TMBCloudField, std::less<>> decodeFields(std::string_view bytes,
                                                                const std::filesystem::path& assets,
                                                                const std::vector<std::string>& wanted)
{
    std::map<std::string, TMBCloudField, std::less<>> fields;
    const auto stored = Plist::TMBDecodeBinaryPlist(bytes);
    const auto* dictionary = stored.get<TMBPlistDictionary>();
    // Bytes that do not decode to a dictionary fail the whole record, whereas a single entry of an
    // unknown kind or with a mistyped value is merely left out below.
    if (!dictionary)
        throw TMBCloudStoreFailure(TMBCloudStoreError::internalError, "A backup record is damaged.");
    for (const auto& [key, entry] : *dictionary) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), key) == wanted.end())
            continue;
        if (const auto* text = entry.find("s"); text && text->get<std::string>())
            fields[key] = *text->get<std::string>();
        else if (const auto* date = entry.find("d"); date && date->get<double>())
            fields[key] = TMBPlistDate{*date->get<double>()};
        else if (const auto* data = entry.find("b"); data && data->get<TMBPlistData>())
            fields[key] = *data->get<TMBPlistData>();
        else if (const auto* asset = entry.find("a"); asset && asset->get<std::string>())
            fields[key] = TMBCloudAsset{assets / *asset->get<std::string>()};
    }
    return fields;
}

bool searchable(std::string_view key)
{
    return std::find(TMBCloudSearchableKeys.begin(), TMBCloudSearchableKeys.end(), key) != TMBCloudSearchableKeys.end();
}

// Expects a key that searchable has accepted. Everything except "kind" maps to document_uuid, so
// another searchable key needs its own column and its own branch here. The result is one of two
// fixed words, which is why query can put it straight into the SQL.
std::string columnOf(std::string_view key)
{
    return key == "kind" ? "kind" : "document_uuid";
}

} // namespace

// The folder and container stay as open set them. The mutex covers the connection and every
// statement stepped on it, and observersMutex covers observers and nextToken.
struct TMBBackupFolderStore::State {
    std::filesystem::path folder;
    std::string container;
    std::mutex mutex;
    SQLiteConnection connection;
    std::mutex observersMutex;
    std::map<std::uint64_t, std::function<void()>> observers;
    // Starts at 1, so no observer is given token 0.
    std::uint64_t nextToken = 1;

    std::filesystem::path assets() const { return folder / assetsFolderName; }

    // Reads columns by position, so every SELECT passed here must list them in exactly this order.
    // The row must be on a result, and the caller holds the mutex.
    TMBCloudRecord recordOf(SQLiteStatement& row, const std::vector<std::string>& wanted) const
    {
        // Columns: name, type, change_tag, fields.
        return TMBCloudRecord{.type = row.text(1),
                              .name = row.text(0),
                              .fields = decodeFields(row.blob(3), assets(), wanted),
                              .changeTag = row.text(2)};
    }
};

TMBBackupFolderStore::TMBBackupFolderStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the unique_ptr needs the complete State.
TMBBackupFolderStore::~TMBBackupFolderStore() = default;

// Takes XDG_DATA_HOME first, then HOME. A variable that is unset, empty or relative is passed
// over, and without a usable one there is no default folder.
std::optional<std::filesystem::path> TMBBackupFolderStore::defaultFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "Tambrel" / "Backup";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local" / "share" / "Tambrel" / "Backup";
    return std::nullopt;
}

std::shared_ptr<TMBBackupFolderStore> TMBBackupFolderStore::open(const std::filesystem::path& folder,
                                                                 std::string_view container)
{
    if (!folder.is_absolute())
        throw TMBError(TMBPOSIXErrorDomain, EINVAL, "Choose a backup folder by its full path.");
    // The result is ignored on purpose: if the parents could not be made, the mkdir that follows
    // fails and reports the reason.
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    // Only the owner gets access to a new folder. EEXIST is accepted so that an existing backup
    // can be opened again.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw unusableFolder(folder);
    if (::mkdir((folder / assetsFolderName).c_str(), 0700) != 0 && errno != EEXIST)
        throw unusableFolder(folder);
    const auto database = folder / databaseName;
    // Creates the file ahead of SQLite so that a new database gets mode 0600. Without O_TRUNC an
    // existing database keeps its contents.
    const int descriptor = ::open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw unusableFolder(folder);
    ::close(descriptor);
    // State is built in place because its mutexes can be neither copied nor moved.
    auto state = std::unique_ptr<State>(new State{.folder = folder,
                                                  .container = std::string(container),
                                                  .mutex = {},
                                                  .connection = SQLiteConnection(database, OpenMode::readWrite),
                                                  .observersMutex = {},
                                                  .observers = {},
                                                  .nextToken = 1});
    // Has to come before the schema, since creating tables may already have to wait for another
    // device's lock.
    sqlite3_busy_timeout(state->connection.handle(), busyMilliseconds);
    state->connection.execute(schema);
    return std::shared_ptr<TMBBackupFolderStore>(new TMBBackupFolderStore(std::move(state)));
}

const std::filesystem::path& TMBBackupFolderStore::folder() const
{
    return state_->folder;
}

void TMBBackupFolderStore::announceAccountChange()
{
    // The observers are copied under the lock and called after it is released, so a callback can
    // add or remove observers without deadlocking. One removed after the copy is taken can still
    // be called this once.
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(state_->observersMutex);
        for (const auto& [token, observer] : state_->observers)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer();
}

TMBCloudAccountStatus TMBBackupFolderStore::accountStatus()
{
    // A folder on a disk that was unplugged is away for now, not gone.
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a folder that cannot be
    // examined also counts as temporarily unavailable.
    return std::filesystem::is_directory(state_->folder / assetsFolderName, error)
               ? TMBCloudAccountStatus::available
               : TMBCloudAccountStatus::temporarilyUnavailable;
}

std::optional<std::string> TMBBackupFolderStore::currentUserRecordName()
{
    // Written once by whichever device comes first; every device reads the same name afterwards.
    const auto file = state_->folder / accountFileName;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        const std::string name = "_" + randomHex(16);
        // The random suffix keeps two devices from writing the same temporary file, and the name
        // is complete before it becomes visible under its final path.
        const auto temporary = state_->folder / ("." + std::string(accountFileName) + "." + randomHex(8));
        writeFileAtomically(temporary, name);
        // Unlike a rename, link never replaces an existing file. If two devices get here together,
        // the first link wins and the other sees EEXIST, drops its own name and reads the winner's
        // below.
        if (::link(temporary.c_str(), file.c_str()) != 0 && errno != EEXIST) {
            ::unlink(temporary.c_str());
            throw unusableFolder(state_->folder);
        }
        ::unlink(temporary.c_str());
    }
    auto name = readWholeFile(file);
    // A valid name is 33 characters: the underscore plus 32 lowercase hex digits. Any other
    // content, even a trailing newline, gives no account name.
    if (name.size() != 33 || name[0] != '_' || name.find_first_not_of("0123456789abcdef", 1) != std::string::npos)
        return std::nullopt;
    return name;
}

std::uint64_t TMBBackupFolderStore::addAccountObserver(std::function<void()> observer)
{
    std::lock_guard lock(state_->observersMutex);
    const auto token = state_->nextToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void TMBBackupFolderStore::removeAccountObserver(std::uint64_t token)
{
    std::lock_guard lock(state_->observersMutex);
    state_->observers.erase(token);
}

bool TMBBackupFolderStore::fetchZone(std::string_view zone)
{
    // The default zone always exists and is answered without touching the database.
    if (zone == TMBCloudDefaultZone)
        return true;
    std::lock_guard lock(state_->mutex);
    auto statement = state_->connection.prepare("SELECT 1 FROM zones WHERE container = ? AND zone = ?");
    statement.bind(state_->container).bind(zone);
    if (!statement.step())
        throw TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound, "The record zone does not exist.");
    return true;
}

bool TMBBackupFolderStore::createZone(std::string_view zone)
{
    std::lock_guard lock(state_->mutex);
    // OR IGNORE makes creating a zone that already exists succeed without a change.
    state_->connection.prepare("INSERT OR IGNORE INTO zones (container, zone) VALUES (?, ?)")
        .bind(state_->container)
        .bind(zone)
        .run();
    return true;
}

// The returned optional is always filled, because a missing record is thrown as unknownItem. The
// empty list handed to recordOf asks for every field.
std::optional<TMBCloudRecord> TMBBackupFolderStore::fetchRecord(std::string_view zone, std::string_view name)
{
    std::lock_guard lock(state_->mutex);
    auto statement = state_->connection.prepare(
        "SELECT name, type, change_tag, fields FROM records WHERE container = ? AND zone = ? AND name = ?");
    statement.bind(state_->container).bind(zone).bind(name);
    if (!statement.step())
        throw TMBCloudStoreFailure(TMBCloudStoreError::unknownItem, "The record does not exist.");
    return state_->recordOf(statement, {});
}

std::vector<TMBCloudRecord> TMBBackupFolderStore::saveRecords(std::string_view zone,
                                                              const std::vector<TMBCloudRecord>& records, bool atomic)
{
    // Several records can only be saved all or nothing. A single record behaves the same either
    // way, so it may come with atomic unset.
    if (!atomic && records.size() != 1)
        throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "Save one record at a time or atomically.");
    // Copy the assets outside the lock: the rows that name them are what makes them visible.
    std::vector<std::map<std::string, std::string>> assetNames(records.size());
    for (size_t index = 0; index < records.size(); ++index) {
        for (const auto& [key, field] : records[index].fields) {
            if (const auto* asset = std::get_if<TMBCloudAsset>(&field)) {
                const auto name = randomHex(16);
                writeFileAtomically(state_->assets() / name, readWholeFile(asset->file));
                assetNames[index][key] = name;
            }
            if (const auto* data = std::get_if<TMBPlistData>(&field); data && data->bytes.size() > TMBCloudBytesFieldLimit)
                throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "A bytes field exceeds its limit.");
        }
    }
    // Taken before the transaction begins, so on leaving, the transaction ends first and the mutex
    // is released after it.
    std::lock_guard lock(state_->mutex);
    auto& connection = state_->connection;
    WriteTransaction transaction(connection);
    if (zone != TMBCloudDefaultZone) {
        auto zoneRow = connection.prepare("SELECT 1 FROM zones WHERE container = ? AND zone = ?");
        zoneRow.bind(state_->container).bind(zone);
        if (!zoneRow.step())
            throw TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound, "The record zone does not exist.");
    }
    std::vector<TMBCloudRecord> saved;
    for (size_t index = 0; index < records.size(); ++index) {
        const auto& record = records[index];
        auto current = connection.prepare("SELECT change_tag FROM records WHERE container = ? AND zone = ? AND name = ?");
        current.bind(state_->container).bind(zone).bind(record.name);
        const std::optional<std::string> storedTag = current.step() ? std::optional(current.text(0)) : std::nullopt;
        // A missing row counts as the empty tag. A new record must therefore come with no tag, and
        // an existing one with exactly the stored tag; a tag for a row that is gone is refused
        // too. A name listed twice in one batch fails the second time, because the first write has
        // already given it a new tag.
        if (storedTag.value_or("") != record.changeTag)
            throw TMBCloudStoreFailure(TMBCloudStoreError::serverRecordChanged,
                                       "The record was changed on the server since it was fetched.");
        auto copy = record;
        copy.changeTag = randomHex(16);
        const auto* savedAt = record.date("savedAt");
        const auto* documentUUID = record.text("documentUUID");
        const auto* kind = record.text("kind");
        // Replaces the whole row and merges nothing, so a field absent from the record is gone
        // after the save.
        auto write = connection.prepare(
            "INSERT OR REPLACE INTO records (container, zone, name, type, change_tag, saved_at, document_uuid, kind, "
            "fields) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        write.bind(state_->container).bind(zone).bind(record.name).bind(record.type).bind(copy.changeTag);
        // A missing date is bound as NULL so that the later values keep their positions. SQLite
        // sorts NULL lowest, which puts such records first in ascending order and last in
        // descending order.
        savedAt ? write.bind(savedAt->secondsSince1970) : write.bindNull();
        write.bindOptional(documentUUID ? std::optional(*documentUUID) : std::nullopt);
        write.bindOptional(kind ? std::optional(*kind) : std::nullopt);
        write.bindBlob(encodeFields(record, assetNames[index]));
        write.run();
        // The returned record points to the stored copies, not to the caller's source files.
        for (const auto& [key, name] : assetNames[index])
            copy.fields[key] = TMBCloudAsset{state_->assets() / name};
        saved.push_back(std::move(copy));
    }
    transaction.commit();
    return saved;
}

TMBCloudQueryPage TMBBackupFolderStore::query(const TMBCloudQuery& query, const std::optional<std::string>& cursor)
{
    std::string sql = "SELECT name, type, change_tag, fields FROM records WHERE container = ? AND zone = ? AND type = ?";
    // Conditions are added in the iteration order of query.equals, and the binding loop below
    // walks it the same way, so each value meets its own placeholder.
    for (const auto& [key, value] : query.equals) {
        if (!searchable(key))
            throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "The field is not searchable.");
        sql += " AND " + columnOf(key) + " = ?";
    }
    // Names are unique within a container and zone, so sorting by name last gives a total order.
    // Without it, records with equal dates could change places between pages and be repeated or
    // missed.
    switch (query.order) {
    case TMBCloudQuery::Order::none:
        sql += " ORDER BY name";
        break;
    case TMBCloudQuery::Order::savedAtAscending:
        sql += " ORDER BY saved_at ASC, name";
        break;
    case TMBCloudQuery::Order::savedAtDescending:
        sql += " ORDER BY saved_at DESC, name";
        break;
    }
    sql += " LIMIT ? OFFSET ?";
    std::int64_t offset = 0;
    if (cursor) {
        // The cursor is a plain decimal row offset. Digits only and at most 12 of them keep stoll
        // from throwing and the offset well within 64 bits.
        if (cursor->empty() || cursor->find_first_not_of("0123456789") != std::string::npos || cursor->size() > 12)
            throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "The query cursor is not valid.");
        offset = std::stoll(*cursor);
    }
    const auto pageSize = static_cast<std::int64_t>(query.pageSize ? query.pageSize : defaultPageSize);
    std::lock_guard lock(state_->mutex);
    auto statement = state_->connection.prepare(sql);
    statement.bind(state_->container).bind(query.zone).bind(query.recordType);
    for (const auto& [key, value] : query.equals)
        statement.bind(value);
    // One row more than the page tells whether another page follows.
    statement.bind(pageSize + 1).bind(offset);
    TMBCloudQueryPage page;
    while (statement.step()) {
        // With 450 matches and pages of 200, the 201st row is not returned but sets the cursor to
        // "200". The next page gives "400", and the last one ends after 50 rows without a cursor.
        if (static_cast<std::int64_t>(page.matches.size()) == pageSize) {
            page.cursor = std::to_string(offset + pageSize);
            break;
        }
        page.matches.push_back({.record = state_->recordOf(statement, query.desiredKeys), .error = std::nullopt});
    }
    return page;
}

} // namespace TMB::Loftra
