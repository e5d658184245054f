#pragma once
// The data model of the history database in its four recognised versions. One description of
// the entities and attributes makes the current schema, recognises a file's version (its
// user_version and the exact tables and columns it holds) and drives migration and import.

#include "TMBCore/history/SQLite.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra::detail {

struct StoreAttribute {
    std::string_view name;
    std::string_view type; // "TEXT", "BLOB", "INTEGER", "REAL" (dates: seconds since 1970)
    bool optional = false;
};

struct StoreEntity {
    std::string_view name;
    std::vector<StoreAttribute> attributes;
    std::vector<std::string_view> uniqueBy;

    bool has(std::string_view attribute) const;
};

// A model version is named by what it has, in the order of these three flags.
struct StoreModel {
    bool withAlternatives = false; // WritingVariant and PublishPreferences
    bool contentHashName = false;  // SavedVersion's hash is "contentHash", else "hash"
    bool withProvenanceAndOutbox = false;

    // The file's PRAGMA user_version for this model.
    int version() const;
    std::vector<StoreEntity> entities() const;
    const StoreEntity* entity(std::string_view name, const std::vector<StoreEntity>& all) const;
    // CREATE statements of the tables, their uniqueness constraints and the lookup indexes,
    // and the user_version, for an empty database.
    std::string schemaSQL() const;
};

inline constexpr StoreModel currentStoreModel{
    .withAlternatives = true, .contentHashName = true, .withProvenanceAndOutbox = true};

// The model a database holds: the current model first, then the older ones in the order they
// are tried. Nothing when it matches none; an empty database (no tables, version 0) is reported
// as empty.
enum class StoreContents { empty, recognised, unknown };
struct RecognisedModel {
    StoreContents contents = StoreContents::unknown;
    StoreModel model;
};
RecognisedModel recogniseStoreModel(SQLiteConnection& connection);

} // namespace TMB::Loftra::detail
