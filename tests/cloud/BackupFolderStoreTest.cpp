// The backup folder as a record store: one account per folder whichever device looks, saves only
// while unchanged (atomically for two records), and paging that neither loses nor repeats a record.

#include "CloudTestSupport.h"

#include <sys/stat.h>

#include <set>
#include <thread>

namespace TMB::Loftra {
namespace {

using namespace testing;
using Plist::TMBPlistDate;

// Items share one type and one documentUUID, so a single query filter can match whatever a test
// saves. An empty tag says that the caller has fetched nothing, which the store accepts for a new
// name and refuses for an existing one.
TMBCloudRecord record(std::string name, double savedAt = 0, std::string tag = {})
{
    return {.type = "Item",
            .name = std::move(name),
            .fields = {{"documentUUID", std::string("D")}, {"savedAt", TMBPlistDate{savedAt}}},
            .changeTag = std::move(tag)};
}

TEST(BackupFolderStore, OneFolderIsOneAccountForEveryDevice)
{
    ScratchFolder folder;
    auto desk = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    // A second handle on the same path stands for a second device. Both must report the same user
    // record name, so the name has to belong to the folder and not to the handle.
    auto laptop = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    const auto name = desk->currentUserRecordName();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->size(), 33u);
    EXPECT_EQ(laptop->currentUserRecordName(), name);
    struct stat info {};
    ASSERT_EQ(::stat((folder.path / "Backup").c_str(), &info), 0);
    // The mask drops the file type bits that stat puts in st_mode, leaving the permissions: full
    // access for the owner and none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(desk->accountStatus(), TMBCloudAccountStatus::available);
    // The folder is removed under an open handle that has just answered "available". The status
    // must therefore be worked out at each call and not remembered from open.
    std::filesystem::remove_all(folder.path / "Backup");
    EXPECT_EQ(desk->accountStatus(), TMBCloudAccountStatus::temporarilyUnavailable) << "an unplugged disk";
}

TEST(BackupFolderStore, SavesOnlyWhileUnchangedAndAtomically)
{
    ScratchFolder folder;
    auto store = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    EXPECT_THROW(store->fetchZone("Z"), TMBError);
    ASSERT_TRUE(store->createZone("Z"));
    const auto saved = store->saveRecords("Z", {record("a")}, true);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].changeTag.empty());
    // A save that goes through reaches ADD_FAILURE, which records the failure without throwing. A
    // TMBError with another code fails the check in the handler, so a refusal for some other
    // reason does not pass as a conflict.
    const auto expectChanged = [&](const std::vector<TMBCloudRecord>& records) {
        try {
            store->saveRecords("Z", records, true);
            ADD_FAILURE() << "saved";
        } catch (const TMBError& error) {
            EXPECT_TRUE(TMBIsCloudStoreError(error, TMBCloudStoreError::serverRecordChanged));
        }
    };
    expectChanged({record("a")});                      // exists, no tag given
    expectChanged({record("a", 0, "wrong")});          // another tag
    expectChanged({record("b"), record("a", 0, "x")}); // the second fails: the first is not written either
    // A new name without a tag is accepted on its own, as "a" was above. That "b" is missing shows
    // that the refusal of "a" took the whole call with it.
    EXPECT_THROW(store->fetchRecord("Z", "b"), TMBError);
    // The first tag still works because the three refused saves left "a" as it was. The accepted
    // save then has to hand out a new tag, or a second writer could reuse the old one.
    const auto again = store->saveRecords("Z", {record("a", 1, saved[0].changeTag)}, true);
    EXPECT_NE(again[0].changeTag, saved[0].changeTag);
}

TEST(BackupFolderStore, PagesThroughEveryRecordOnce)
{
    ScratchFolder folder;
    auto store = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    std::vector<TMBCloudRecord> records;
    // The remainder makes ties: times 0 to 3 get four records each and 4 to 6 get three. Four to a
    // page, the first page holds 6, 6, 6, 5 and the next begins with another 5, so a cursor that
    // kept the time alone would skip or repeat records.
    for (int index = 0; index < 25; ++index)
        store->saveRecords(TMBCloudDefaultZone, {record("r" + std::to_string(index), index % 7)}, false);
    TMBCloudQuery query{.zone = std::string(TMBCloudDefaultZone),
                        .recordType = "Item",
                        .equals = {{"documentUUID", "D"}},
                        .order = TMBCloudQuery::Order::savedAtDescending,
                        .desiredKeys = {"savedAt"},
                        .pageSize = 4};
    std::set<std::string> seen;
    // The start value lies above every savedAt used here, so the first comparison passes. Later
    // ones allow equality because of the ties.
    double previous = 1e9;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
        auto page = store->query(query, cursor);
        ++pages;
        for (const auto& match : page.matches) {
            EXPECT_TRUE(seen.insert(match.record->name).second);
            EXPECT_FALSE(match.record->text("documentUUID")) << "only the wanted keys";
            EXPECT_LE(match.record->date("savedAt")->secondsSince1970, previous);
            previous = match.record->date("savedAt")->secondsSince1970;
        }
        cursor = page.cursor;
    } while (cursor);
    EXPECT_EQ(seen.size(), 25u);
    // Six full pages hold 24 records and the seventh holds the last one. The cursor must be empty
    // with that page, without an extra empty page after it.
    EXPECT_EQ(pages, 7);
    // A cursor comes back from the caller as plain text, so one the store did not form must be
    // refused and not used as part of a query.
    EXPECT_THROW(store->query(query, std::string("1; DROP TABLE records")), TMBError);
    query.equals = {{"name", "r1"}};
    EXPECT_THROW(store->query(query, std::nullopt), TMBError) << "only the searchable fields";
}

TEST(BackupFolderStore, TwoDevicesSavingAtOnceLoseNothing)
{
    ScratchFolder folder;
    // The zone is made before the threads start, so they compete over saving records and not over
    // creating the zone.
    TMBBackupFolderStore::open(folder.path / "Backup", testContainer)->createZone("Z");
    std::vector<std::thread> devices;
    for (int device = 0; device < 2; ++device) {
        // The device number is copied because the loop changes it while the thread runs. The
        // folder may be taken by reference, since both threads are joined before it goes out of
        // scope.
        devices.emplace_back([&, device] {
            auto store = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
            // Names such as "d0-5" and "d1-5" never collide, so neither device has a reason to be
            // refused. An exception leaving a thread would end the whole test program, so a save
            // that fails under contention cannot go unnoticed.
            for (int index = 0; index < 40; ++index)
                store->saveRecords("Z", {record("d" + std::to_string(device) + "-" + std::to_string(index))}, true);
        });
    }
    for (auto& thread : devices)
        thread.join();
    auto store = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    // The page size exceeds the 80 expected records, so one page without a cursor is enough to
    // count them.
    const auto page = store->query({.zone = "Z", .recordType = "Item", .equals = {}, .order = {}, .desiredKeys = {},
                                    .pageSize = 1000},
                                   std::nullopt);
    EXPECT_EQ(page.matches.size(), 80u);
}

} // namespace
} // namespace TMB::Loftra
