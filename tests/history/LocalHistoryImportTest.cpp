// Import of another history folder: every model version read, every record checked before any
// is written, all or nothing, identities upper-cased, and the source file never changed.

#include "HistoryTestSupport.h"

#include <sqlite3.h>

#include <map>

namespace TMB::Loftra::testing {
namespace {

// Creates the database if the file is absent, then runs all statements of the string in order, so
// a schema and its rows can be passed together. The connection is closed before returning because
// callers go on to compare the file's bytes.
void runSQL(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
    char* message = nullptr;
    // SQLite sets the message only on an error; it stays null otherwise, and sqlite3_free accepts
    // null.
    EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(connection);
}

// Makes an SQL text literal by doubling each single quote: it's becomes 'it''s'.
std::string quoted(std::string_view text)
{
    std::string literal = "'";
    for (const char character : text) {
        literal += character;
        if (character == '\'')
            literal += '\'';
    }
    return literal + "'";
}

constexpr const char* firstModelSchema =
    "CREATE TABLE DocumentBinding (uuid TEXT NOT NULL, url TEXT NOT NULL, bookmark BLOB, UNIQUE (uuid));"
    "CREATE TABLE SavedVersion (uuid TEXT NOT NULL, documentUUID TEXT NOT NULL, parentUUID TEXT, name TEXT NOT NULL, "
    "data BLOB NOT NULL, hash TEXT NOT NULL, savedAt REAL NOT NULL, UNIQUE (uuid)); PRAGMA user_version = 1;";
// Here the column is contentHash, and alternatives and preferences have tables. Alternatives carry
// no hash, and SavedVersion has no provenance column. Several rows below are inserted without
// column names, so the order of the columns must not change.
constexpr const char* thirdModelSchema =
    "CREATE TABLE DocumentBinding (uuid TEXT NOT NULL, url TEXT NOT NULL, bookmark BLOB, UNIQUE (uuid));"
    "CREATE TABLE SavedVersion (uuid TEXT NOT NULL, documentUUID TEXT NOT NULL, parentUUID TEXT, name TEXT NOT NULL, "
    "data BLOB NOT NULL, contentHash TEXT NOT NULL, savedAt REAL NOT NULL, UNIQUE (uuid));"
    "CREATE TABLE WritingVariant (uuid TEXT NOT NULL, documentUUID TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT "
    "NULL, data BLOB NOT NULL, baseData BLOB NOT NULL, rangeStart INTEGER NOT NULL, rangeLength INTEGER NOT NULL, "
    "createdAt REAL NOT NULL, UNIQUE (uuid));"
    "CREATE TABLE PublishPreferences (documentUUID TEXT NOT NULL, data BLOB NOT NULL, UNIQUE (documentUUID));"
    "PRAGMA user_version = 3;";

// The columns are named, so one helper serves each schema, with the hash column's name as a
// parameter; parentUUID stays null. The hash is passed in rather than computed so that a test can
// supply a wrong one. The cast stores the text as a blob, not as SQL text.
std::string versionRow(std::string_view hashColumn, std::string_view uuid, std::string_view document,
                       std::string_view name, std::string_view text, std::string_view hash)
{
    return "INSERT INTO SavedVersion (uuid, documentUUID, name, data, " + std::string(hashColumn) +
           ", savedAt) VALUES (" + quoted(uuid) + ", " + quoted(document) + ", " + quoted(name) + ", CAST(" +
           quoted(text) + " AS BLOB), " + quoted(hash) + ", 1500);";
}

// The values follow the column order of WritingVariant. start and length select a part of base,
// while the replacement text is fixed as x.
std::string variantRow(std::string_view uuid, std::string_view base, int start, int length)
{
    return "INSERT INTO WritingVariant VALUES (" + quoted(uuid) + ", " + quoted(documentA) +
           ", 'Alt', 'paragraph', CAST('x' AS BLOB), CAST(" + quoted(base) + " AS BLOB), " + std::to_string(start) +
           ", " + std::to_string(length) + ", 1600);";
}

// Stores the settings as a binary property list, written as an SQL blob literal. Each byte becomes
// two hex digits, high half first: 0xE9 gives E and 9. The cast to unsigned matters because a
// negative char would index outside the digits.
std::string preferencesRow(std::string_view document, const TMBPlistValue& settings)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char byte : Plist::TMBEncodeBinaryPlist(settings)) {
        hex.push_back(digits[static_cast<unsigned char>(byte) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(byte) & 0xF]);
    }
    return "INSERT INTO PublishPreferences VALUES (" + quoted(document) + ", X'" + hex + "');";
}

