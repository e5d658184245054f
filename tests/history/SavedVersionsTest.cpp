// Saved versions: the skip rule for unnamed saves, parents, provenance checked by the portable
// item rules and stored normalised, light summaries, one version's bytes, and the notice that a
// version was recorded.

#include "HistoryTestSupport.h"

#include <mutex>
#include <set>
#include <thread>

namespace TMB::Loftra::testing {
namespace {

// Adds to the store fixture a file to save and an observer that logs the document identity of each
// recording. The tests compare the log with the stored rows, because the two differ: a skipped
// save adds no row but is still announced.
class SavedVersions : public StoreTest {
protected:
    std::filesystem::path file;
    std::mutex noticesMutex; // recordings may come from several threads
    // One entry for each announcement, in the order they arrive. Repeats are kept, as their number
    // is what the tests check.
    std::vector<std::string> notices;

    void SetUp() override
    {
        // The base must run first, as the lines below use the store that it sets up.
        StoreTest::SetUp();
        file = markdown("Book.md");
        store->addRecordObserver([this](const std::string& document) {
            std::lock_guard lock(noticesMutex);
            notices.push_back(document);
        });
    }
};

TEST_F(SavedVersions, AnUnnamedSaveOfTheNewestBytesAddsNoRowButIsAnnounced)
{
    store->recordSavedData("same", documentA, file, "");
    store->recordSavedData("same", documentA, file, "");
    EXPECT_EQ(store->savedVersionsForDocumentUUID(documentA).size(), 1u);
    // Two notices against one row: observers are told of a save even when the skip rule stores
    // nothing.
    EXPECT_EQ(notices, (std::vector<std::string>{documentA, documentA}));
}

TEST_F(SavedVersions, AnEmptyNameIsAnUnnamedSaveAndRemovedObserversHearNothing)
{
    // Registered and removed before the first save, so any call to it fails the test. The
    // fixture's own observer stays, and so two notices are still expected below.
    const std::uint64_t token = store->addRecordObserver([](const std::string&) { FAIL() << "removed observer"; });
    store->removeRecordObserver(token);
    // A default string_view has a null data pointer, while the next call passes an empty literal.
    // Both count as unnamed, so the second save is skipped. The empty bytes are themselves a valid
    // version and make one row.
    store->recordSavedData("", documentA, file, std::string_view());
    store->recordSavedData("", documentA, file, "");
    const auto versions = store->savedVersionsForDocumentUUID(documentA);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].name, "");
    EXPECT_EQ(versions[0].data, "");
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(SavedVersions, RecordingsFromSeveralThreadsAreEachOneRowInOneChain)
{
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // The loop counter is captured by value because the loop changes it while the thread may
        // still be starting. The rest is captured by reference, which holds because every thread
        // is joined before the test ends.
        threads.emplace_back([&, thread] {
            for (int save = 0; save < 3; ++save) {
                // The bytes are the same each time, so only the name makes each save a row. The
                // numbers run from 0 to 11, for example thread 2 and save 1 give "Save 7".
                store->recordSavedData("text", documentA, file, "Save " + std::to_string(thread * 3 + save));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const auto items = store->portableItemsForDocumentUUID(documentA, "history");
    ASSERT_EQ(items.size(), 12u);
    // If two recordings had read the same newest version before either wrote its row, they would
    // name the same parent and the set would be smaller. Twelve versions in one chain give eleven
    // different parents, since the first has none.
    std::set<std::string> parents;
    for (const TMBPlistValue& item : items) {
        if (const auto* parent = item.find("parentUUID"))
            parents.insert(*parent->get<std::string>());
    }
    EXPECT_EQ(parents.size(), 11u) << "every version but the newest is the parent of exactly one";
}

TEST_F(SavedVersions, ParentsNamesAndOrder)
{
    store->recordSavedData("first", documentA, file, "");
    store->recordSavedData("firsT", documentA, file, "");      // one byte differs
    store->recordSavedData("firsT", documentA, file, "Named"); // a name always makes a row
    const auto versions = store->savedVersionsForDocumentUUID(documentA);
    ASSERT_EQ(versions.size(), 3u);
    // This list runs from the newest to the oldest, the reverse of the portable export read
    // further down.
    EXPECT_EQ(versions[0].name, "Named");
    EXPECT_EQ(versions[0].data, "firsT");
    EXPECT_EQ(versions[2].data, "first");
    EXPECT_EQ(versions[2].hash, TMBContentHash("first"));
    // Equal times are allowed, since saves this close together may get the same clock value.
    EXPECT_GE(versions[0].savedAt, versions[2].savedAt);

    // The chain of parents runs from each version to the one newest before it.
    const auto items = store->portableItemsForDocumentUUID(documentA, "history");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].find("parentUUID"), nullptr) << "the first version has no parent";
    EXPECT_EQ(*items[1].find("parentUUID"), *items[0].find("uuid"));
    EXPECT_EQ(*items[2].find("parentUUID"), *items[1].find("uuid"));
}

TEST_F(SavedVersions, AVersionDatedInTheFutureDoesNotBreakTheSkipRuleOrTheParents)
{
    // Imported from a computer whose clock ran ahead (the year 2100).
    store->importPortableItems(TMBPlistArray{versionItem(itemA, documentA, "from the future", 4102444800)});
    // The only version recorded so far is the imported one, so it becomes the parent of this save
    // although its date lies later.
    store->recordSavedData("today", documentA, file, "");
    // The skip rule compares with the version recorded last and not with the one of the latest
    // date. By date, the newest would still be "from the future", and this equal save would add a
    // row.
    store->recordSavedData("today", documentA, file, "");
    store->recordSavedData("tomorrow", documentA, file, "");
    const auto items = store->portableItemsForDocumentUUID(documentA, "history");
    ASSERT_EQ(items.size(), 3u) << "the second equal save was skipped";
    // Oldest first by date: today, tomorrow, then the future one.
    EXPECT_EQ(*items[0].find("data"), TMBPlistValue(TMBPlistData{"today"}));
    // A parent may therefore carry a later date than its child: the chain follows the order of
    // recording, while the export follows the dates.
    EXPECT_EQ(*items[0].find("parentUUID"), TMBPlistValue(std::string(itemA)));
    EXPECT_EQ(*items[1].find("data"), TMBPlistValue(TMBPlistData{"tomorrow"}));
    EXPECT_EQ(*items[1].find("parentUUID"), *items[0].find("uuid")) << "the parent is the one recorded before";
}

TEST_F(SavedVersions, QueriesByDocumentUpperCaseTheirArgumentButVersionLookupsDoNot)
{
    const std::string lower = "0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8";
    store->recordSavedData("text", lower, file, "");
    const auto versions = store->savedVersionsForDocumentUUID(lower);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(store->savedVersionsForDocumentUUID(documentA).size(), 1u);
    // Observers get the upper-case form, not the spelling the caller passed.
    EXPECT_EQ(notices, (std::vector<std::string>{documentA}));
    EXPECT_EQ(store->dataForVersionUUID(versions[0].uuid), "text");
    std::string lowerVersion = versions[0].uuid;
    for (char& character : lowerVersion)
        character = static_cast<char>(std::tolower(character));
    // Version identities are matched exactly as stored. The same uuid in lower case is reported as
    // a version that does not exist.
    expectStoreError([&] { store->dataForVersionUUID(lowerVersion); }, TMBDocumentStoreError::invalidIdentity,
                     "This saved version no longer exists.");
}

TEST_F(SavedVersions, ProvenanceIsStoredNormalisedAndSummarisedBySource)
{
    // The source document is in lower case and the time is an integer. Both are expected back in
    // normal form, as documentB and 12.0.
    const TMBPlistValue provenance = TMBPlistDictionary{
        {"source", "restore"}, {"sourceDocumentUUID", "1f4b3c2d-5e6f-4071-8283-a4b5c6d7e8f9"}, {"savedAt", 12}};
    store->recordSavedData("restored", documentA, file, "", provenance);
    const auto items = store->portableItemsForDocumentUUID(documentA, "history");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(
        *items[0].find("provenance"),
        TMBPlistValue(TMBPlistDictionary{{"source", "restore"}, {"sourceDocumentUUID", documentB}, {"savedAt", 12.0}}));
    const auto summaries = store->savedVersionSummariesForDocumentUUID(documentA);
    ASSERT_EQ(summaries.size(), 1u);
    // The summary takes its source from the provenance stored with the version.
    EXPECT_EQ(summaries[0].source, "restore");
    EXPECT_EQ(summaries[0].hash, TMBContentHash("restored"));
}

TEST_F(SavedVersions, RefusesInvalidIdentityProvenanceAndBytesBeforeBindingTheFile)
{
    const std::string itemText =
        "Cloud history requires the exact portable v1 schema, matching content hashes and scalar-safe UTF-16 ranges "
        "(16 MiB per text).";
    // Expected when the identity is no UUID, the provenance is no dictionary or the bytes are not
    // UTF-8. A provenance that is a dictionary but breaks the item rules gives the longer text
    // above.
    const std::string snapshotText = "A saved snapshot needs a valid identity and exact source provenance.";
    struct Case {
        const char* name;
        std::string documentUUID;
        TMBPlistValue provenance;
        std::string bytes;
        std::string message;
    };
    // In "caf\xE9" the last byte opens a three-byte UTF-8 sequence that never comes. The time
    // 253402300800 is the first second after the year 9999, and true is not taken as the number 1.
    const Case cases[] = {
        {"identity no UUID", "draft", TMBPlistDictionary{{"source", "local"}}, "text", snapshotText},
        {"provenance no dictionary", documentA, "local", "text", snapshotText},
        {"bytes not UTF-8", documentA, TMBPlistDictionary{{"source", "local"}}, "caf\xE9", snapshotText},
        {"extra key", documentA, TMBPlistDictionary{{"source", "local"}, {"author", "me"}}, "text", itemText},
        {"unknown source", documentA, TMBPlistDictionary{{"source", "disk"}}, "text", itemText},
        {"no source", documentA, TMBPlistDictionary{{"savedAt", 1}}, "text", itemText},
        {"savedAt past 9999", documentA, TMBPlistDictionary{{"source", "git"}, {"savedAt", 253402300800.0}}, "text",
         itemText},
        {"savedAt a boolean", documentA, TMBPlistDictionary{{"source", "git"}, {"savedAt", true}}, "text", itemText},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        expectStoreError(
            [&] { store->recordSavedData(testCase.bytes, testCase.documentUUID, file, "", testCase.provenance); },
            TMBDocumentStoreError::invalidSnapshot, testCase.message);
    }
    // The file is the same valid one in every case. Had the store bound it before checking the
    // other arguments, a document would be listed here.
    EXPECT_TRUE(store->localDocuments().empty()) << "nothing bound, nothing stored";
    EXPECT_TRUE(notices.empty());
}

TEST_F(SavedVersions, SummariesOfVersionsWithoutProvenanceSayLocal)
{
    // The helper's item has no provenance, so the summary has to supply the source "local" itself.
    store->importPortableItems(TMBPlistArray{versionItem(itemA, documentA, "old")});
    const auto summaries = store->savedVersionSummariesForDocumentUUID(documentA);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].source, "local");
    EXPECT_EQ(summaries[0].name, "");
}

TEST_F(SavedVersions, ARefusedBindingRecordsNothing)
{
    TMB_REQUIRE_USER_ATTRIBUTES(documents);
    // The file now names documentB as its owner, while the save below is made for documentA.
    setAttribute(file, documentB);
    expectStoreError([&] { store->recordSavedData("text", documentA, file, ""); },
                     TMBDocumentStoreError::identityConflict,
                     "This file belongs to a different Tambrel document. Reconnect it explicitly.");
    EXPECT_TRUE(store->savedVersionsForDocumentUUID(documentA).empty());
}

TEST(ContentHash, IsSHA256InLowerCaseHexadecimal)
{
    // These are the well-known SHA-256 results for the empty string and for "abc". The letter case
    // matters, because the item rules refuse the same digest in upper case.
    EXPECT_EQ(TMBContentHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(TMBCloudHistoryContentHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace TMB::Loftra::testing
