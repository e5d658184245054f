// The four model versions of the history database and how a file's version is told apart.
// Core Data's model fingerprints are not available here; a file's version is its user_version
// together with the exact set of tables and columns, which the four versions all differ in.

#include "TMBCore/history/StoreModel.h"

#include <algorithm>
#include <map>
#include <set>

namespace TMB::Loftra::detail {

bool StoreEntity::has(std::string_view attribute) const
{
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](const StoreAttribute& candidate) { return candidate.name == attribute; });
}

// The first missing feature decides and later flags are not looked at: alternatives without
// contentHashName give 2, whatever the third flag says. The flags must therefore be switched on in
// order.
int StoreModel::version() const
{
    // Numbered in the order the versions appeared.
    if (!withAlternatives)
        return 1;
    if (!contentHashName)
        return 2;
    if (!withProvenanceAndOutbox)
        return 3;
    return 4;
}

// Both schemaSQL() and recogniseStoreModel() are built on this list. Changing a table or column
// name here without a new version makes existing files of that version unknown. The names are
// views of string literals, so the result may outlive the model.
std::vector<StoreEntity> StoreModel::entities() const
{
    std::vector<StoreEntity> all;
    all.push_back({.name = "DocumentBinding",
                   .attributes = {{"uuid", "TEXT"}, {"url", "TEXT"}, {"bookmark", "BLOB", true}},
                   .uniqueBy = {"uuid"}});
    StoreEntity version{.name = "SavedVersion",
                        .attributes = {{"uuid", "TEXT"},
                                       {"documentUUID", "TEXT"},
                                       {"parentUUID", "TEXT", true},
                                       {"name", "TEXT"},
                                       {"data", "BLOB"},
                                       {contentHashName ? "contentHash" : "hash", "TEXT"},
                                       {"savedAt", "REAL"}},
                        .uniqueBy = {"uuid"}};
    // Optional, so the column is created without NOT NULL and a version can be stored without a
    // provenance.
    if (withProvenanceAndOutbox)
        version.attributes.push_back({"provenance", "BLOB", true});
    all.push_back(std::move(version));
    if (withAlternatives) {
        all.push_back({.name = "WritingVariant",
                       .attributes = {{"uuid", "TEXT"},
                                      {"documentUUID", "TEXT"},
                                      {"name", "TEXT"},
                                      {"kind", "TEXT"},
                                      {"data", "BLOB"},
                                      {"baseData", "BLOB"},
                                      {"rangeStart", "INTEGER"},
                                      {"rangeLength", "INTEGER"},
                                      {"createdAt", "REAL"}},
                       .uniqueBy = {"uuid"}});
        all.push_back({.name = "PublishPreferences",
                       .attributes = {{"documentUUID", "TEXT"}, {"data", "BLOB"}},
                       .uniqueBy = {"documentUUID"}});
    }
    if (withProvenanceAndOutbox) {
        // All four columns together form the key, so the same item may wait once for each account,
        // document and domain.
        all.push_back({.name = "CloudUploadOutbox",
                       .attributes = {{"accountID", "TEXT"},
                                      {"documentUUID", "TEXT"},
                                      {"itemUUID", "TEXT"},
                                      {"domain", "TEXT"},
                                      {"payload", "BLOB"},
                                      {"attemptCount", "INTEGER"},
                                      {"lastError", "TEXT", true},
                                      {"confirmedAt", "REAL", true}},
                       .uniqueBy = {"accountID", "documentUUID", "domain", "itemUUID"}});
    }
    return all;
}

// The pointer leads into the vector the caller passed, which must stay alive and unchanged while
// it is used; a temporary from entities() would leave it dangling. The model's own flags are not
// consulted: a table missing from the vector gives null.
const StoreEntity* StoreModel::entity(std::string_view name, const std::vector<StoreEntity>& all) const
{
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const StoreEntity& candidate) { return candidate.name == name; });
    return found == all.end() ? nullptr : &*found;
}

