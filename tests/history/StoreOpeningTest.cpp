// Opening the history database: a new folder and file, the three older model versions migrated
// from schemas written here as those versions wrote them, files of no known version left alone,
// and the one store of the process.

#include "HistoryTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace TMB::Loftra::testing {
namespace {

// Runs a script of one or more statements through its own connection and closes it, so that the
// store later opens a finished file. The ASSERT on opening leaves only this function, and the
// calling test goes on.
void runSQL(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message ? message : "");
    // SQLite allocated the message, so SQLite has to free it. After a success the pointer is null,
    // which sqlite3_free accepts.
    sqlite3_free(message);
    sqlite3_close(connection);
}

std::set<std::string> tablesOf(const std::filesystem::path& file)
{
    sqlite3* connection = nullptr;
    sqlite3_open(file.c_str(), &connection);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &statement, nullptr);
    std::set<std::string> tables;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The text belongs to the statement and is valid only until the next step, so it is copied
        // into the set at once.
        tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    // The statement must be finalised first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return tables;
}

mode_t modeOf(const std::filesystem::path& file)
{
    // Starts zeroed, so a failed stat gives mode 0, which matches none of the expected modes.
    struct stat status {};
    ::stat(file.c_str(), &status);
    // Keeps the nine permission bits and drops the file type, so that the result can be compared
    // with values such as 0600.
    return status.st_mode & 0777;
}

constexpr const char* bindingTable =
    "CREATE TABLE DocumentBinding (uuid TEXT NOT NULL, url TEXT NOT NULL, bookmark BLOB, UNIQUE (uuid));";
// This table and the next differ only in the name of the digest column, hash or contentHash.
// Neither has a column for provenance.
constexpr const char* versionTableWithHash =
    "CREATE TABLE SavedVersion (uuid TEXT NOT NULL, documentUUID TEXT NOT NULL, parentUUID TEXT, name TEXT NOT NULL, "
    "data BLOB NOT NULL, hash TEXT NOT NULL, savedAt REAL NOT NULL, UNIQUE (uuid));";
constexpr const char* versionTableWithContentHash =
    "CREATE TABLE SavedVersion (uuid TEXT NOT NULL, documentUUID TEXT NOT NULL, parentUUID TEXT, name TEXT NOT NULL, "
    "data BLOB NOT NULL, contentHash TEXT NOT NULL, savedAt REAL NOT NULL, UNIQUE (uuid));";
// The column order matters, because the migration test inserts into WritingVariant without naming
// columns.
constexpr const char* alternativeTables =
    "CREATE TABLE WritingVariant (uuid TEXT NOT NULL, documentUUID TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT "
    "NULL, data BLOB NOT NULL, baseData BLOB NOT NULL, rangeStart INTEGER NOT NULL, rangeLength INTEGER NOT NULL, "
    "createdAt REAL NOT NULL, UNIQUE (uuid));"
    "CREATE TABLE PublishPreferences (documentUUID TEXT NOT NULL, data BLOB NOT NULL, UNIQUE (documentUUID));";

// "hello" and its SHA-256.
constexpr const char* helloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// One older model: the SQL that builds it, and the two differences that the migration test needs
// to know to fill it with rows.
struct OldModel {
    const char* name;
    std::string schema;
    const char* hashColumn;
    bool hasAlternatives;
};

// Each schema ends by setting user_version to its own number, 1 to 3. CloudUploadOutbox is in none
// of them, so finding it after opening shows that the database was brought up to date.
const OldModel oldModels[] = {
    {"first version: bindings and versions with hash",
     std::string(bindingTable) + versionTableWithHash + "PRAGMA user_version = 1;", "hash", false},
    {"second version: alternatives and preferences added",
     std::string(bindingTable) + versionTableWithHash + alternativeTables + "PRAGMA user_version = 2;", "hash", true},
    {"third version: hash renamed contentHash",
     std::string(bindingTable) + versionTableWithContentHash + alternativeTables + "PRAGMA user_version = 3;",
     "contentHash", true},
};

TEST(StoreOpening, CreatesAPrivateFolderAndAnEmptyDatabaseOfTheCurrentModel)
{
    TemporaryFolder temporary;
    // Two levels are missing, so opening has to create the parent folder as well as the history
    // folder itself.
    const auto folder = temporary.path() / "new" / "Tambrel";
    const auto store = TMBDocumentStore::open(folder);
    ASSERT_TRUE(store);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "DocumentHistory.sqlite"), 0600u);
    // The whole set is compared, so a table added to the model or removed from it has to be
    // changed here too.
    EXPECT_EQ(tablesOf(folder / "DocumentHistory.sqlite"),
              (std::set<std::string>{"CloudUploadOutbox", "DocumentBinding", "PublishPreferences", "SavedVersion",
                                     "WritingVariant"}));
    EXPECT_TRUE(store->localDocuments().empty());
}

