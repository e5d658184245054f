// The sync coordinator over the real document store and the backup folder: queueing before the
// account is verified, one item at a time in domain order, failures counted and retried on the
// next run (also after a restart), late answers of an old account ignored, and imports.

#include "CloudTestSupport.h"

namespace TMB::Loftra {
namespace {

using namespace testing;
using Plist::TMBPlistArray;
using Plist::TMBPlistDictionary;

constexpr std::string_view document = "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D";

// Each device has its own document store and defaults, but two devices may be given the same
// backup folder, which is how they share records and an account.
struct Device {
    std::shared_ptr<TMBDocumentStore> documents;
    std::shared_ptr<FaultyStore> store;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<TMBCloudAccount> account;
    std::shared_ptr<TMBCloudSyncCoordinator> sync;

    // The stores and defaults must exist before the body runs, because restart builds the account
    // and coordinator from them.
    Device(const std::filesystem::path& home, const std::filesystem::path& backup, const ManualQueues& manual)
        : documents(TMBDocumentStore::open(home)),
          store(std::make_shared<FaultyStore>(TMBBackupFolderStore::open(backup, testContainer)))
    {
        restart(manual);
    }
    // A new launch: new account and coordinator over the same stores and defaults.
    void restart(const ManualQueues& manual)
    {
        // The account comes first because the coordinator is built on it. The faulty store is
        // kept, so its status, hook and call counts carry over into the new launch.
        account = TMBCloudAccount::overStore(testContainer, store, defaults, manual.queues());
        sync = TMBCloudSyncCoordinator::make(
            documents, account,
            std::make_shared<TMBCloudHistory>(std::make_shared<TMBRecordHistoryTransport>(store), manual.queues()),
            std::make_shared<TMBCloudBackup>(store, manual.queues()), defaults, manual.queues());
    }
    void verify(const ManualQueues& manual)
    {
        // The error is dropped here; a failed refresh only shows in the checks that follow. The
        // account is settled once the queue has been drained.
        account->refresh([](std::optional<TMBError>) {});
        manual.drain();
    }
    std::vector<TMBPendingCloudItem> pending(std::string_view domain)
    {
        // Uses the last verified account, not the current one, so the queue can be read while a
        // new launch is still unverified. The id is dereferenced, so the device must have been
        // verified at least once.
        return documents->pendingCloudItems(*account->lastVerifiedAccountID(), document, domain);
    }
};

struct SyncFixture : ::testing::Test {
    ScratchFolder folder;
    ManualQueues manual;
    Device device{folder.path / "home", folder.path / "Backup", manual};

