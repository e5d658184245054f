// The process's document store, installed by whoever opens it.

#include "TMBCore/workspace/TMBHistoryStore.h"

namespace TMB {

namespace {

TMBHistoryStore* sharedStore = nullptr;
QString& unavailableReason()
{
    static QString reason;
    return reason;
}

} // namespace

TMBHistoryStore* TMBSharedHistoryStore()
{
    return sharedStore;
}

void TMBSetSharedHistoryStore(TMBHistoryStore* store)
{
    sharedStore = store;
}

QString TMBHistoryUnavailableReason()
{
    return unavailableReason();
}

void TMBSetHistoryUnavailableReason(const QString& reason)
{
    unavailableReason() = reason;
}

} // namespace TMB
