#pragma once
// A queue of work run one item at a time, in the order given, on a thread of its own. The thread
// holds only the queue's shared state, never its owner, so the owner may drop the queue while an item
// runs: the running item finishes, the items still waiting are dropped, and the thread ends by itself
// (dropping the queue never waits for a slow item, such as a Git read).

#include <functional>
#include <memory>

namespace TMB::Loftra {

class TMBSerialQueue {
public:
    TMBSerialQueue();
    ~TMBSerialQueue();
    TMBSerialQueue(const TMBSerialQueue&) = delete;
    TMBSerialQueue& operator=(const TMBSerialQueue&) = delete;

    void async(std::function<void()> work);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace TMB::Loftra
