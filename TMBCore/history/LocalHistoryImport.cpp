// Import of another history folder: its "DocumentHistory.sqlite" of any known model version is
// read from a private copy in one consistent snapshot, every record is checked before anything is written,
// and the versions, alternatives and Publish preferences are merged in one transaction.
//
// The source is foreign input: its values are only ever bound, never written into statements,
// and identities are stored upper-cased, as every lookup of the store expects them.

#include "TMBCore/history/HistoryInternal.h"

#include <cmath>

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr std::string_view invalidRecordsText = "The source history contains invalid records. Nothing was imported.";
// Sources are read, checked and merged in this order, and each name must exist in the current
// model, because readSource dereferences the lookup.
constexpr const char* importedEntities[] = {"SavedVersion", "WritingVariant", "PublishPreferences"};
// Columns that hold identities, upper-cased on the way in.
constexpr std::string_view identityColumns[] = {"uuid", "documentUUID", "parentUUID"};

// One source row, by the current model's attribute names, in the model's order.
using Record = std::vector<std::pair<std::string, SQLValue>>;

// The values of each record stand in the order of the entity's attributes, whichever model version
// the source had.
struct EntityRecords {
    StoreEntity entity; // of the current model
    std::vector<Record> records;
};

// The result refers into the record, or to one shared default value when the name is not there, so
// the record must outlive it.
const SQLValue& field(const Record& record, std::string_view name)
{
    for (const auto& [key, value] : record) {
        if (key == name)
            return value;
    }
    static const SQLValue absent;
    return absent;
}

// Null when the field is absent or holds another type, so callers test presence and type in one
// step. The pointer is into the record.
const std::string* textField(const Record& record, std::string_view name)
{
    return std::get_if<std::string>(&field(record, name));
}

const std::string* blobField(const Record& record, std::string_view name)
{
    const auto* blob = std::get_if<SQLBlob>(&field(record, name));
    return blob ? &blob->bytes : nullptr;
}

std::optional<double> numberField(const Record& record, std::string_view name)
{
    const SQLValue& value = field(record, name);
    // SQLite types each value and not each column, so a number may arrive as an integer or as a
    // real.
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    return std::nullopt;
}

bool isUUIDField(const Record& record, std::string_view name)
{
    const auto* text = textField(record, name);
    return text && parseUUID(*text);
}

// A whole number of UTF-16 units from a stored range value, as an unsigned count.
std::optional<std::uint64_t> unitCount(const Record& record, std::string_view name)
{
    // The negated comparison also refuses NaN, for which every ordering test is false. The upper
    // bound is 2^64, the first value that no longer fits, and converting it would be undefined. A
    // stored 3.7 counts as 3, while -0.5 is refused.
    const auto number = numberField(record, name);
    if (!number || !(*number >= 0) || *number >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::floor(*number));
}

