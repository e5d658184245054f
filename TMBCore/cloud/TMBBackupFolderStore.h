#pragma once
// The embedded cloud: records in an SQLite database and assets as files inside a folder the writer
// picks (an external disk or a synced folder works the same). The account's record name is a
// random identity written once into the folder, so the same folder seen from another computer is
// the same account; two stores over one folder (two devices) share it through SQLite's locks.

#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <filesystem>
#include <memory>

namespace TMB::Loftra {

class TMBBackupFolderStore final : public TMBCloudRecordStore {
public:
    // Opens the records of `container` in `folder` (absolute), creating the folder (0700) and its
    // database when missing. Throws TMBError when the folder cannot be used.
    static std::shared_ptr<TMBBackupFolderStore> open(const std::filesystem::path& folder, std::string_view container);
    // $XDG_DATA_HOME/Tambrel/Backup (or ~/.local/share/Tambrel/Backup); nothing without a home.
    static std::optional<std::filesystem::path> defaultFolder();

    ~TMBBackupFolderStore() override;
    const std::filesystem::path& folder() const;
    // Tells the observers that the account changed (another folder was chosen).
    void announceAccountChange();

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

    struct State;

private:
    explicit TMBBackupFolderStore(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace TMB::Loftra
