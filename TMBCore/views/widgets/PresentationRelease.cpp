// The releasing thread of the writing page's replaced presentations: a queue of last references, freed
// in the order they were handed over. The thread starts with the first presentation handed to it and is
// joined when the program ends, after freeing what is still queued. Where no thread can start (the
// process is short of memory or threads), the presentation is freed where it was handed over.

#include "TMBCore/views/widgets/TMBPresentationRelease.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace TMB {

namespace {

using Presentation = std::shared_ptr<const Loftra::TMBWritingPresentation>;

class ReleasingThread {
public:
    ReleasingThread() : thread_([this] { run(); }) {}

    ~ReleasingThread()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    ReleasingThread(const ReleasingThread&) = delete;
    ReleasingThread& operator=(const ReleasingThread&) = delete;

    void hand(Presentation presentation)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(presentation));
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return; // stopping, and everything handed over is freed
            }
            Presentation freed = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            freed.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Presentation> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once the members it reads are made
};

// The releasing thread, started on first use; none while it cannot start.
ReleasingThread* releasingThread()
{
    static std::unique_ptr<ReleasingThread> releasing;
    if (!releasing) {
        try {
            releasing = std::make_unique<ReleasingThread>();
        } catch (const std::exception&) {
            return nullptr; // tried again with the next presentation
        }
    }
    return releasing.get();
}

} // namespace

void TMBReleasePresentation(Presentation&& presentation)
{
    Presentation held = std::move(presentation);
    if (!held || held.use_count() > 1) {
        return; // someone else still holds it: only this reference goes
    }
    if (ReleasingThread* releasing = releasingThread()) {
        releasing->hand(std::move(held));
    }
}

} // namespace TMB