// A private copy of the source database and its write-ahead log, in a fresh folder inside the
// store's own. Reading the source where it lies would write into its folder (SQLite adds its
// "-shm" and "-wal" files beside a database in that mode, and cannot in a read-only folder); the
// copy reads every committed record, those still in the log too, and leaves the source untouched.
class SourceCopy {
public:
    SourceCopy(const std::filesystem::path& storeDirectory, const std::filesystem::path& source)
        : folder_(storeDirectory / ("Import-" + newUUID()))
    {
        // Only the last folder is created, so the store's directory must already exist.
        std::filesystem::create_directory(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        std::filesystem::copy_file(source, file());
        // A database without a write-ahead log has no such file, so a failure of this copy is not
        // reported. The copy must carry the database's name plus "-wal", because SQLite looks for
        // the log under that name.
        std::error_code missing;
        std::filesystem::copy_file(source.string() + "-wal", file().string() + "-wal", missing);
    }
    ~SourceCopy()
    {
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Two objects sharing one folder would have the first destructor delete it under the second.
    SourceCopy(const SourceCopy&) = delete;
    SourceCopy& operator=(const SourceCopy&) = delete;
    std::filesystem::path file() const { return folder_ / storeFileName; }

private:
    std::filesystem::path folder_;
};

// Gives the source's rows in the shape of the current model, so that the checks and the merge need
// to know only one set of names. Values are not judged here.
std::vector<EntityRecords> readSource(const std::filesystem::path& file)
{
    SQLiteConnection source(file, OpenMode::readOnly);
    const RecognisedModel recognised = recogniseStoreModel(source);
    if (recognised.contents != StoreContents::recognised) {
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation,
                            "This history database uses an unsupported version. The original and current history "
                            "have been preserved.");
    }
    const auto sourceEntities = recognised.model.entities();
    const auto currentEntities = currentStoreModel.entities();
    // One read transaction: all three tables from one state of the file.
    ReadTransaction snapshot(source);
    std::vector<EntityRecords> read;
    for (const char* name : importedEntities) {
        const StoreEntity* sourceEntity = recognised.model.entity(name, sourceEntities);
        // A table that the source's model does not have is simply left out of the result.
        if (!sourceEntity)
            continue;
        EntityRecords entity{.entity = *currentStoreModel.entity(name, currentEntities), .records = {}};
        std::string columns;
        for (const StoreAttribute& attribute : entity.entity.attributes) {
            columns += columns.empty() ? "" : ", ";
            // A source that names this column "hash" is read into contentHash, and an attribute
            // the source lacks becomes NULL. The select list therefore has one entry per current
            // attribute, in the same order, which the column index below relies on.
            if (attribute.name == "contentHash" && sourceEntity->has("hash")) {
                columns += "hash";
            } else {
                columns += sourceEntity->has(attribute.name) ? std::string(attribute.name) : "NULL";
            }
        }
        // The column names come from the current model and the table name from the list above, so
        // no text from the source enters the statement. The rowid order makes the merge order
        // repeatable.
        auto query = source.prepare("SELECT " + columns + " FROM " + std::string(name) + " ORDER BY rowid");
        while (query.step()) {
            Record record;
            for (size_t column = 0; column < entity.entity.attributes.size(); ++column) {
                record.emplace_back(entity.entity.attributes[column].name, query.value(static_cast<int>(column)));
            }
            entity.records.push_back(std::move(record));
        }
        read.push_back(std::move(entity));
    }
    return read;
}

bool validProvenance(const Record& record)
{
    // The caller must already have checked uuid and documentUUID, because both are dereferenced
    // below. A NULL provenance is accepted, but any other value that is not a blob is refused.
    const SQLValue& value = field(record, "provenance");
    if (std::holds_alternative<std::monostate>(value))
        return true;
    const auto* bytes = blobField(record, "provenance");
    if (!bytes)
        return false;
    try {
        const TMBPlistValue provenance = decodePlist(*bytes);
        if (!provenance.get<TMBPlistDictionary>())
            return false;
        // The provenance is wrapped in a complete version item with an empty text and the matching
        // hash, so that the check used for portable items can judge it. A refusal arrives as a
        // TMBError and becomes false.
        TMBCloudHistoryValidateItem(TMBPlistDictionary{
            {"kind", "version"},
            {"uuid", *textField(record, "uuid")},
            {"documentUUID", *textField(record, "documentUUID")},
            {"name", ""},
            {"savedAt", 0},
            {"data", TMBPlistData{}},
            {"hash", TMBContentHash("")},
            {"provenance", provenance},
        });
        return true;
    } catch (const TMBError&) {
        return false;
    }
}

// The checks for one record run from the fields all entities share to those of one entity.
// storedForm and the merge dereference fields without testing them again, so a check removed here
// must be replaced there.
bool validRecord(std::string_view entity, const Record& record)
{
    const auto* data = blobField(record, "data");
    if (!isUUIDField(record, "documentUUID") || !data)
        return false;
    // Preferences are keyed by document and have no identity, name or date to check, so they are
    // settled before those tests.
    if (entity == "PublishPreferences") {
        try {
            const TMBPlistValue settings = decodePlist(*data);
            return settings.get<TMBPlistDictionary>() && isPortablePublishValue(settings);
        } catch (const TMBError&) {
            return false;
        }
    }
    const bool version = entity == "SavedVersion";
    const auto date = numberField(record, version ? "savedAt" : "createdAt");
    // The text must be UTF-8 and the date finite, so a NaN or infinite date never reaches the
    // store.
    if (!isUTF8(*data) || !isUUIDField(record, "uuid") || !textField(record, "name") || !date ||
        !std::isfinite(*date)) {
        return false;
    }
    if (version) {
        const auto* hash = textField(record, "contentHash");
        // A version may have no parent, but a parent that is given must be a UUID. Whether that
        // parent exists is not checked.
        const bool parentValid =
            std::holds_alternative<std::monostate>(field(record, "parentUUID")) || isUUIDField(record, "parentUUID");
        // The hash is computed again from the data, so a version whose text and stored hash
        // disagree refuses the whole import. The identity test above must come before
        // validProvenance.
        return hash && *hash == TMBContentHash(*data) && parentValid && validProvenance(record);
    }
    const auto* base = blobField(record, "baseData");
    // The range counts UTF-16 units, so the base text is decoded before its bounds are compared.
    const auto units = base ? Plist::TMBDecodeUTF8Strictly(*base) : std::nullopt;
    const auto start = unitCount(record, "rangeStart");
    const auto length = unitCount(record, "rangeLength");
    const auto* kind = textField(record, "kind");
    if (!units || !start || !length || !kind || (*kind != "paragraph" && *kind != "section"))
        return false;
    // The start is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With 10 units and start 8, a length of 2 passes and 3 is refused.
    if (*start > units->size() || *length > units->size() - *start)
        return false;
    // Neither end may fall between the two halves of a surrogate pair, or cutting the text there
    // would leave half a character.
    return isScalarBoundary(*units, *start) && isScalarBoundary(*units, *start + *length);
}

// The record as it is stored: identities upper-cased, ranges as the whole numbers they were
// checked as.
Record storedForm(std::string_view entity, Record record)
{
    // Works on its own copy and expects a record that validRecord has accepted.
    for (auto& [name, value] : record) {
        if (auto* text = std::get_if<std::string>(&value)) {
            for (const std::string_view column : identityColumns) {
                if (name == column)
                    *text = upperCased(*text);
            }
        }
    }
    if (entity == "WritingVariant") {
        for (auto& [name, value] : record) {
            if (name == "rangeStart" || name == "rangeLength") {
                // The count is no larger than the base text's length, so it fits a signed integer.
                // A real 12.0 in the source is stored as the integer 12.
                value = static_cast<std::int64_t>(*unitCount(record, name));
            }
        }
    }
    return record;
}

void insertRecord(SQLiteConnection& connection, std::string_view entity, const Record& record)
{
    std::string columns;
    std::string parameters;
    for (const auto& entry : record) {
        columns += (columns.empty() ? "" : ", ") + entry.first;
        parameters += parameters.empty() ? "?" : ", ?";
    }
    auto insert =
        connection.prepare("INSERT INTO " + std::string(entity) + " (" + columns + ") VALUES (" + parameters + ")");
    // One value is bound for each question mark, in the order in which the columns were listed.
    for (const auto& entry : record)
        insert.bind(entry.second);
    insert.run();
}

// The stored row of a version or an alternative with this identity: its entity and values.
std::optional<std::pair<std::string, Record>> existingRecord(SQLiteConnection& connection, std::string_view uuid)
{
    // The identity must already be upper-cased, since the query compares it with the stored form.
    const auto currentEntities = currentStoreModel.entities();
    // Both tables are searched, so an identity used by a version cannot be imported again as an
    // alternative, or the other way round.
    for (const char* name : {"SavedVersion", "WritingVariant"}) {
        const StoreEntity& entity = *currentStoreModel.entity(name, currentEntities);
        std::string columns;
        for (const StoreAttribute& attribute : entity.attributes) {
            columns += (columns.empty() ? "" : ", ") + std::string(attribute.name);
        }
        auto query = connection.prepare("SELECT " + columns + " FROM " + std::string(name) + " WHERE uuid = ? LIMIT 1");
        query.bind(uuid);
        if (!query.step())
            continue;
        Record record;
        for (size_t column = 0; column < entity.attributes.size(); ++column) {
            record.emplace_back(entity.attributes[column].name, query.value(static_cast<int>(column)));
        }
        return std::pair(std::string(name), std::move(record));
    }
    return std::nullopt;
}

} // namespace

