// Text backups against the backup folder with injected faults: idempotent saves, identity
// conflicts, exact millisecond dates, listings over several pages, and downloads that are checked
// before a byte is handed on.

#include "CloudTestSupport.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <fstream>

namespace TMB::Loftra {
namespace {

using namespace testing;
using Plist::TMBPlistArray;
using Plist::TMBPlistDate;
using Plist::TMBPlistDictionary;

// This document and the snapshot are spelled in lower case while the service answers in upper
// case, so saving them also tests that identities are brought to one form.
constexpr std::string_view documentA = "0b4f2c7e-1111-4a6b-9c3d-5e6f7a8b9c0d";
constexpr std::string_view documentB = "7D1E9A20-2222-4B33-8C44-55D66E77F888";
constexpr std::string_view snapshot1 = "aaaaaaaa-1111-4222-8333-444444444444";

// A real backup folder sits behind the wrapper that injects faults, so a test can spoil one call
// and leave the rest genuine. The order of the members matters: the service is built from the
// store and queues above it and is destroyed before them, and the folder goes last.
struct BackupFixture : ::testing::Test {
    ScratchFolder folder;
    ManualQueues manual;
    std::shared_ptr<FaultyStore> store =
        std::make_shared<FaultyStore>(TMBBackupFolderStore::open(folder.path / "Backup", testContainer));
    TMBCloudBackup backup{store, manual.queues()};