class LocalHistoryImport : public StoreTest {
protected:
    TemporaryFolder sourceFolder;
    // Only the path is set here; the file does not exist until a test calls runSQL.
    std::filesystem::path source = sourceFolder.path() / "DocumentHistory.sqlite";

    // Imports the source and checks that its bytes did not change.
    void import()
    {
        const std::string before = readFile(source);
        try {
            store->importLocalHistory(sourceFolder.path());
        } catch (...) {
            // The bytes are compared on the failing path too, and the error is thrown on so that
            // expectStoreError can examine it.
            EXPECT_EQ(readFile(source), before);
            throw;
        }
        EXPECT_EQ(readFile(source), before);
    }
};

TEST_F(LocalHistoryImport, ImportingTheStoresOwnFolderChangesNothing)
{
    // One record of each kind is stored first, so the import meets a version, an alternative and
    // preferences that it already holds.
    const auto file = markdown("Own.md", "own");
    store->recordSavedData("own", documentA, file, "Named",
                           TMBPlistDictionary{{"source", "mcp"}, {"snapshotUUID", itemA}});
    store->recordVariant({.data = "o",
                          .baseData = "own",
                          .rangeStart = 0,
                          .rangeLength = 1,
                          .kind = "section",
                          .name = "Alt",
                          .documentUUID = documentA});
    store->savePublishSettings(TMBPlistDictionary{{"preset", "book"}}, documentA);
    // Source and destination are the same database here, so each record read is already present
    // and must be neither doubled nor reported as a conflict.
    store->importLocalHistory(historyFolder);
    EXPECT_EQ(store->savedVersionsForDocumentUUID(documentA).size(), 1u);
    EXPECT_EQ(store->variantsForDocumentUUID(documentA).size(), 1u);
}

TEST_F(LocalHistoryImport, TheSourceFolderIsNeverWrittenAndItsLoggedRecordsAreRead)
{
    struct Case {
        const char* name;
        bool sourceStaysOpen; // its last records are still in its write-ahead log
    };
    const Case cases[] = {{"a closed history", false}, {"a history still open in another program", true}};
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Declared before otherStore, so that the store is closed before its folder is removed at
        // the end of the round.
        TemporaryFolder other;
        const auto otherHistory = other.path() / "history";
        auto otherStore = TMBDocumentStore::open(otherHistory);
        // The Markdown file lies in the fixture's documents folder, not in the source. Its name
        // differs per case, so the second round does not reuse the first round's file.
        const std::string identity = otherStore->documentUUIDForFile(markdown(std::string(entry.name) + ".md", "kept"));
        otherStore->recordSavedData("kept", identity, std::filesystem::path(), "");
        // Drops the test's reference to the store. This has to come before the first listing,
        // since closing a database can itself change or remove files in its folder.
        if (!entry.sourceStaysOpen)
            otherStore.reset();
        const auto listing = [&] {
            // Maps each file name to a hash of its content, so one comparison shows an added, a
            // removed and a changed file.
            std::map<std::string, std::string> files;
            for (const auto& file : std::filesystem::directory_iterator(otherHistory))
                files[file.path().filename().string()] = TMBContentHash(readFile(file.path()));
            return files;
        };
        const auto before = listing();
        store->importLocalHistory(otherHistory);
        EXPECT_EQ(listing(), before) << "no file of the source folder added, removed or changed";
        ASSERT_EQ(store->savedVersionsForDocumentUUID(identity).size(), 1u);
        EXPECT_EQ(store->savedVersionsForDocumentUUID(identity)[0].data, "kept");
        // rfind with position 0 tests only the start of the name: it returns 0 exactly when the
        // name begins with Import-.
        for (const auto& file : std::filesystem::directory_iterator(historyFolder))
            EXPECT_NE(file.path().filename().string().rfind("Import-", 0), 0u) << "the private copy is gone";
    }
}

