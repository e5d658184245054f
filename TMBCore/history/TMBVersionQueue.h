#pragma once
// Saved versions on their way into the document store. Recording waits for the database, which
// another program may hold for seconds; a writer's save must not wait with it. Each version is
// first written durably into a folder of its own beside the database (one file per version, named
// so that the names sort in the order of queueing); a thread of the queue then records them one
// after another, retrying while the database is busy or failing, and removes each file once its
// version is in the store. Versions still queued when the program stopped, or was killed, are
// recorded after the next start.

#include "TMBCore/history/TMBDocumentStore.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace TMB::Loftra {

// The folder of queued versions inside the store's directory.
inline constexpr std::string_view TMBQueuedVersionsFolderName = "QueuedVersions";

class TMBVersionQueue {
public:
    // Told, on the queue's thread, of a version the store refused for good (an invalid identity
    // or text); its queued file is removed. A busy or failing database is no refusal: the version
    // stays queued and is tried again.
    using RefusalObserver = std::function<void(const std::string& documentUUID, const TMBError& error)>;

    // Starts recording into the store whatever the store's queue folder holds.
    TMBVersionQueue(std::shared_ptr<TMBDocumentStore> store, RefusalObserver refused = {});
    // Stops once the version being recorded is in; the rest stays queued for the next start.
    ~TMBVersionQueue();
    TMBVersionQueue(const TMBVersionQueue&) = delete;
    TMBVersionQueue& operator=(const TMBVersionQueue&) = delete;

    // Queues the bytes as a version of the document (unnamed when the name is empty), to bind to
    // the file when it is recorded; the call returns once the version is on disk. Throws a POSIX
    // error when the queue folder refuses it.
    void enqueue(std::string_view bytes, std::string_view documentUUID, const std::filesystem::path& file,
                 std::string_view versionName);
    // Waits until nothing is queued any more, at most `limit`; answers whether that happened.
    bool waitUntilEmpty(std::chrono::milliseconds limit);

private:
    void run();

    std::shared_ptr<TMBDocumentStore> store_;
    RefusalObserver refused_;
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool recording_ = false;
    std::uint64_t lastSequence_ = 0;
    std::thread worker_;
};

} // namespace TMB::Loftra
