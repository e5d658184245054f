// Versions and alternatives leaving the store as portable items and coming back: export order,
// import that stores all items or none, and the refusals of both.

#include "HistoryTestSupport.h"

#include <sqlite3.h>

namespace TMB::Loftra::testing {
namespace {

using PortableStore = StoreTest;

// Two versions share the time 2000 and are imported with the larger identity first, so the export
// has to sort them itself: itemA begins with 2A and itemB with 3B. The identity documentB serves
// here as an ordinary version uuid.
TEST_F(PortableStore, ExportsOldestFirstThenByIdentityAndImportsTheSameItemsUnchanged)
{
    const TMBPlistValue items = TMBPlistArray{
        versionItem(itemB, documentA, "later", 2000),
        versionItem(itemA, documentA, "same time, smaller identity", 2000),
        with(versionItem(documentB, documentA, "earliest", 1000), "provenance",
             TMBPlistDictionary{{"source", "cloud"}}),
    };
    store->importPortableItems(items);
    // The document is asked for in lower case, although the items were stored under the upper-case
    // form of the same identity.
    const auto exported = store->portableItemsForDocumentUUID("0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8", "history");
    ASSERT_EQ(exported.size(), 3u);
    EXPECT_EQ(*exported[0].find("uuid"), TMBPlistValue(documentB));
    EXPECT_EQ(*exported[1].find("uuid"), TMBPlistValue(itemA));
    EXPECT_EQ(*exported[2].find("uuid"), TMBPlistValue(itemB));
    // Provenance has to survive the trip through the database.
    EXPECT_EQ(*exported[0].find("provenance"), TMBPlistValue(TMBPlistDictionary{{"source", "cloud"}}));

    // Feeding the export back in repeats identities already stored. That is no conflict as long as
    // the content is equal, so an import can be repeated.
    store->importPortableItems(TMBPlistArray(exported.begin(), exported.end()));
    EXPECT_EQ(store->savedVersionsForDocumentUUID(documentA).size(), 3u) << "equal items change nothing";

    const char* variantUUID = "4C7E6F50-8192-43A4-B5B6-D7E8F90A1B2C";
    // The variant goes to another document and is read through the variants domain, apart from the
    // three versions above.
    store->importPortableItems(TMBPlistArray{variantItem(variantUUID, documentB, "x", "abc", 1, 2)});
    const auto variants = store->portableItemsForDocumentUUID(documentB, "variants");
    ASSERT_EQ(variants.size(), 1u);
    // The comparison covers the whole item, in the normalised form that validation gives.
    EXPECT_EQ(variants[0], TMBCloudHistoryValidateItem(variantItem(variantUUID, documentB, "x", "abc", 1, 2)));
    EXPECT_EQ(store->variantsForDocumentUUID(documentB).at(0).name, "Shorter");
}

TEST_F(PortableStore, ABatchWithOneDifferingItemStoresNothing)
{
    store->importPortableItems(TMBPlistArray{versionItem(itemA, documentA, "kept")});
    expectStoreError(
        [&] {
            // The new item stands before the conflicting one. A store that wrote items as it went
            // would already have added itemB when it reached the changed itemA, so the single row
            // found below shows that the batch is stored as a whole or not at all.
            store->importPortableItems(
                TMBPlistArray{versionItem(itemB, documentA, "new"), versionItem(itemA, documentA, "changed")});
        },
        TMBDocumentStoreError::immutableConflict,
        "A saved history identity already contains different immutable content. No incoming items were imported.");
    const auto versions = store->savedVersionsForDocumentUUID(documentA);
    ASSERT_EQ(versions.size(), 1u);
    // The content stored first stays, and the incoming "changed" does not replace it.
    EXPECT_EQ(versions[0].data, "kept");

    // An alternative's identity reused by a version is a conflict too.
    store->importPortableItems(TMBPlistArray{variantItem(documentB, documentA, "x", "abc", 0, 1)});
    expectStoreError([&] { store->importPortableItems(TMBPlistArray{versionItem(documentB, documentA, "x")}); },
                     TMBDocumentStoreError::immutableConflict,
                     "A saved history identity already contains different immutable content. No incoming items were "
                     "imported.");
}

TEST_F(PortableStore, ImportRefusals)
{
    const std::string schemaText = "Cloud history requires the exact portable v1 schema, matching content hashes and "
                                   "scalar-safe UTF-16 ranges (16 MiB per text).";
    struct Case {
        const char* name;
        TMBPlistValue items;
        std::string message;
    };
    // The first case is a valid item that merely lacks the array around it. In the second, valid
    // items stand on both sides of the bad one, so checking only the first or last item would miss
    // it. The backup is a valid portable item, but import takes only versions and variants.
    const Case cases[] = {
        {"not an array", versionItem(itemA, documentA, "x"), "Portable history must be an array of immutable items."},
        {"an invalid item in the middle",
         TMBPlistArray{versionItem(itemA, documentA, "x"), with(versionItem(itemB, documentA, "y"), "hash", "0"),
                       versionItem(documentB, documentA, "z")},
         schemaText},
        {"a backup",
         TMBPlistArray{TMBPlistDictionary{{"kind", "backup"},
                                          {"uuid", itemA},
                                          {"documentUUID", documentA},
                                          {"savedAt", 1},
                                          {"data", TMBPlistData{"b"}},
                                          {"hash", TMBContentHash("b")}}},
         "Recovery backups are not saved versions or writing variants."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A schema failure keeps the validator's wording but is expected here as a store error
        // with the code invalidSnapshot.
        expectStoreError([&] { store->importPortableItems(testCase.items); }, TMBDocumentStoreError::invalidSnapshot,
                         testCase.message);
    }
    // All the cases ran against the same store, so this one check after the loop catches an item
    // left behind by any of them.
    EXPECT_TRUE(store->localDocuments().empty());
}

TEST_F(PortableStore, ExportRefusals)
{
    // One message covers both a malformed identity and an unknown domain name.
    const std::string requestText = "Choose a valid document identity and history or variants domain.";
    expectStoreError([&] { store->portableItemsForDocumentUUID("x", "history"); },
                     TMBDocumentStoreError::invalidSnapshot, requestText);
    expectStoreError([&] { store->portableItemsForDocumentUUID(documentA, "recovery"); },
                     TMBDocumentStoreError::invalidSnapshot, requestText);

    // A version that breaks the schema (a name of 4097 units, stored by an older program) makes
    // the whole export fail rather than leave it out.
    store->importPortableItems(TMBPlistArray{versionItem(itemA, documentA, "x")});
    // A second, direct connection to the database file gets round the checks that import makes,
    // which would refuse such a name.
    sqlite3* connection = nullptr;
    sqlite3_open((historyFolder / "DocumentHistory.sqlite").c_str(), &connection);
    // In SQLite's printf a precision on %c repeats the character, so this makes 4097 letters, one
    // above the limit of 4096. Without a WHERE clause it changes every row, and there is just the
    // one imported above.
    sqlite3_exec(connection, "UPDATE SavedVersion SET name = printf('%.4097c', 'n')", nullptr, nullptr, nullptr);
    sqlite3_close(connection);
    expectStoreError([&] { store->portableItemsForDocumentUUID(documentA, "history"); },
                     TMBDocumentStoreError::invalidSnapshot,
                     "Cloud history requires the exact portable v1 schema, matching content hashes and scalar-safe "
                     "UTF-16 ranges (16 MiB per text).");
}

} // namespace
} // namespace TMB::Loftra::testing