TEST_F(LocalHistoryImport, TheFirstModelsHashBecomesContentHash)
{
    // The hash is written to the old column and must come back through the hash field of the
    // stored version.
    runSQL(source, std::string(firstModelSchema) +
                       versionRow("hash", itemA, documentA, "Old", "hello", TMBContentHash("hello")));
    import();
    const auto versions = store->savedVersionsForDocumentUUID(documentA);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].hash, TMBContentHash("hello"));
    EXPECT_EQ(versions[0].savedAt, 1500);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(documentA), std::nullopt) << "no binding is imported";
}

TEST_F(LocalHistoryImport, IdentitiesAreUpperCasedAndTextsAreStoredAsTheyCame)
{
    // The quote at the start would end an SQL literal if the import pasted names into its
    // statements. The name must come back unchanged, and the table must still answer the query
    // below.
    const std::string hostile = "'); DROP TABLE SavedVersion; --";
    // The identities are the lower-case forms of itemA, documentA and documentB, so the lookups
    // below succeed only if the import changed their case.
    runSQL(source, std::string(thirdModelSchema) +
                       versionRow("contentHash", "2a5c4d3e-6f70-4182-9394-b5c6d7e8f90a",
                                  "0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8", hostile, "text", TMBContentHash("text")) +
                       preferencesRow("1f4b3c2d-5e6f-4071-8283-a4b5c6d7e8f9", TMBPlistDictionary{{"preset", "a"}}));
    import();
    import(); // a second time finds every record present
    const auto versions = store->savedVersionsForDocumentUUID(documentA);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].uuid, itemA);
    EXPECT_EQ(versions[0].name, hostile);
    EXPECT_TRUE(store->publishSettingsForDocumentUUID(documentB));
}

TEST_F(LocalHistoryImport, ExistingPublishPreferencesWin)
{
    // Saved before the import, so documentA has settings on both sides while documentB has them
    // only in the source. The difference for documentA is no conflict: the import succeeds, keeps
    // the stored settings and still adds those of documentB.
    store->savePublishSettings(TMBPlistDictionary{{"preset", "mine"}}, documentA);
    runSQL(source, std::string(thirdModelSchema) + preferencesRow(documentA, TMBPlistDictionary{{"preset", "theirs"}}) +
                       preferencesRow(documentB, TMBPlistDictionary{{"preset", "new"}}));
    import();
    EXPECT_EQ(TMBPlistValue(*store->publishSettingsForDocumentUUID(documentA)),
              TMBPlistValue(TMBPlistDictionary{{"preset", "mine"}}));
    EXPECT_EQ(TMBPlistValue(*store->publishSettingsForDocumentUUID(documentB)),
              TMBPlistValue(TMBPlistDictionary{{"preset", "new"}}));
}

