// Writing alternatives with their UTF-16 ranges, and Publish preferences that must stay portable.

#include "HistoryTestSupport.h"

#include <sqlite3.h>

#include <sqlite3.h>

namespace TMB::Loftra::testing {
namespace {

using Alternatives = StoreTest;

// Accepted and refused ranges are tried against the same base text, so the rows differ only in the
// range, the kind or the bytes of the alternative.
TEST_F(Alternatives, RangesKindsAndTexts)
{
    const std::string invalid = "A writing variant needs valid UTF-8 text, a range inside its original document, and a "
                                "paragraph or section kind.";
    // The literal is split because a hexadecimal escape takes every hex digit that follows it, and
    // b is one: joined, the last escape would read as \x9Eb. The text has six bytes but four
    // UTF-16 units: a is unit 0, the pair is units 1 and 2, b is unit 3.
    const std::string base = "a\xF0\x9D\x84\x9E"
                             "b"; // a, U+1D11E (two units), b: four UTF-16 units
    struct Case {
        const char* name;
        std::string data;
        std::uint64_t start;
        std::uint64_t length;
        const char* kind;
        bool accepted;
    };
    // Ranges count UTF-16 units, not bytes. An empty range may start at 4, the end of the text,
    // but not at 5. Neither edge may fall at offset 2, between the halves of the pair: start 2
    // fails as a start, and 0 + 2 = 2 fails as an end. Kinds are matched with their case.
    const Case cases[] = {
        {"empty range at the very end", "x", 4, 0, "paragraph", true},
        {"whole text", "x", 0, 4, "section", true},
        {"end one unit past the text", "x", 2, 3, "paragraph", false},
        {"start past the text", "x", 5, 0, "paragraph", false},
        {"start inside the surrogate pair", "x", 2, 1, "paragraph", false},
        {"end inside the surrogate pair", "x", 0, 2, "paragraph", false},
        {"kind with a capital", "x", 0, 1, "Paragraph", false},
        {"alternative not UTF-8", "\xC3", 0, 1, "paragraph", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TMBWritingAlternativeRequest request{.data = testCase.data,
                                                   .baseData = base,
                                                   .rangeStart = testCase.start,
                                                   .rangeLength = testCase.length,
                                                   .kind = testCase.kind,
                                                   .name = "Try",
                                                   .documentUUID = documentA};
        if (testCase.accepted) {
            EXPECT_FALSE(store->recordVariant(request).empty());
        } else {
            // Each refusal carries the same code and message, whichever of the conditions failed.
            expectStoreError([&] { store->recordVariant(request); }, TMBDocumentStoreError::invalidVariant, invalid);
        }
    }
    // The two accepted rows are listed and nothing else, so a refused request stores no
    // alternative for the document.
    EXPECT_EQ(store->variantsForDocumentUUID(documentA).size(), 2u);
    // Text, range and kind are valid here, which leaves the document identity as the only reason
    // to refuse. It has an error of its own, apart from the one for invalid alternatives.
    expectStoreError(
        [&] {
            store->recordVariant({.data = "x",
                                  .baseData = "y",
                                  .rangeStart = 0,
                                  .rangeLength = 1,
                                  .kind = "section",
                                  .name = "n",
                                  .documentUUID = "nope"});
        },
        TMBDocumentStoreError::invalidIdentity, "The document identity is not a UUID.");
}

TEST_F(Alternatives, AreReadBackNewestFirstWithTheirValues)
{
    // The range 0 to 5 covers "Zero." in the base text. The document identity is given in lower
    // case here and as documentA below, and both alternatives must be found under documentA.
    const std::string first = store->recordVariant({.data = "One.",
                                                    .baseData = "Zero. Two.",
                                                    .rangeStart = 0,
                                                    .rangeLength = 5,
                                                    .kind = "paragraph",
                                                    .name = "First",
                                                    .documentUUID = "0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8"});
    // Start 6 with length 4 covers "Two." and ends exactly at the tenth and last unit of the base
    // text.
    const std::string second = store->recordVariant({.data = "Three.",
                                                     .baseData = "Zero. Two.",
                                                     .rangeStart = 6,
                                                     .rangeLength = 4,
                                                     .kind = "section",
                                                     .name = "Second",
                                                     .documentUUID = documentA});
    const auto alternatives = store->variantsForDocumentUUID(documentA);
    ASSERT_EQ(alternatives.size(), 2u);
    // The alternative recorded last comes first, so the indexes below run against the order of
    // recording.
    EXPECT_EQ(alternatives[0].uuid, second);
    EXPECT_EQ(alternatives[1].uuid, first);
    EXPECT_EQ(alternatives[1].name, "First");
    EXPECT_EQ(alternatives[1].kind, "paragraph");
    EXPECT_EQ(alternatives[1].data, "One.");
    EXPECT_EQ(alternatives[1].baseData, "Zero. Two.");
    EXPECT_EQ(alternatives[0].rangeStart, 6);
    EXPECT_EQ(alternatives[0].rangeLength, 4);
}

using PublishPreferences = StoreTest;

TEST_F(PublishPreferences, OnlyPortableSettingsAreKept)
{
    struct Case {
        const char* name;
        TMBPlistValue settings;
        bool portable;
    };
    // The key decides, not its value: an empty array under fontURLs is refused as well. Keys are
    // compared without regard to case, "path" and "urls" count at the end of a key and "bookmark"
    // anywhere in it, so pathology passes while imagePATH does not. The search goes down through
    // nested dictionaries and arrays, and the outermost value must itself be a dictionary.
    const Case cases[] = {
        {"plain settings", TMBPlistDictionary{{"preset", "book"}, {"margins", TMBPlistArray{1, 2.5}}}, true},
        {"nested key ending in Path, any case",
         TMBPlistDictionary{{"cover", TMBPlistDictionary{{"imagePATH", "/home/a.png"}}}}, false},
        {"key ending in urls", TMBPlistDictionary{{"fontURLs", TMBPlistArray{}}}, false},
        {"key containing bookmark", TMBPlistDictionary{{"folderBookmarkData", TMBPlistData{"x"}}}, false},
        {"inside an array", TMBPlistDictionary{{"list", TMBPlistArray{TMBPlistDictionary{{"path", "/"}}}}}, false},
        {"a key that only contains path", TMBPlistDictionary{{"pathology", "fine"}}, true},
        {"no dictionary", TMBPlistArray{}, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.portable) {
            store->savePublishSettings(testCase.settings, documentA);
            // The same document is used for all rows, so each accepted row is read back right
            // after it was saved.
            EXPECT_EQ(TMBPlistValue(*store->publishSettingsForDocumentUUID(documentA)), testCase.settings);
        } else {
            expectStoreError([&] { store->savePublishSettings(testCase.settings, documentA); },
                             TMBDocumentStoreError::invalidPublishPreferences,
                             "Publish preferences must be portable settings without local file paths or bookmarks.");
        }
    }
    expectStoreError([&] { store->savePublishSettings(TMBPlistDictionary{}, "x"); },
                     TMBDocumentStoreError::invalidIdentity, "The document identity is not a UUID.");
}

TEST_F(PublishPreferences, ASecondSaveReplacesTheFirstAndNoneReadsAsNothing)
{
    // A document without saved preferences reads as nothing rather than as an error or an empty
    // dictionary.
    EXPECT_EQ(store->publishSettingsForDocumentUUID(documentA), std::nullopt);
    store->savePublishSettings(TMBPlistDictionary{{"preset", "book"}}, documentA);
    // The lower-case spelling names the same document as documentA, so this save must replace the
    // row written above instead of adding a second one.
    store->savePublishSettings(TMBPlistDictionary{{"preset", "paper"}}, "0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8");
    const auto settings = store->publishSettingsForDocumentUUID(documentA);
    ASSERT_TRUE(settings);
    EXPECT_EQ(TMBPlistValue(*settings), TMBPlistValue(TMBPlistDictionary{{"preset", "paper"}}));
    EXPECT_EQ(store->localDocuments().size(), 1u) << "one row per identity";
}

TEST_F(PublishPreferences, DamagedStoredPreferencesAreReportedNotReturned)
{
    // Both rows must exist before they are damaged, since the statement below only updates and
    // would otherwise change nothing.
    store->savePublishSettings(TMBPlistDictionary{{"preset", "book"}}, documentA);
    store->savePublishSettings(TMBPlistDictionary{{"preset", "book"}}, documentB);
    // Writes the bytes straight into the table over a connection of its own, because
    // savePublishSettings would refuse such values. The results of the SQLite calls are not
    // checked here; the errors expected below show that the damage arrived.
    const auto damage = [&](const char* document, const std::string& bytes) {
        sqlite3* connection = nullptr;
        sqlite3_open((historyFolder / "DocumentHistory.sqlite").c_str(), &connection);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "UPDATE PublishPreferences SET data = ? WHERE documentUUID = ?", -1, &statement,
                           nullptr);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does not
        // depend on how long the argument lives. Parameters are numbered from 1.
        sqlite3_bind_blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, document, -1, SQLITE_TRANSIENT);
        sqlite3_step(statement);
        // The statement is finalized before the connection closes, as sqlite3_close refuses to
        // close a connection that still has statements.
        sqlite3_finalize(statement);
        sqlite3_close(connection);
    };
    // The first damage is a well-formed property list whose outermost value is an array, the
    // second does not parse at all. They take different ways out: a store error for the wrong
    // type, and the general corrupt-list error for unreadable bytes.
    damage(documentA, Plist::TMBEncodeBinaryPlist(TMBPlistArray{"preset"}));
    damage(documentB, "not a property list");
    expectStoreError([&] { store->publishSettingsForDocumentUUID(documentA); },
                     TMBDocumentStoreError::invalidPublishPreferences,
                     "The stored Publish preferences are not a dictionary.");
    expectError([&] { store->publishSettingsForDocumentUUID(documentB); }, TMBGeneralErrorDomain,
                TMBCorruptPropertyListError, Plist::TMBPlistCorruptMessage);
}

} // namespace
} // namespace TMB::Loftra::testing