    Answer<TMBPlistDictionary> save(std::string bytes, std::string_view document, std::string_view snapshot,
                                    double savedAt)
    {
        Answer<TMBPlistDictionary> answer;
        backup.backupSavedData(std::move(bytes), std::string(document), std::string(snapshot), savedAt,
                               answer.completion());
        manual.drain();
        return answer;
    }
    // Without a document the listing covers every document, through a separate method of the
    // service.
    Answer<TMBPlistArray> list(std::optional<std::string_view> document)
    {
        Answer<TMBPlistArray> answer;
        if (document)
            backup.savedBackupsForDocumentUUID(std::string(*document), answer.completion());
        else
            backup.allSavedBackups(answer.completion());
        manual.drain();
        return answer;
    }
    // Takes metadata in the form that a save returned, so a test can change one key and see
    // whether the download still accepts it.
    Answer<std::string> download(const TMBPlistDictionary& metadata)
    {
        Answer<std::string> answer;
        backup.dataForBackup(metadata, answer.completion());
        manual.drain();
        return answer;
    }
};

TEST_F(BackupFixture, SavesOnceAndAcceptsTheSameSnapshotAgain)
{
    const auto first = save("# Notes\n", documentA, snapshot1, 1700000000.25);
    ASSERT_EQ(first.outcome(), "ok");
    EXPECT_EQ(*first.value->at("uuid").get<std::string>(), "AAAAAAAA-1111-4222-8333-444444444444");
    EXPECT_EQ(*first.value->at("documentUUID").get<std::string>(), "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D");
    // The record name comes from the snapshot UUID and not from the document or the text. Saving
    // one snapshot twice therefore aims at the same record, and the store's change check notices
    // it.
    EXPECT_EQ(*first.value->at("recordName").get<std::string>(), "tambrel-text-AAAAAAAA-1111-4222-8333-444444444444");

    // The store refuses the second save because the record exists. The service then fetches that
    // record and compares it: equal fields and bytes count as success, so a save can be repeated
    // after a lost answer, while any difference becomes the identity error below.
    const auto again = save("# Notes\n", documentA, snapshot1, 1700000000.25);
    ASSERT_EQ(again.outcome(), "ok") << "the refetch finds identical fields and bytes";
    EXPECT_EQ(*again.value, *first.value);

    const auto other = save("# Other\n", documentA, snapshot1, 1700000000.25);
    EXPECT_EQ(other.outcome(), "com.tambrel.cloud-backup 3: This cloud backup identity already belongs to a different "
                               "saved snapshot. Neither snapshot was overwritten.");
    const auto stored = download(*first.value);
    ASSERT_EQ(stored.outcome(), "ok");
    EXPECT_EQ(*stored.value, "# Notes\n") << "the first copy stands";
}

TEST_F(BackupFixture, RefusesInvalidInputBeforeAnyStoreCallAndStillAnswersLater)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string document;
        double savedAt;
    };
    // Each row breaks one rule. In the first, C3 announces a two-byte character but 28 is no
    // continuation byte. 253402300799 is the last second of the year 9999, so one more millisecond
    // is too late, and the long text exceeds the limit by a single byte.
    const Case cases[] = {
        {"not UTF-8", std::string("\xC3\x28", 2), std::string(documentA), 1},
        {"document not a UUID", "text", "document", 1},
        {"negative date", "text", std::string(documentA), -1},
        {"past the year 9999", "text", std::string(documentA), 253402300799.001},
        {"longer than 16 MiB", std::string(16 * 1024 * 1024 + 1, 'a'), std::string(documentA), 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Answer<TMBPlistDictionary> answer;
        backup.backupSavedData(test.bytes, test.document, std::string(snapshot1), test.savedAt, answer.completion());
        // Even a refusal that needs no store call waits for the queue, so a caller can rely on its
        // completion not running inside the call.
        EXPECT_FALSE(answer.arrived) << "answers arrive on the main queue, never at once";
        manual.drain();
        EXPECT_EQ(answer.outcome(), "com.tambrel.cloud-backup 1: A cloud backup needs a document UUID and valid UTF-8 "
                                    "Markdown.");
    }
    EXPECT_EQ(store->calls[StoreCall::saveRecords], 0);
}

TEST_F(BackupFixture, StoresDatesInWholeMilliseconds)
{
    struct Case {
        const char* name;
        double given;
        double stored;
    };
    // The time is multiplied by 1000, rounded and divided again: 0.0625 gives 62.5, which becomes
    // 63 and so 0.063. Rounding halves to the even number would give 0.062 instead. The last
    // second of 9999 must pass unchanged, as it is the largest whole second allowed.
    const Case cases[] = {
        {"a sixteenth of a second", 0.0625, 0.063},
        {"last second of 9999", 253402300799.0, 253402300799.0},
        {"half a millisecond rounds away from zero", 10.0005, 10.001},
    };
    int index = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The prefix has 35 characters, so one digit completes the UUID and the table must stay
        // below eleven rows. Each row needs its own snapshot, because the same one with another
        // date would be an identity conflict.
        const auto snapshot = "aaaaaaaa-1111-4222-8333-00000000000" + std::to_string(index++);
        const auto answer = save("x", documentA, snapshot, test.given);
        ASSERT_EQ(answer.outcome(), "ok");
        EXPECT_EQ(answer.value->at("savedAt").get<TMBPlistDate>()->secondsSince1970, test.stored);
    }
}

TEST_F(BackupFixture, ASaveWhoseRefetchFailsReportsTheErrorOfTheSave)
{
    ASSERT_EQ(save("one", documentA, snapshot1, 5).outcome(), "ok");
    // The fault is set after the first save, so it meets the fetch that follows the second save's
    // refusal. The caller sees the store's conflict, the original reason, and not the network
    // failure met while looking into it.
    store->failNext(StoreCall::fetchRecord, TMBCloudStoreFailure(TMBCloudStoreError::networkFailure, "offline"));
    EXPECT_EQ(save("two", documentA, snapshot1, 5).outcome(),
              "com.tambrel.cloud-store 14: The record was changed on the server since it was fetched.");
}

TEST_F(BackupFixture, AnUnconfirmedOrAlteredSaveIsNotReportedAsSaved)
{
    // The store answers the save with neither records nor an error. Success has to be shown by a
    // returned record, so silence counts as a failure.
    store->emptyNext(StoreCall::saveRecords);
    EXPECT_EQ(save("one", documentA, snapshot1, 5).outcome(),
              "com.tambrel.cloud-backup 1: CloudKit did not confirm the saved backup.");
    // The altered hash has the right length and valid digits, so only a comparison with the hash
    // of the text that was sent can find it. A new snapshot keeps this save apart from the one
    // before.
    store->alterSaved = [](std::vector<TMBCloudRecord>& saved) { saved[0].fields["hash"] = std::string(64, 'f'); };
    EXPECT_EQ(save("two", documentA, "aaaaaaaa-1111-4222-8333-555555555555", 5).outcome(),
              "com.tambrel.cloud-backup 3: CloudKit returned a backup that does not match this saved snapshot.");
}

