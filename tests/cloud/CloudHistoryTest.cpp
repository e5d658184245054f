// History items over the record store: idempotent saves, identity conflicts, records whose asset was
// replaced, downloads merged and ordered, and the discovery listing's checks.

#include "CloudTestSupport.h"

#include <fstream>

namespace TMB::Loftra {
namespace {

using namespace testing;
using Plist::TMBPlistArray;
using Plist::TMBPlistData;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

// Every item in these tests belongs to this document. The record names spelled out further down
// contain the same UUID, so a change here must be repeated there.
constexpr std::string_view document = "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D";

// The hash is computed from the same text that goes into the data, so an item built here agrees
// with itself. Two calls with one uuid and different texts therefore give one identity with two
// payloads, which is how the conflict test gets its second item.
TMBPlistValue versionItem(std::string uuid, std::string text, double savedAt, std::string name = "Draft")
{
    return TMBPlistDictionary{{"kind", "version"},
                              {"documentUUID", std::string(document)},
                              {"uuid", std::move(uuid)},
                              {"name", std::move(name)},
                              {"savedAt", savedAt},
                              {"data", TMBPlistData{text}},
                              {"hash", TMBCloudHistoryContentHash(text)}};
}

// Members are initialised in declaration order, and each needs the ones above it: the folder store
// opens inside the scratch folder, the faulty store wraps the folder store, and the history takes
// the faulty store and the queues. Destruction runs the other way, so the folder is removed last.
struct HistoryFixture : ::testing::Test {
    ScratchFolder folder;
    ManualQueues manual;
    // Tests that go through this pointer reach the records beneath the faulty store, so they
    // neither count as calls nor use up a planned fault.
    std::shared_ptr<TMBBackupFolderStore> shared = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    std::shared_ptr<FaultyStore> store = std::make_shared<FaultyStore>(shared);
    TMBCloudHistory history{std::make_shared<TMBRecordHistoryTransport>(store, 2), manual.queues()};

