#pragma once
// Text backups: one immutable record per saved snapshot ("TambrelTextBackup" in the default zone,
// named "tambrel-text-" and the snapshot identity), holding the exact saved bytes as the asset
// "snapshot.md" with the snapshot's and the document's identity, the save time in whole
// milliseconds and the SHA-256 of the bytes. Saving is idempotent (the same snapshot again
// succeeds, other bytes under a used identity are refused and nothing is overwritten); listings
// come newest first without transferring a text; a download is checked (identity, hash, strict
// UTF-8) before its bytes are handed on. Stateless besides its store; every answer arrives on
// the main queue.

#include "TMBCore/cloud/TMBCloudQueues.h"
#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <memory>
#include <string>

namespace TMB::Loftra {

inline constexpr std::string_view TMBCloudBackupErrorDomain = "com.tambrel.cloud-backup";

enum class TMBCloudBackupError : long { invalidInput = 1, unavailable = 2, mismatch = 3 };

// What the sync coordinator needs of the recovery-copy service.
class TMBCloudRecoveryClient {
public:
    virtual ~TMBCloudRecoveryClient() = default;
    // The saved copy's metadata ("uuid", "documentUUID", "savedAt" as a date, "hash", "recordName").
    virtual void backupSavedData(std::string bytes, std::string documentUUID, std::string snapshotUUID, double savedAt,
                                 TMBCloudCompletion<Plist::TMBPlistDictionary> completion) = 0;
};

class TMBCloudBackup final : public TMBCloudRecoveryClient {
public:
    TMBCloudBackup(std::shared_ptr<TMBCloudRecordStore> store, TMBCloudQueues queues);

    void backupSavedData(std::string bytes, std::string documentUUID, std::string snapshotUUID, double savedAt,
                         TMBCloudCompletion<Plist::TMBPlistDictionary> completion) override;
    // Newest first.
    void savedBackupsForDocumentUUID(std::string documentUUID, TMBCloudCompletion<Plist::TMBPlistArray> completion);
    void allSavedBackups(TMBCloudCompletion<Plist::TMBPlistArray> completion);
    // The verified bytes of a copy listed by this service.
    void dataForBackup(Plist::TMBPlistDictionary backup, TMBCloudCompletion<std::string> completion);

    // Rows asked for per page of a listing; the store's own when 0.
    void setPageSize(size_t pageSize) { pageSize_ = pageSize; }

private:
    std::shared_ptr<TMBCloudRecordStore> store_;
    TMBCloudQueues queues_;
    size_t pageSize_ = 0;
};

} // namespace TMB::Loftra