TEST_F(BackupFixture, AnUnavailableAccountStopsEveryOperation)
{
    store->status = TMBCloudAccountStatus::noAccount;
    const std::string unavailable = "com.tambrel.cloud-backup 2: iCloud backup is unavailable for the current account. "
                                    "The local document and history remain available.";
    EXPECT_EQ(save("one", documentA, snapshot1, 5).outcome(), unavailable);
    EXPECT_EQ(list(documentA).outcome(), unavailable);
    EXPECT_EQ(list(std::nullopt).outcome(), unavailable);
}

TEST_F(BackupFixture, ListsNewestFirstOverSeveralPages)
{
    backup.setPageSize(3);
    // Odd numbers go to document A and even ones to B, four each. The times come out as 1000,
    // 1004, 1008, 1001, 1005, 1009, 1002 and 1006: all different and not in order, so neither the
    // order of saving nor its reverse would pass as sorted.
    for (int index = 0; index < 8; ++index) {
        const auto snapshot = "bbbbbbbb-1111-4222-8333-00000000000" + std::to_string(index);
        // Saved out of order: the listing sorts by save time.
        ASSERT_EQ(save("v" + std::to_string(index), index % 2 ? documentA : documentB, snapshot,
                       1000 + (index * 37) % 11)
                      .outcome(),
                  "ok");
    }
    const auto mine = list(documentA);
    ASSERT_EQ(mine.outcome(), "ok");
    ASSERT_EQ(mine.value->size(), 4u);
    const auto all = list(std::nullopt);
    ASSERT_EQ(all.outcome(), "ok");
    ASSERT_EQ(all.value->size(), 8u);
    for (size_t index = 1; index < all.value->size(); ++index) {
        EXPECT_GE((*all.value)[index - 1].find("savedAt")->get<TMBPlistDate>()->secondsSince1970,
                  (*all.value)[index].find("savedAt")->get<TMBPlistDate>()->secondsSince1970);
    }
    EXPECT_EQ(store->calls[StoreCall::query], 2 + 3) << "both listings paged (4 and 8 copies, 3 a page)";
    EXPECT_EQ((*mine.value)[0].get<TMBPlistDictionary>()->size(), 5u) << "exactly the five keys";
}

TEST_F(BackupFixture, AListingThatMeetsAnotherDocumentFailsAsAWhole)
{
    ASSERT_EQ(save("a", documentA, snapshot1, 5).outcome(), "ok");
    ASSERT_EQ(save("b", documentB, "aaaaaaaa-1111-4222-8333-555555555555", 6).outcome(), "ok");
    // The extra record is fetched from the inner store, past the faults and call counts, and is a
    // genuine backup of document B. The service must therefore check the document of each match
    // itself and not rely on the query's filter. One foreign match fails the whole listing, so no
    // shortened list passes for a complete one.
    store->alterPage = [&](TMBCloudQueryPage& page) {
        auto other = store->inner().fetchRecord(TMBCloudDefaultZone, "tambrel-text-AAAAAAAA-1111-4222-8333-555555555555");
        page.matches.push_back({.record = other, .error = std::nullopt});
    };
    EXPECT_EQ(list(documentA).outcome(),
              "com.tambrel.cloud-backup 1: The cloud backup list contains an unexpected document identity.");
    // The page hook is removed first, so the next refusal comes from the emptied answer alone.
    store->alterPage = nullptr;
    store->emptyNext(StoreCall::query);
    EXPECT_EQ(list(documentA).outcome(),
              "com.tambrel.cloud-backup 1: The cloud backup list contains an unexpected document identity.");
    EXPECT_EQ(list("not-a-uuid").outcome(), "com.tambrel.cloud-backup 1: The requested document identity is not a UUID.");
}