    // The completion writes into the local answer, so the queue has to be drained before the
    // function returns. Work runs inline, which means one drain is enough to deliver the result.
    Answer<TMBPlistValue> save(const TMBPlistValue& item)
    {
        Answer<TMBPlistValue> answer;
        history.saveItem(item, answer.completion());
        manual.drain();
        return answer;
    }
    Answer<TMBPlistArray> items(std::string_view kind = "version")
    {
        Answer<TMBPlistArray> answer;
        history.itemsForDocumentUUID(std::string(document), std::string(kind), answer.completion());
        manual.drain();
        return answer;
    }
    Answer<TMBPlistArray> metadata()
    {
        Answer<TMBPlistArray> answer;
        history.allItemsMetadata(answer.completion());
        manual.drain();
        return answer;
    }
};

TEST_F(HistoryFixture, SavesAnItemOnceAndRefusesAnotherPayloadUnderItsIdentity)
{
    const auto item = versionItem("11111111-2222-4333-8444-555555555555", "# One\n", 10);
    const auto first = save(item);
    ASSERT_EQ(first.outcome(), "ok");
    // The answer is compared with the validated form of the item, not with the raw dictionary that
    // was passed in.
    EXPECT_EQ(*first.value, TMBCloudHistoryValidateItem(item));
    EXPECT_EQ(save(item).outcome(), "ok") << "an identical item is already saved";
    // Only the text differs, and with it the hash. The uuid, document and kind that make up the
    // identity stay the same.
    EXPECT_EQ(save(versionItem("11111111-2222-4333-8444-555555555555", "# Two\n", 10)).outcome(),
              "com.tambrel.cloud-history 3: A different cloud history payload already owns this identity. Neither "
              "item was overwritten.");
    EXPECT_EQ(items().value->size(), 1u);
}

TEST_F(HistoryFixture, ACreateRefusedBecauseAnotherDeviceSavedMeanwhileIsJudgedByThePayload)
{
    const auto item = versionItem("11111111-2222-4333-8444-555555555555", "# One\n", 10);
    // The other device saved the same item after this one looked and found nothing.
    TMBCloudHistory otherDevice(std::make_shared<TMBRecordHistoryTransport>(
                                    TMBBackupFolderStore::open(folder.path / "Backup", testContainer)),
                                manual.queues());
    // The fault is planned on this device's store only. The other device opens its own store over
    // the same folder, so its save runs normally and leaves the fault for the save below, which
    // then misses a record that does exist. Both payloads are equal, so the outcome is still a
    // success.
    store->failNext(StoreCall::fetchRecord, TMBCloudStoreFailure(TMBCloudStoreError::unknownItem, "none"));
    Answer<TMBPlistValue> other;
    otherDevice.saveItem(item, other.completion());
    manual.drain();
    ASSERT_EQ(other.outcome(), "ok");
    EXPECT_EQ(save(item).outcome(), "ok");
}

TEST_F(HistoryFixture, RefusesBackupsAtOnceButAnswersLater)
{
    auto backup = *versionItem("11111111-2222-4333-8444-555555555555", "x", 1).get<TMBPlistDictionary>();
    // Only the kind changes; the hash still fits the text, so the kind alone causes the refusal.
    backup["kind"] = "backup";
    Answer<TMBPlistValue> answer;
    history.saveItem(backup, answer.completion());
    // Work runs inline here, so an answer given directly from saveItem would already have arrived.
    // That it has not shows that refusals also go through the main queue.
    EXPECT_FALSE(answer.arrived);
    manual.drain();
    EXPECT_EQ(answer.outcome(), "com.tambrel.cloud-history 1: History uploads accept version or variant items; recovery "
                                "backups use the separate backup service.");
    // The refusal comes before the zone is looked up, so the store is not touched for it.
    EXPECT_EQ(store->calls[StoreCall::fetchZone], 0);
}

TEST_F(HistoryFixture, ARecordWhoseAssetWasReplacedFailsItsIntegrityCheck)
{
    ASSERT_EQ(save(versionItem("11111111-2222-4333-8444-555555555555", "# One\n", 10)).outcome(), "ok");
    // The record name is made of "history", the kind, the document UUID and the item uuid, joined
    // by hyphens.
    const auto record = *shared->fetchRecord("TambrelHistory",
                                             "history-version-0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D-11111111-2222-4333-"
                                             "8444-555555555555");
    // The replacement is a properly encoded item with the same uuid and a hash that fits its own
    // text. Only the comparison with the record saved for "# One\n" can expose it.
    const auto replacement = TMBCloudHistoryEncodeItem(versionItem("11111111-2222-4333-8444-555555555555", "# Evil\n", 10));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the download below reads it.
    std::ofstream(record.asset("content")->file, std::ios::binary | std::ios::trunc) << replacement;
    EXPECT_EQ(items().outcome(), "com.tambrel.cloud-history 4: Cloud history failed its identity or integrity check.");
}

TEST_F(HistoryFixture, AnAssetLargerThan64MiBIsRefusedBeforeItIsRead)
{
    ASSERT_EQ(save(versionItem("11111111-2222-4333-8444-555555555555", "# One\n", 10)).outcome(), "ok");
    const auto record = *shared->fetchRecord("TambrelHistory",
                                             "history-version-0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D-11111111-2222-4333-"
                                             "8444-555555555555");
    // 64 MiB is 64 * 1024 * 1024 = 67,108,864 bytes, so this is the smallest size over the limit.
    // The error code is the same as for a failed integrity check; the message tells the two apart.
    std::filesystem::resize_file(record.asset("content")->file, 67'108'865);
    EXPECT_EQ(items().outcome(), "com.tambrel.cloud-history 4: Cloud history asset exceeds 64 MiB.");
}

TEST_F(HistoryFixture, DownloadsInSaveOrderThenByIdentityOverPages)
{
    const std::string uuids[] = {"33333333-2222-4333-8444-555555555555", "11111111-2222-4333-8444-555555555555",
                                 "22222222-2222-4333-8444-555555555555", "44444444-2222-4333-8444-555555555555"};
    // Index 3 has the earliest date, 5, and comes first as "4". Indexes 1 and 2 tie at 10 and fall
    // back to their uuids, giving "1" and "2". Index 0 with 20 is last as "3". The expected order
    // matches neither the upload order nor plain uuid order.
    const double dates[] = {20, 10, 10, 5};
    for (int index = 0; index < 4; ++index)
        ASSERT_EQ(save(versionItem(uuids[index], "text " + std::to_string(index), dates[index])).outcome(), "ok");
    const auto downloaded = items();
    ASSERT_EQ(downloaded.outcome(), "ok");
    std::vector<std::string> order;
    for (const auto& item : *downloaded.value)
        order.push_back(item.find("uuid")->get<std::string>()->substr(0, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"4", "1", "2", "3"}));
    // A kind with no items is an empty list and not an error.
    EXPECT_TRUE(items("variant").value->empty());
    EXPECT_EQ(metadata().value->size(), 4u);
}

TEST_F(HistoryFixture, ADiscoveryRecordWithoutANameFailsTheWholeListing)
{
    ASSERT_EQ(save(versionItem("11111111-2222-4333-8444-555555555555", "# One\n", 10)).outcome(), "ok");
    auto record = *shared->fetchRecord("TambrelHistory",
                                       "history-version-0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D-11111111-2222-4333-8444-"
                                       "555555555555");
    // The altered copy is written back beneath the faulty store, because the history service would
    // not produce a record without a name.
    record.fields.erase("name");
    shared->saveRecords("TambrelHistory", {record}, true);
    EXPECT_EQ(metadata().outcome(),
              "com.tambrel.cloud-history 4: Cloud history discovery returned invalid portable metadata.");
    // The planned answer replaces the real page with one match that has neither record nor error,
    // so this failure is independent of the name erased above.
    store->emptyNext(StoreCall::query);
    EXPECT_EQ(items().outcome(), "com.tambrel.cloud-history 4: CloudKit returned an empty history item.");
}

TEST_F(HistoryFixture, RefusesADownloadRequestOfAnotherKind)
{
    Answer<TMBPlistArray> answer;
    // The document UUID is the usual one, so the kind is what gets refused, with the same code 1
    // that an upload of a backup receives.
    history.itemsForDocumentUUID(std::string(document), "backup", answer.completion());
    manual.drain();
    EXPECT_EQ(answer.outcome(),
              "com.tambrel.cloud-history 1: Choose a document UUID and either version or variant history.");
}

} // namespace
} // namespace TMB::Loftra