    // Bytes stand for a save that may queue a recovery copy; nullopt only runs what is already
    // queued. Without a device argument the fixture's own device is used. The initial "no answer"
    // remains if the callback never runs.
    std::pair<std::string, std::optional<TMBError>> synchronize(std::optional<std::string> bytes, Device* on = nullptr)
    {
        auto& target = on ? *on : device;
        std::pair<std::string, std::optional<TMBError>> result{"no answer", std::nullopt};
        target.sync->synchronizeDocumentUUID(std::string(document), std::move(bytes),
                                             [&](std::string message, std::optional<TMBError> error) {
                                                 result = {std::move(message), std::move(error)};
                                             });
        // The callback refers to the local result, so it must have run before the function
        // returns.
        manual.drain();
        return result;
    }
    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and
    // the calling test goes on.
    void consent(std::initializer_list<std::string_view> domains, Device* on = nullptr)
    {
        auto& target = on ? *on : device;
        for (const auto domain : domains)
            ASSERT_TRUE(target.account->setConsent(true, document, domain));
    }
};

TEST_F(SyncFixture, ASaveQueuesItsRecoveryCopyBeforeTheAccountAnswers)
{
    device.verify(manual);
    consent({"recovery"});
    device.restart(manual); // a new launch: the account is not verified yet
    // The status is overridden before the first synchronize, so the relaunched account cannot be
    // verified during it. The queue must then rely on the account id remembered from the earlier
    // launch.
    device.store->status = TMBCloudAccountStatus::temporarilyUnavailable;
    const auto [message, error] = synchronize("# Draft\n");
    EXPECT_EQ(message, "Cloud uploads paused.");
    ASSERT_EQ(device.pending("recovery").size(), 1u) << "queued under the last verified account";

    EXPECT_EQ(synchronize("# Draft\n").first, "Cloud uploads paused.");
    EXPECT_EQ(device.pending("recovery").size(), 1u) << "the same bytes are queued once";
    // Other bytes make a second row and do not replace the first, so both drafts wait for upload.
    synchronize("# Draft 2\n");
    EXPECT_EQ(device.pending("recovery").size(), 2u);

    device.store->status.reset();
    // No verify call comes before this, so the run itself has to check the account again once the
    // store's real status is back. With nullopt nothing new is queued, and the two waiting drafts
    // are what gets confirmed.
    EXPECT_EQ(synchronize(std::nullopt).first, "All selected uploads were confirmed. Your file is unchanged.");
    EXPECT_TRUE(device.pending("recovery").empty());
    EXPECT_TRUE(device.sync->lastConfirmedUploadForDocumentUUID(document));
}

TEST_F(SyncFixture, WithoutConsentNothingIsPending)
{
    // No option was consented to, so the given bytes are not queued and the run ends with nothing
    // to do, which is a different answer from a pause.
    EXPECT_EQ(synchronize("# Draft\n").first, "No pending uploads for the enabled cloud options.");
}

TEST_F(SyncFixture, ASaveWhileAnUploadIsInFlightOnlyQueues)
{
    device.verify(manual);
    consent({"recovery"});
    std::string second = "no answer";
    bool saved = false;
    // Work runs inline, so this hook is called from inside the first upload, before the store
    // writes the record. The flag is set before the nested call so that later uploads do not
    // trigger another save.
    device.store->beforeCall = [&](StoreCall call, int) {
        if (call != StoreCall::saveRecords || saved)
            return;
        saved = true; // the writer saves again while the first copy is uploading
        device.sync->synchronizeDocumentUUID(std::string(document), std::string("two"),
                                             [&](std::string message, std::optional<TMBError>) { second = message; });
    };
    // One drain delivers both answers, since it goes on until the main queue is empty. "one" is
    // confirmed and leaves the queue, and "two" is the single row left.
    const auto first = synchronize("one");
    EXPECT_EQ(first.first, "All selected uploads were confirmed. Your file is unchanged.");
    EXPECT_EQ(second, "A cloud operation is running. Any opted-in recovery copy was queued locally for the next retry.");
    EXPECT_EQ(device.pending("recovery").size(), 1u) << "the second copy waits for the next run";
}

TEST_F(SyncFixture, DrainsInDomainOrderAndStopsAtTheFirstFailure)
{
    device.verify(manual);
    consent({"history", "recovery"});
    // Two saved versions give two history rows; the bytes passed to synchronize below add one
    // recovery row. The upload order is First, Second, then the recovery copy.
    device.documents->recordSavedData("# One\n", document, {}, "First");
    device.documents->recordSavedData("# Two\n", document, {}, "Second");
    std::vector<std::string> sentNames;
    device.store->beforeCall = [&](StoreCall call, int count) {
        // The count includes the current call, so the first version goes through and the second
        // one fails.
        if (call == StoreCall::saveRecords && count == 2)
            throw TMBCloudStoreFailure(TMBCloudStoreError::networkFailure, "The server went away.");
    };
    const auto [message, error] = synchronize("# Two\n");
    EXPECT_EQ(message, "Upload failed; the saved retry identity remains in the local queue.");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "The server went away.");
    const auto history = device.pending("history");
    ASSERT_EQ(history.size(), 1u) << "the first version was confirmed";
    // The failed row keeps its place in the queue and records the attempt with its error text.
    EXPECT_EQ(history[0].attemptCount, 1);
    EXPECT_EQ(history[0].lastError, "The server went away.");
    const auto recovery = device.pending("recovery");
    ASSERT_EQ(recovery.size(), 1u);
    EXPECT_EQ(recovery[0].attemptCount, 0) << "later rows are not attempted";

