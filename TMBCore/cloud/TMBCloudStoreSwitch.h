#pragma once
// The record store the application's services hold: it forwards to the back end the writer chose
// (a backup folder or a WebDAV server) and announces an account change whenever that choice
// changes, so that the account forgets its identity and late answers of the old back end are dropped.

#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <memory>
#include <map>
#include <mutex>

namespace TMB::Loftra {

class TMBCloudStoreSwitch final : public TMBCloudRecordStore {
public:
    // Uses `store` from now on (none: no back end is configured) and announces the change.
    void install(std::shared_ptr<TMBCloudRecordStore> store);
    std::shared_ptr<TMBCloudRecordStore> current() const;

    TMBCloudAccountStatus accountStatus() override;
    std::optional<std::string> currentUserRecordName() override;
    std::uint64_t addAccountObserver(std::function<void()> observer) override;
    void removeAccountObserver(std::uint64_t token) override;
    bool fetchZone(std::string_view zone) override;
    bool createZone(std::string_view zone) override;
    std::optional<TMBCloudRecord> fetchRecord(std::string_view zone, std::string_view name) override;
    std::vector<TMBCloudRecord> saveRecords(std::string_view zone, const std::vector<TMBCloudRecord>& records,
                                            bool atomic) override;
    TMBCloudQueryPage query(const TMBCloudQuery& query, const std::optional<std::string>& cursor) override;

private:
    std::shared_ptr<TMBCloudRecordStore> required() const;

    mutable std::mutex mutex_;
    std::shared_ptr<TMBCloudRecordStore> store_;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextToken_ = 1;
};

} // namespace TMB::Loftra
