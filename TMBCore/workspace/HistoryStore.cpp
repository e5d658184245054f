// The process's document store, installed by whoever opens it.

#include "TMBCore/workspace/TMBHistoryStore.h"

namespace TMB {

namespace {

TMBHistoryStore* sharedStore = nullptr;

} // namespace

TMBHistoryStore* TMBSharedHistoryStore()
{
    return sharedStore;
}

void TMBSetSharedHistoryStore(TMBHistoryStore* store)
{
    sharedStore = store;
}

} // namespace TMB