TEST(StoreOpening, RefusesAFolderThatIsNoAbsolutePath)
{
    expectStoreError([] { TMBDocumentStore::open("relative/history"); }, TMBDocumentStoreError::invalidLocation,
                     "The history database needs a local directory.");
}

TEST(StoreOpening, MigratesEveryOlderModelVersion)
{
    for (const OldModel& model : oldModels) {
        SCOPED_TRACE(model.name);
        TemporaryFolder temporary;
        const auto file = temporary.path() / "DocumentHistory.sqlite";
        // The column list leaves out parentUUID, which may be null. The cast stores the text as
        // bytes, as the BLOB column holds them, and 1000.25 is exact in binary, so the time can be
        // compared for equality below.
        std::string rows = std::string("INSERT INTO SavedVersion (uuid, documentUUID, name, data, ") +
                           model.hashColumn + ", savedAt) VALUES ('" + itemA + "', '" + documentA +
                           "', 'First', CAST('hello' AS BLOB), '" + helloHash + "', 1000.25);";
        if (model.hasAlternatives) {
            // The values follow the column order of alternativeTables. The range 0, 5 covers all
            // of "hello", the base text.
            rows += std::string("INSERT INTO WritingVariant VALUES ('") + itemB + "', '" + documentA +
                    "', 'Short', 'paragraph', CAST('hi' AS BLOB), CAST('hello' AS BLOB), 0, 5, 2000);";
        }
        runSQL(file, model.schema + rows);

        const auto store = TMBDocumentStore::open(temporary.path());
        const auto versions = store->savedVersionsForDocumentUUID(documentA);
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0].hash, helloHash);
        EXPECT_EQ(versions[0].data, "hello");
        EXPECT_EQ(versions[0].savedAt, 1000.25);
        // Rows from the older models have no provenance, and their summaries must still name a
        // source.
        EXPECT_EQ(store->savedVersionSummariesForDocumentUUID(documentA).at(0).source, "local");
        EXPECT_EQ(store->variantsForDocumentUUID(documentA).size(), model.hasAlternatives ? 1u : 0u);
        // Opening an older database must not queue its existing versions for upload.
        EXPECT_TRUE(store->pendingCloudItems("account", documentA, "history").empty());
        EXPECT_EQ(tablesOf(file).count("CloudUploadOutbox"), 1u);
        for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
            // Searching backwards from position 0 can match only at the start of the name, so this
            // asks that no file with the prefix is left in the folder.
            EXPECT_EQ(entry.path().filename().string().rfind("MigratedHistory-", 0), std::string::npos);
        }
    }
}

TEST(StoreOpening, OpensACurrentStoreAgainWithItsRows)
{
    TemporaryFolder temporary;
    const auto file = temporary.path() / "a.md";
    writeFile(file, "text");
    {
        // The inner scope drops this store before the second open, so the row has to come from the
        // file.
        const auto store = TMBDocumentStore::open(temporary.path() / "history");
        store->recordSavedData("text", documentA, file, "Named");
    }
    const auto reopened = TMBDocumentStore::open(temporary.path() / "history");
    EXPECT_EQ(reopened->savedVersionsForDocumentUUID(documentA).size(), 1u);
}