TEST_F(LocalHistoryImport, AnyInvalidRecordStopsTheImportBeforeAnythingIsWritten)
{
    // A good record placed before the bad one in each source. If records were written while others
    // were still unchecked, this one would show up in the store.
    const std::string valid = versionRow("contentHash", itemA, documentA, "Fine", "ok", TMBContentHash("ok"));
    struct Case {
        const char* name;
        std::string rows;
    };
    // Most rows are wrong in one respect only. The hash of the byte FF matches, so only the UTF-8
    // check can refuse it. In the surrogate case the base is one letter and a character of two
    // UTF-16 units, three units in all, and a range of 0 to 2 cuts that character in half. For
    // abc, start 2 and length 2 end at 4, past the 3 units.
    const Case cases[] = {
        {"hash that does not match", versionRow("contentHash", itemB, documentA, "Bad", "text", TMBContentHash("x"))},
        {"data that is not UTF-8", "INSERT INTO SavedVersion VALUES ('" + std::string(itemB) + "', '" + documentA +
                                       "', NULL, 'n', X'FF', '" + TMBContentHash("\xFF") + "', 1);"},
        {"document identity that is no UUID", versionRow("contentHash", itemB, "doc", "n", "t", TMBContentHash("t"))},
        {"alternative ending inside a surrogate pair", variantRow(itemB, "a\xF0\x9D\x84\x9E", 0, 2)},
        {"alternative past its text", variantRow(itemB, "abc", 2, 2)},
        {"preferences with a path", preferencesRow(documentB, TMBPlistDictionary{{"coverPath", "/a"}})},
        {"provenance that is no property list", "INSERT INTO SavedVersion VALUES ('" + std::string(itemB) + "', '" +
                                                    documentA + "', NULL, 'n', X'6F6B', '" + TMBContentHash("ok") +
                                                    "', 1, X'00');"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder folder;
        const auto file = folder.path() / "DocumentHistory.sqlite";
        // The case is recognised by a word in its name, so renaming it would select the wrong
        // schema. Its row has eight values, one more than SavedVersion has columns in the third
        // model.
        const bool needsProvenance = std::string(testCase.name).find("provenance") != std::string::npos;
        std::string schema = thirdModelSchema;
        if (needsProvenance) {
            // A current-model source: provenance exists only there.
            TMBDocumentStore::open(folder.path());
            // Opening the store has already made the tables, so only the rows are added.
            // versionRow still fits because it names its columns.
            schema = "";
        }
        runSQL(file, schema + valid + testCase.rows);
        const std::string before = readFile(file);
        // The same store serves all the cases, so a record let in by one would also fail the later
        // ones.
        expectStoreError([&] { store->importLocalHistory(folder.path()); }, TMBDocumentStoreError::invalidLocation,
                         "The source history contains invalid records. Nothing was imported.");
        EXPECT_EQ(readFile(file), before);
        EXPECT_TRUE(store->savedVersionsForDocumentUUID(documentA).empty());
    }
}

TEST_F(LocalHistoryImport, AVersionWhoseIdentityIsAStoredAlternativeIsAConflict)
{
    // The returned identity is used below for a version, which puts one identity on two kinds of
    // record.
    const std::string alternative = store->recordVariant({.data = "x",
                                                          .baseData = "abc",
                                                          .rangeStart = 0,
                                                          .rangeLength = 1,
                                                          .kind = "paragraph",
                                                          .name = "Alt",
                                                          .documentUUID = documentA});
    // The first row is good and must still not be imported. The second has the same data as the
    // stored alternative, x, which does not make it the same record.
    runSQL(source, std::string(thirdModelSchema) +
                       versionRow("contentHash", itemB, documentA, "Fine", "ok", TMBContentHash("ok")) +
                       versionRow("contentHash", alternative, documentA, "Clash", "x", TMBContentHash("x")));
    // This goes through the fixture's import, so the source is also checked to be unchanged after
    // the refusal.
    expectStoreError([&] { import(); }, TMBDocumentStoreError::immutableConflict,
                     "A retained version or alternative has different immutable content. Nothing was imported.");
    EXPECT_TRUE(store->savedVersionsForDocumentUUID(documentA).empty());
}

TEST_F(LocalHistoryImport, RefusesFoldersWithoutAKnownHistory)
{
    // The folder exists but is empty, as no test step has created the database yet.
    expectStoreError([&] { store->importLocalHistory(sourceFolder.path()); }, TMBDocumentStoreError::invalidLocation,
                     "Choose a Tambrel history folder containing DocumentHistory.sqlite.");
    expectStoreError([&] { store->importLocalHistory("relative"); }, TMBDocumentStoreError::invalidLocation,
                     "Choose a Tambrel history folder containing DocumentHistory.sqlite.");
    // The version number is a known one, but the table lacks the columns of that model. The number
    // alone must not be enough to accept a database.
    runSQL(source, "CREATE TABLE SavedVersion (uuid TEXT); PRAGMA user_version = 1;");
    expectStoreError([&] { import(); }, TMBDocumentStoreError::invalidLocation,
                     "This history database uses an unsupported version. The original and current history have been "
                     "preserved.");
}

} // namespace
} // namespace TMB::Loftra::testing
