// The switch between back ends: every call goes to the store installed when it starts.

#include "TMBCore/cloud/TMBCloudStoreSwitch.h"

namespace TMB::Loftra {

// Forwards record store calls to a replaceable back end and tells observers when it is replaced.
// Each forwarded call takes its own shared pointer under the mutex and runs the back end after the
// lock is released, so a slow call does not block install, and a replaced store lives until its
// running calls return. Install likewise copies the observers under the lock and calls them
// outside it, on the installing thread, so an observer may use the switch and already sees the new
// store. An observer removed after that copy still gets this round's call.
void TMBCloudStoreSwitch::install(std::shared_ptr<TMBCloudRecordStore> store)
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer();
}

std::shared_ptr<TMBCloudRecordStore> TMBCloudStoreSwitch::current() const
{
    std::lock_guard lock(mutex_);
    return store_;
}

std::shared_ptr<TMBCloudRecordStore> TMBCloudStoreSwitch::required() const
{
    // The store and zone operations need a back end, so an empty switch becomes a notAuthenticated
    // failure here instead of a null call in each forwarder.
    auto store = current();
    if (!store)
        throw TMBCloudStoreFailure(TMBCloudStoreError::notAuthenticated,
                                   "Choose a backup folder or a WebDAV server in Settings.");
    return store;
}

TMBCloudAccountStatus TMBCloudStoreSwitch::accountStatus()
{
    const auto store = current();
    // Having no back end is an ordinary answer here, so status can be asked before a store is
    // installed without catching an error.
    return store ? store->accountStatus() : TMBCloudAccountStatus::noAccount;
}

std::optional<std::string> TMBCloudStoreSwitch::currentUserRecordName()
{
    return required()->currentUserRecordName();
}

std::uint64_t TMBCloudStoreSwitch::addAccountObserver(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    // The token is taken under the same lock as the insertion, so two threads adding observers
    // cannot receive the same one.
    const auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void TMBCloudStoreSwitch::removeAccountObserver(std::uint64_t token)
{
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

bool TMBCloudStoreSwitch::fetchZone(std::string_view zone)
{
    return required()->fetchZone(zone);
}

bool TMBCloudStoreSwitch::createZone(std::string_view zone)
{
    return required()->createZone(zone);
}

std::optional<TMBCloudRecord> TMBCloudStoreSwitch::fetchRecord(std::string_view zone, std::string_view name)
{
    return required()->fetchRecord(zone, name);
}

std::vector<TMBCloudRecord> TMBCloudStoreSwitch::saveRecords(std::string_view zone,
                                                             const std::vector<TMBCloudRecord>& records, bool atomic)
{
    return required()->saveRecords(zone, records, atomic);
}

TMBCloudQueryPage TMBCloudStoreSwitch::query(const TMBCloudQuery& query, const std::optional<std::string>& cursor)
{
    return required()->query(query, cursor);
}

} // namespace TMB::Loftra
