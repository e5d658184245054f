#pragma once
// The only code that drains the upload outbox: it queues a document's opted-in content (recovery
// copies of saves, saved versions, alternatives) under the verified account, sends the pending rows
// one at a time ("history", then "variants", then "recovery"), acknowledges or counts each answer in
// the store, and imports downloaded versions and alternatives into local history. There is no timer
// and no backoff: the outbox drains when a save is reported or the writer asks to retry. Each run
// captures the identity and generation it verified and stops when either moves on. Owned by the main
// thread; its calls into the document store run on the work queue, so a save never waits for them.

#include "TMBCore/cloud/TMBCloudAccount.h"
#include "TMBCore/cloud/TMBCloudBackup.h"
#include "TMBCore/cloud/TMBCloudHistory.h"
#include "TMBCore/history/TMBDocumentStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

inline constexpr std::string_view TMBCloudSyncErrorDomain = "TMBCloudSync";

class TMBCloudSyncCoordinator : public std::enable_shared_from_this<TMBCloudSyncCoordinator> {
public:
    using SyncCompletion = std::function<void(std::string message, std::optional<TMBError> error)>;
    using ImportCompletion = std::function<void(size_t count, std::optional<TMBError> error)>;

    static std::shared_ptr<TMBCloudSyncCoordinator> make(std::shared_ptr<TMBDocumentStore> store,
                                                         std::shared_ptr<TMBCloudAccount> account,
                                                         std::shared_ptr<TMBCloudItemClient> history,
                                                         std::shared_ptr<TMBCloudRecoveryClient> backup,
                                                         std::shared_ptr<TMBCloudDefaults> defaults,
                                                         TMBCloudQueues queues);

    // After a save (`savedData` the bytes written) or a retry (none). The completion runs once, on
    // the main thread, with one sentence for the writer and an error or none.
    void synchronizeDocumentUUID(std::string documentUUID, std::optional<std::string> savedData,
                                 SyncCompletion completion);
    // Downloads the document's "history" or "variants" items into local history.
    void importDocumentUUID(std::string documentUUID, std::string domain, ImportCompletion completion);
    // Seconds since 1970 of the last acknowledged upload of the document under the verified account.
    std::optional<double> lastConfirmedUploadForDocumentUUID(std::string_view documentUUID) const;
    bool busy() const { return busy_; }

private:
    struct Run {
        std::vector<TMBPendingCloudItem> entries;
        std::string accountID;
        std::uint64_t generation;
        SyncCompletion completion;
    };

    TMBCloudSyncCoordinator() = default;
    std::optional<std::string> confirmationKey(std::string_view documentUUID) const;
    void queueRecoveryData(const std::string& data, const std::string& documentUUID, const std::string& accountID);
    void startRun(std::string documentUUID, std::optional<std::string> savedData, SyncCompletion completion);
    void continueAfterRefresh(std::string documentUUID, std::optional<std::string> savedData,
                              std::optional<std::string> expected, bool wasVerified, std::uint64_t generation,
                              SyncCompletion completion);
    void drain(std::shared_ptr<Run> run, size_t index);
    void judge(std::shared_ptr<Run> run, size_t index, std::optional<TMBPlistValue> result,
               std::optional<TMBError> error);
    void finish(const SyncCompletion& completion, std::string_view message, std::optional<TMBError> error);
    void requireMainThread() const;

    std::shared_ptr<TMBDocumentStore> store_;
    std::shared_ptr<TMBCloudAccount> account_;
    std::shared_ptr<TMBCloudItemClient> history_;
    std::shared_ptr<TMBCloudRecoveryClient> backup_;
    std::shared_ptr<TMBCloudDefaults> defaults_;
    TMBCloudQueues queues_;
    bool busy_ = false;
};

} // namespace TMB::Loftra