// Reads and checks the whole source first, and only then locks the store and merges. A record
// already present with equal content is passed over, so importing the same folder twice changes
// nothing the second time.
void TMBDocumentStore::importLocalHistory(const std::filesystem::path& directory)
{
    const std::filesystem::path file = directory / storeFileName;
    std::error_code ignored;
    if (directory.empty() || !directory.is_absolute() || !std::filesystem::exists(file, ignored)) {
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation,
                            "Choose a Tambrel history folder containing DocumentHistory.sqlite.");
    }
    // The lambda limits the life of the private copy: readSource has closed its connection when it
    // returns, then the folder is removed, all before the store is locked. Other operations are
    // not held up while a large source is read.
    const std::vector<EntityRecords> read = [&] {
        const SourceCopy copy(state_->directory, file);
        return readSource(copy.file());
    }();
    // One invalid record in any table stops the import before a write transaction has begun.
    for (const EntityRecords& entity : read) {
        for (const Record& record : entity.records) {
            if (!validRecord(entity.entity.name, record)) {
                throw TMBStoreError(TMBDocumentStoreError::invalidLocation, invalidRecordsText);
            }
        }
    }

    // The lock is declared before the transaction, so on every way out the transaction ends first
    // and the mutex is released after it.
    std::lock_guard lock(state_->mutex);
    SQLiteConnection& connection = state_->connection;
    WriteTransaction transaction(connection);
    for (const EntityRecords& entity : read) {
        const std::string_view name = entity.entity.name;
        for (const Record& sourceRecord : entity.records) {
            // The conversion must come before the lookups and the comparison, or an identity in
            // lower case would miss its stored row and be inserted a second time.
            const Record record = storedForm(name, sourceRecord);
            if (name == "PublishPreferences") {
                // The query also sees rows inserted earlier in this transaction, so when a source
                // holds two sets of preferences for one document, the first in rowid order is
                // kept.
                auto existing = connection.prepare("SELECT 1 FROM PublishPreferences WHERE documentUUID = ? LIMIT 1");
                existing.bind(*textField(record, "documentUUID"));
                // Preferences already kept for the document win over imported ones.
                if (!existing.step())
                    insertRecord(connection, name, record);
                continue;
            }
            const auto existing = existingRecord(connection, *textField(record, "uuid"));
            if (!existing) {
                insertRecord(connection, name, record);
                continue;
            }
            // Equal means the same table and the same value in every column. Both records carry
            // all attributes of the current model, so walking through one of them covers the whole
            // row.
            bool equal = existing->first == name;
            for (const auto& [key, value] : record) {
                equal = equal && sameSQLValue(field(existing->second, key), value);
            }
            // Records merged earlier in this loop are still uncommitted, so the exception leaves
            // before any of them is made permanent.
            if (!equal) {
                throw TMBStoreError(TMBDocumentStoreError::immutableConflict,
                                    "A retained version or alternative has different immutable content. Nothing was "
                                    "imported.");
            }
        }
    }
    // This is the only place where the merged rows become permanent, after the last record has
    // passed.
    transaction.commit();
}

} // namespace TMB::Loftra
