// The serial queue's thread: it waits for work, runs it outside the lock, and ends once the queue
// was dropped. It is detached, so a dropped queue's running item never blocks the thread that
// dropped it.

#include "TMBCore/history/TMBSerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace TMB::Loftra {

struct TMBSerialQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting;
    bool dropped = false;
};

namespace {

void runQueue(const std::shared_ptr<TMBSerialQueue::State>& state)
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->dropped || !state->waiting.empty(); });
            if (state->dropped)
                return;
            work = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
        work();
    }
}

} // namespace

TMBSerialQueue::TMBSerialQueue() : state_(std::make_shared<State>())
{
    std::thread([state = state_] { runQueue(state); }).detach();
}

TMBSerialQueue::~TMBSerialQueue()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(state_->mutex);
        state_->dropped = true;
        dropped.swap(state_->waiting);
    }
    state_->changed.notify_all();
}

void TMBSerialQueue::async(std::function<void()> work)
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(std::move(work));
    }
    state_->changed.notify_one();
}

} // namespace TMB::Loftra