TEST(StoreOpening, LeavesAFileOfNoKnownVersionUntouched)
{
    struct Case {
        const char* name;
        std::string sql;
    };
    // Each file fails in a different way: 9 is a number the store does not know, 4 is the current
    // number on tables with older columns, and 1 is a known number on a database without the
    // expected tables. The number alone is therefore not enough to accept a file.
    const Case cases[] = {
        {"a later version number", std::string(bindingTable) + versionTableWithHash + "PRAGMA user_version = 9;"},
        {"the current number with other columns",
         std::string(bindingTable) + versionTableWithHash + alternativeTables + "PRAGMA user_version = 4;"},
        {"an unrelated database", "CREATE TABLE notes (body TEXT); PRAGMA user_version = 1;"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder temporary;
        const auto file = temporary.path() / "DocumentHistory.sqlite";
        runSQL(file, testCase.sql);
        // The whole file is read before opening and compared afterwards, so even a changed header
        // byte would show.
        const std::string before = readFile(file);
        expectError([&] { TMBDocumentStore::open(temporary.path()); }, TMBGeneralErrorDomain,
                    TMBIncompatibleStoreVersionError,
                    "This document history uses an unsupported database version. The original database has been "
                    "preserved.");
        EXPECT_EQ(readFile(file), before);
    }
}

TEST(StoreOpening, ADamagedDatabaseIsSetAsideUntouchedAndANewOneStarted)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> damage;
    };
    const Case cases[] = {
        {"a file that is no database",
         [](const std::filesystem::path& folder) {
             // 4096 letters x do not start with the SQLite header, so the file cannot be read as a
             // database at all.
             writeFile(folder / "DocumentHistory.sqlite", std::string(4096, 'x'));
         }},
        {"a store with one damaged page",
         [](const std::filesystem::path& folder) {
             {
                 // The store lives in its own scope and is closed before the bytes of its file are
                 // changed below.
                 auto store = TMBDocumentStore::open(folder);
                 writeFile(folder / "Book.md", "text");
                 const std::string identity = store->documentUUIDForFile(folder / "Book.md");
                 // 200 texts of 2000 bytes make 400,000 bytes, about 98 pages of 4096. The
                 // database therefore reaches well past the page damaged below.
                 for (int version = 0; version < 200; ++version)
                     store->recordSavedData(std::string(2000, char('a' + version % 26)), identity, folder / "Book.md",
                                            "Version " + std::to_string(version));
             }
             // Scribble over the middle of a page of version texts, past its header.
             std::fstream file(folder / "DocumentHistory.sqlite", std::ios::in | std::ios::out | std::ios::binary);
             // With pages of 4096 bytes, this is byte 81,928, eight bytes into the 21st page. The
             // first page, which holds the database header, stays whole, so the file still looks
             // like a database at its start.
             file.seekp(4096 * 20 + 8);
             const std::string scribble(64, '\xff');
             file.write(scribble.data(), std::streamsize(scribble.size()));
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder temporary;
        testCase.damage(temporary.path());
        // Taken after the damage and before the store sees the file, as the copy to compare with.
        const std::string damaged = readFile(temporary.path() / "DocumentHistory.sqlite");
        auto store = TMBDocumentStore::open(temporary.path());
        // Opening succeeds despite the damage, and the path returned here is how the caller learns
        // that the old file was moved.
        ASSERT_TRUE(store->setAsideDatabase().has_value());
        EXPECT_EQ(readFile(*store->setAsideDatabase()), damaged) << "set aside exactly as it was";
        EXPECT_EQ(store->setAsideDatabase()->parent_path(), temporary.path());
        EXPECT_TRUE(store->localDocuments().empty()) << "a new, empty store";
        writeFile(temporary.path() / "New.md", "new");
        // The replacement must also accept writes, so a new file is given an identity in it.
        EXPECT_NO_THROW(store->documentUUIDForFile(temporary.path() / "New.md"));
    }
}

TEST(StoreOpening, AWholeDatabaseIsNotSetAside)
{
    TemporaryFolder temporary;
    // The result is not kept, so this first store is gone before the next line opens the folder
    // again. The second open finds an existing, whole database and must use it in place.
    TMBDocumentStore::open(temporary.path());
    EXPECT_FALSE(TMBDocumentStore::open(temporary.path())->setAsideDatabase().has_value());
}

TEST(StoreOpening, SharedStoreIsOneStoreAndTriesAgainAfterAFailedOpen)
{
    TemporaryFolder temporary;
    const auto dataHome = temporary.path() / "data";
    writeFile(dataHome, "a file where the folder should be");
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // With a plain file in the way the history folder cannot be created. The shared accessor
    // reports this as a null pointer and does not throw.
    EXPECT_EQ(TMBDocumentStore::sharedStore(), nullptr);

    std::filesystem::remove(dataHome);
    std::shared_ptr<TMBDocumentStore> first;
    std::shared_ptr<TMBDocumentStore> second;
    // Two threads ask at the same time to provoke a double open. Each writes its own pointer, and
    // both are read only after the joins, so the test itself has no data race.
    std::thread one([&] { first = TMBDocumentStore::sharedStore(); });
    std::thread two([&] { second = TMBDocumentStore::sharedStore(); });
    one.join();
    two.join();
    ASSERT_TRUE(first);
    // The same pointer in both shows that a single store was opened. That it is not null shows
    // that the earlier failure was not remembered.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(std::filesystem::exists(dataHome / "Tambrel" / "DocumentHistory.sqlite"));
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace TMB::Loftra::testing