TEST_F(BackupFixture, DownloadsOnlyVerifiedText)
{
    const auto saved = save("# Kept\n", documentA, snapshot1, 5);
    ASSERT_EQ(saved.outcome(), "ok");
    const std::string integrity = "com.tambrel.cloud-backup 3: The downloaded backup failed its text integrity check. "
                                  "The local document has not been changed.";
    // The asset names the stored file itself, which lets the test change the text on disk while
    // the record and its hash stay as saved.
    const auto asset = *store->inner().fetchRecord(TMBCloudDefaultZone, *saved.value->at("recordName").get<std::string>())
                            ->asset("content");
    const auto corrupt = [&](std::string_view bytes) {
        // The stream is a temporary and closes at the end of the statement, so the bytes are on
        // disk before the next download reads them.
        std::ofstream(asset.file, std::ios::binary | std::ios::trunc) << bytes;
    };
    corrupt("# Altered\n");
    EXPECT_EQ(download(*saved.value).outcome(), integrity);
    // Neither byte can occur in UTF-8. The caller gets the same integrity error as for text with
    // the wrong hash.
    corrupt(std::string("\xFF\xFE", 2));
    EXPECT_EQ(download(*saved.value).outcome(), integrity);
    // With the original bytes back the download succeeds, so each one checks the file afresh and
    // an earlier failure is not remembered.
    corrupt("# Kept\n");
    EXPECT_EQ(download(*saved.value).outcome(), "ok");

    struct Case {
        const char* name;
        std::string key;
        Plist::TMBPlistValue value;
    };
    // Each row replaces one key of good metadata. The record name must be the one that belongs to
    // the uuid, in upper case, while the hash must be in lower case. The number 5.0 is the same
    // moment as the saved date, but it is not a plist date.
    const Case refused[] = {
        {"record name of another copy", "recordName", "tambrel-text-BBBBBBBB-1111-4222-8333-444444444444"},
        {"lower-case record name", "recordName", "tambrel-text-aaaaaaaa-1111-4222-8333-444444444444"},
        {"upper-case hash", "hash", std::string(64, 'A')},
        {"date as a number", "savedAt", 5.0},
    };
    const int callsBefore = store->calls[StoreCall::fetchRecord];
    for (const auto& test : refused) {
        SCOPED_TRACE(test.name);
        auto metadata = *saved.value;
        metadata[test.key] = test.value;
        EXPECT_EQ(download(metadata).outcome(),
                  "com.tambrel.cloud-backup 1: Select a valid saved cloud backup before restoring it.");
    }
    EXPECT_EQ(store->calls[StoreCall::fetchRecord], callsBefore) << "refused without a store call";

    auto changed = *saved.value;
    // This date is well formed, so it passes the check on the input and the record is fetched. It
    // is one millisecond away from the stored date, which is enough to refuse the download.
    changed["savedAt"] = TMBPlistDate{5.001};
    EXPECT_EQ(download(changed).outcome(),
              "com.tambrel.cloud-backup 3: The selected cloud backup no longer matches its saved identity.");
}

TEST_F(BackupFixture, StagingFoldersArePrivateAndRemoved)
{
    // TMPDIR points to this empty folder while the test runs, so anything left behind by staging
    // can be told from the files of other programs.
    const auto temporary = folder.path / "tmp";
    std::filesystem::create_directory(temporary);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    {
        // The inner block ends the staging folder's life, so its destructor has removed it before
        // the check for emptiness.
        detail::StagingFolder staging("TambrelCloudBackup-");
        EXPECT_EQ(std::filesystem::status(staging.path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    ASSERT_EQ(save("text", documentA, snapshot1, 5).outcome(), "ok");
    // The 28 characters are the error domain, the code and the separator, which leaves the wording
    // out of the comparison. This save fails after a conflict and the one before succeeds, so the
    // check below covers the cleanup on both paths.
    EXPECT_EQ(save("other", documentA, snapshot1, 5).outcome().substr(0, 28), "com.tambrel.cloud-backup 3: ");
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "every staging folder is gone";
    ::unsetenv("TMPDIR");
}

} // namespace
} // namespace TMB::Loftra
