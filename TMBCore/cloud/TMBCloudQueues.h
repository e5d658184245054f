#pragma once
// Where cloud work runs and where its answers arrive. The services do their storage work on the
// work queue and deliver every completion on the main queue, also for calls refused at once; the
// application passes a thread pool and its event loop, the tests queues they drain themselves.

#include "TMBCore/history/TMBHistoryError.h"

#include <functional>
#include <optional>

namespace TMB::Loftra {

struct TMBCloudQueues {
    std::function<void(std::function<void()>)> work;
    std::function<void(std::function<void()>)> main;
    std::function<bool()> isMainThread;
};

// A completion: a value or an error, exactly one present.
template <typename T>
using TMBCloudCompletion = std::function<void(std::optional<T>, std::optional<TMBError>)>;

} // namespace TMB::Loftra
