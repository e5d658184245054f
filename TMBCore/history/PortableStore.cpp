// The store's side of portable history items: a document's versions or alternatives made into
// items for upload, and downloaded items stored as versions and alternatives, all or nothing.

#include "TMBCore/history/HistoryInternal.h"

namespace TMB::Loftra {

using namespace detail;

namespace {

// Turns rows of SavedVersion and WritingVariant into normalised items and back. Export and the
// import's lookup both go through itemOfRow, so a stored row and an incoming item can be compared
// directly. Import normalises its whole input before it takes the mutex, then looks up each UUID
// and inserts what is not there, inside one transaction. storedItem and insertItem do not lock, so
// their caller must hold the mutex of the shared connection.
constexpr std::string_view versionColumns = "uuid, documentUUID, name, data, savedAt, parentUUID, provenance";
// itemOfRow reads by position, so a change of order here or above must be made there too.
// Positions 0 to 4 mean the same in both lists, with createdAt standing in for savedAt; from 5 on
// they differ.
constexpr std::string_view variantColumns =
    "uuid, documentUUID, name, data, createdAt, baseData, rangeStart, rangeLength, kind";

enum class RecordKind { version, variant };

// The normalised item of the row a statement stands on (columns as above, by kind).
TMBPlistValue itemOfRow(const SQLiteStatement& row, RecordKind kind)
{
    const std::string data = row.blob(3);
    TMBPlistDictionary item{
        {"kind", kind == RecordKind::version ? "version" : "variant"},
        {"uuid", row.text(0)},
        {"documentUUID", row.text(1)},
        {"name", row.text(2)},
        {"data", TMBPlistData{data}},
        {"savedAt", row.real(4)},
        // Computed again: the item vouches for the bytes, not for the stored hash.
        {"hash", TMBContentHash(data)},
    };
    if (kind == RecordKind::variant) {
        const std::string base = row.blob(5);
        item.emplace("baseData", TMBPlistData{base});
        item.emplace("baseHash", TMBContentHash(base));
        item.emplace("rangeStart", row.integer(6));
        item.emplace("rangeLength", row.integer(7));
        item.emplace("variantKind", row.text(8));
    } else {
        // A NULL column leaves its key out, because the schema accepts an absent optional key but
        // refuses one of the wrong type.
        if (const auto parent = row.optionalText(5))
            item.emplace("parentUUID", *parent);
        if (const auto provenance = row.optionalBlob(6))
            item.emplace("provenance", decodePlist(*provenance));
    }
    // A stored row that fails the schema throws here, so an export stops at it and does not leave
    // it out silently.
    return portableItem(item);
}

// The stored item of a version or, failing that, an alternative with this identity.
std::optional<TMBPlistValue> storedItem(SQLiteConnection& connection, std::string_view uuid)
{
    // Both tables are searched whatever the incoming kind, so a UUID used by a version cannot be
    // taken again by a variant: the two items differ in kind and the import reports a conflict.
    for (const RecordKind kind : {RecordKind::version, RecordKind::variant}) {
        const bool version = kind == RecordKind::version;
        auto query = connection.prepare("SELECT " + std::string(version ? versionColumns : variantColumns) + " FROM " +
                                        (version ? "SavedVersion" : "WritingVariant") + " WHERE uuid = ? LIMIT 1");
        query.bind(uuid);
        if (query.step())
            return itemOfRow(query, kind);
    }
    return std::nullopt;
}

// For required keys of a normalised item only: neither the lookup nor the type is tested. The
// reference points into the item.
const std::string& text(const TMBPlistValue& item, std::string_view key)
{
    return *item.find(key)->get<std::string>();
}

const std::string& bytes(const TMBPlistValue& item, std::string_view key)
{
    return item.find(key)->get<TMBPlistData>()->bytes;
}

// Whatever is not a version is inserted as a variant, so backups must have been refused
// beforehand, as importPortableItems does.
void insertItem(SQLiteConnection& connection, const TMBPlistValue& item)
{
    if (text(item, "kind") == "version") {
        const auto* parent = item.find("parentUUID");
        const auto* provenance = item.find("provenance");
        connection
            .prepare("INSERT INTO SavedVersion (uuid, documentUUID, parentUUID, name, data, contentHash, savedAt, "
                     "provenance) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(text(item, "uuid"))
            .bind(text(item, "documentUUID"))
            .bindOptional(parent ? std::optional(*parent->get<std::string>()) : std::nullopt)
            .bind(text(item, "name"))
            .bindBlob(bytes(item, "data"))
            .bind(text(item, "hash"))
            .bind(item.find("savedAt")->number())
            .bindOptionalBlob(provenance ? std::optional(encodePlist(*provenance)) : std::nullopt)
            .run();
        return;
    }
    // The bound values follow the column list in order. Neither hash is stored for a variant;
    // itemOfRow computes both from the bytes when the row is read.
    connection
        .prepare("INSERT INTO WritingVariant (uuid, documentUUID, name, kind, data, baseData, rangeStart, rangeLength, "
                 "createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(text(item, "uuid"))
        .bind(text(item, "documentUUID"))
        .bind(text(item, "name"))
        .bind(text(item, "variantKind"))
        .bindBlob(bytes(item, "data"))
        .bindBlob(bytes(item, "baseData"))
        .bind(*item.find("rangeStart")->get<std::int64_t>())
        .bind(*item.find("rangeLength")->get<std::int64_t>())
        .bind(item.find("savedAt")->number())
        .run();
}

} // namespace

std::vector<TMBPlistValue> TMBDocumentStore::portableItemsForDocumentUUID(std::string_view documentUUID,
                                                                          std::string_view domain)
{
    // The domain is matched exactly and selects table, columns and sort key below; only the
    // document's identity is bound as a value.
    if (!parseUUID(documentUUID) || (domain != "history" && domain != "variants")) {
        throw TMBStoreError(TMBDocumentStoreError::invalidSnapshot,
                            "Choose a valid document identity and history or variants domain.");
    }
    const bool history = domain == "history";
    std::lock_guard lock(state_->mutex);
    // The UUID breaks ties between equal times, so repeated exports list the items in the same
    // order.
    auto query =
        state_->connection.prepare("SELECT " + std::string(history ? versionColumns : variantColumns) + " FROM " +
                                   (history ? "SavedVersion" : "WritingVariant") + " WHERE documentUUID = ? ORDER BY " +
                                   (history ? "savedAt" : "createdAt") + " ASC, uuid ASC");
    query.bind(documentKey(documentUUID));
    std::vector<TMBPlistValue> items;
    while (query.step())
        items.push_back(itemOfRow(query, history ? RecordKind::version : RecordKind::variant));
    return items;
}

void TMBDocumentStore::importPortableItems(const TMBPlistValue& items)
{
    // Runs before the lock, so a malformed item or a backup anywhere in the array throws before
    // the database is touched.
    const std::vector<TMBPlistValue> incoming = portableItems(items, Backups::refused);
    std::lock_guard lock(state_->mutex);
    // Declared after the lock and therefore destroyed before it: the transaction has ended by the
    // time another thread can take the mutex.
    WriteTransaction transaction(state_->connection);
    for (const TMBPlistValue& item : incoming) {
        // The lookup sees rows inserted earlier in this loop. An item listed twice with equal
        // content is stored once, and two different items with one UUID are a conflict.
        if (const auto stored = storedItem(state_->connection, text(item, "uuid"))) {
            // Both sides are normalised, so letter case in a UUID makes no difference, and
            // importing the same items again changes nothing.
            if (*stored == item)
                continue;
            throw TMBStoreError(TMBDocumentStoreError::immutableConflict,
                                "A saved history identity already contains different immutable content. No incoming "
                                "items were imported.");
        }
        insertItem(state_->connection, item);
    }
    // Reached only when every item was inserted or already present; a throw above leaves the
    // transaction uncommitted.
    transaction.commit();
}

} // namespace TMB::Loftra