    device.store->beforeCall = nullptr;
    // The account and coordinator are new, so the retry can only work from what the document store
    // and defaults have kept.
    device.restart(manual);
    EXPECT_EQ(synchronize(std::nullopt).first, "All selected uploads were confirmed. Your file is unchanged.")
        << "a new launch retries what stayed queued";
    EXPECT_TRUE(device.pending("history").empty());
    EXPECT_TRUE(device.pending("recovery").empty());
}

TEST_F(SyncFixture, AnAnswerAfterTheAccountChangedIsIgnored)
{
    device.verify(manual);
    consent({"recovery"});
    device.store->beforeCall = [&](StoreCall call, int) {
        // The hook does not throw, so the upload still reaches the backup folder after the
        // observers have fired. Only the answer is ignored, and the row stays queued although its
        // record was written.
        if (call == StoreCall::saveRecords)
            device.store->fireAccountChange(); // the account changes while the upload is in flight
    };
    const auto [message, error] = synchronize("# Draft\n");
    EXPECT_EQ(message, "Uploads paused after the account changed.");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "An old account's response was ignored.");
    device.store->beforeCall = nullptr;
    // Verifying again supplies the account id that the next line dereferences. The folder is the
    // same, so the row is found under the same id as before.
    device.verify(manual);
    const auto rows = device.documents->pendingCloudItems(*device.account->accountID(), document, "recovery");
    ASSERT_EQ(rows.size(), 1u) << "neither acknowledged";
    EXPECT_EQ(rows[0].attemptCount, 0) << "nor counted as failed";
}

TEST_F(SyncFixture, WithdrawnConsentPausesBeforeTheNextRow)
{
    device.verify(manual);
    consent({"history"});
    device.documents->recordSavedData("# One\n", document, {}, "First");
    device.documents->recordSavedData("# Two\n", document, {}, "Second");
    device.store->beforeCall = [&](StoreCall call, int count) {
        // Consent is withdrawn during the first upload, which still completes in the store. Its
        // answer is not acknowledged and the second row is not sent, so both rows are still
        // pending at the end.
        if (call == StoreCall::saveRecords && count == 1)
            device.account->setConsent(false, document, "history");
    };
    EXPECT_EQ(synchronize(std::nullopt).first, "Cloud consent changed. The response was not acknowledged locally.");
    EXPECT_EQ(device.pending("history").size(), 2u);
}

TEST_F(SyncFixture, TwoDevicesImportEachOthersVersions)
{
    device.verify(manual);
    consent({"history"});
    device.documents->recordSavedData("# Desk\n", document, {}, "From the desk");
    ASSERT_EQ(synchronize(std::nullopt).first, "All selected uploads were confirmed. Your file is unchanged.");

    // The laptop starts with an empty document store of its own, so a version can reach it only
    // through the shared backup folder.
    Device laptop(folder.path / "laptop", folder.path / "Backup", manual);
    laptop.verify(manual);
    EXPECT_EQ(laptop.account->accountID(), device.account->accountID()) << "one folder, one account";
    // The count starts at 99, which no import here returns, so an expected 0 or 1 must come from a
    // callback.
    std::pair<size_t, std::optional<TMBError>> imported{99, std::nullopt};
    const auto importInto = [&](Device& target, std::string domain) {
        target.sync->importDocumentUUID(std::string(document), std::move(domain),
                                        [&](size_t count, std::optional<TMBError> error) {
                                            imported = {count, std::move(error)};
                                        });
        manual.drain();
    };
    // The laptop has not consented yet, so the import is refused before any content is downloaded.
    // Consent given on the first device does not carry over, because each device has its own
    // defaults.
    importInto(laptop, "history");
    ASSERT_TRUE(imported.second);
    EXPECT_EQ(imported.second->message(), "Enable this document's cloud option before downloading its content.");
    consent({"history", "variants"}, &laptop);
    importInto(laptop, "history");
    EXPECT_EQ(imported.first, 1u);
    EXPECT_FALSE(imported.second);
    EXPECT_EQ(laptop.documents->savedVersionSummariesForDocumentUUID(document).at(0).name, "From the desk");
    importInto(laptop, "variants");
    EXPECT_EQ(imported.first, 0u) << "an empty list imports nothing and succeeds";
    EXPECT_FALSE(imported.second);
    // Recovery is not a domain that can be imported. The message names the choice of domain and
    // not the missing consent, although recovery was not enabled on the laptop either.
    importInto(laptop, "recovery");
    ASSERT_TRUE(imported.second);
    EXPECT_EQ(imported.second->message(), "Choose history or alternatives after the current operation finishes.");

    laptop.documents->recordSavedData("# Laptop\n", document, {}, "From the laptop");
    ASSERT_EQ(synchronize(std::nullopt, &laptop).first, "All selected uploads were confirmed. Your file is unchanged.");
    // The count covers each version found in the cloud, including the one this device uploaded
    // itself: "From the desk" and "From the laptop" make 2.
    importInto(device, "history");
    EXPECT_EQ(imported.first, 2u) << "both see both histories";
}

} // namespace
} // namespace TMB::Loftra