std::string StoreModel::schemaSQL() const
{
    std::string sql;
    for (const StoreEntity& entity : entities()) {
        sql += "CREATE TABLE " + std::string(entity.name) + " (";
        // SQLite reads a row's columns in order and walks a long value's overflow pages to reach
        // the columns after it: the texts go last, so that lists of versions never read them.
        std::vector<StoreAttribute> columns = entity.attributes;
        // Only required BLOBs move to the end, and the stable partition keeps the order otherwise.
        // In version 4, SavedVersion becomes uuid, documentUUID, parentUUID, name, contentHash,
        // savedAt, provenance, data: the optional provenance stays ahead of the long data.
        // Recognition compares sets of names, so this order does not affect it.
        std::stable_partition(columns.begin(), columns.end(), [](const StoreAttribute& attribute) {
            return attribute.type != "BLOB" || attribute.optional;
        });
        for (const StoreAttribute& attribute : columns) {
            sql += std::string(attribute.name) + " " + std::string(attribute.type);
            if (!attribute.optional)
                sql += " NOT NULL";
            // The comma after the last column is right because the UNIQUE clause follows. Each
            // entity therefore needs at least one name in uniqueBy, as empty parentheses are a
            // syntax error.
            sql += ", ";
        }
        sql += "UNIQUE (";
        for (size_t index = 0; index < entity.uniqueBy.size(); ++index) {
            sql += (index ? ", " : "") + std::string(entity.uniqueBy[index]);
        }
        sql += "));\n";
    }
    // Lookups by document and time, and the outbox's check of an account's item identity.
    sql += "CREATE INDEX SavedVersionByDocument ON SavedVersion (documentUUID, savedAt);\n";
    if (withAlternatives)
        sql += "CREATE INDEX WritingVariantByDocument ON WritingVariant (documentUUID, createdAt);\n";
    if (withProvenanceAndOutbox)
        sql += "CREATE INDEX CloudUploadOutboxByItem ON CloudUploadOutbox (accountID, itemUUID);\n";
    sql += "PRAGMA user_version = " + std::to_string(version()) + ";\n";
    return sql;
}

// Collects the file's tables and column names, then looks for a model with the same version and
// the same names. Column types, constraints and indexes are not compared, so a match says nothing
// about them.
RecognisedModel recogniseStoreModel(SQLiteConnection& connection)
{
    std::map<std::string, std::set<std::string>> tables;
    // The underscore is escaped because a bare one in LIKE matches any character, which would also
    // hide a table named "sqliteXnotes". SQLite's internal tables are left out, as no model lists
    // them.
    auto tableList = connection.prepare(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    // Indexing the map is enough to create an entry with an empty column set, which the next loop
    // fills.
    while (tableList.step())
        tables[tableList.text(0)];
    for (auto& [table, columns] : tables) {
        auto columnList = connection.prepare("SELECT name FROM pragma_table_info(?)");
        columnList.bind(table);
        while (columnList.step())
            columns.insert(columnList.text(0));
    }
    auto versionQuery = connection.prepare("PRAGMA user_version");
    const std::int64_t fileVersion = versionQuery.step() ? versionQuery.integer(0) : 0;
    // Both conditions are needed. A file with no tables but a version of 2 goes on to the
    // comparison and ends as unknown, since each model has tables; so does a file with tables and
    // version 0, which no model uses.
    if (tables.empty() && fileVersion == 0)
        return {.contents = StoreContents::empty, .model = {}};

    // These have versions 4, 3, 1 and 2. As the numbers differ, at most one model gets past the
    // version check, and the order does not change the answer.
    const StoreModel trialOrder[] = {
        currentStoreModel,
        {.withAlternatives = true, .contentHashName = true, .withProvenanceAndOutbox = false},
        {.withAlternatives = false, .contentHashName = false, .withProvenanceAndOutbox = false},
        {.withAlternatives = true, .contentHashName = false, .withProvenanceAndOutbox = false},
    };
    for (const StoreModel& model : trialOrder) {
        if (model.version() != fileVersion)
            continue;
        std::map<std::string, std::set<std::string>> expected;
        for (const StoreEntity& entity : model.entities()) {
            auto& columns = expected[std::string(entity.name)];
            for (const StoreAttribute& attribute : entity.attributes)
                columns.insert(std::string(attribute.name));
        }
        // The whole maps must be equal, so one extra table or one missing column is enough to
        // refuse. A file marked 3 whose SavedVersion still has "hash" instead of "contentHash"
        // matches nothing.
        if (expected == tables)
            return {.contents = StoreContents::recognised, .model = model};
    }
    // The model returned here is only a default, whose version() would answer 1, so callers must
    // look at contents before using it.
    return {.contents = StoreContents::unknown, .model = {}};
}

} // namespace TMB::Loftra::detail
