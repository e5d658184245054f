// Freeing replaced presentations on the releasing thread: a last reference is freed there, and in the
// order handed over; a presentation someone else still holds stays whole.

#include "TMBCore/views/widgets/TMBPresentationRelease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace TMB {
namespace {

using namespace Loftra;

// Records which presentations were freed, on which thread, in which order.
struct FreeLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    std::shared_ptr<const TMBWritingPresentation> make(int name)
    {
        auto* made = new TMBWritingPresentation;
        made->frame.width = name;
        return std::shared_ptr<const TMBWritingPresentation>(made, [this, name](const TMBWritingPresentation* freed) {
            delete freed;
            std::lock_guard lock(mutex);
            order.push_back(name);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        });
    }

    // Whether `count` presentations were freed within a generous wait (the thread frees them at once).
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() >= count; });
    }
};

TEST(PresentationReleaseTest, LastReferencesAreFreedOffTheCallingThreadInOrder)
{
    FreeLog log;
    constexpr int handed = 50;
    for (int name = 0; name < handed; ++name) {
        TMBReleasePresentation(log.make(name));
    }
    ASSERT_TRUE(log.waitFor(handed));
    std::lock_guard lock(log.mutex);
    for (int name = 0; name < handed; ++name) {
        EXPECT_EQ(log.order[static_cast<std::size_t>(name)], name);
        EXPECT_NE(log.threads[static_cast<std::size_t>(name)], std::this_thread::get_id());
    }
}

TEST(PresentationReleaseTest, APresentationHeldElsewhereOnlyLosesTheReference)
{
    FreeLog log;
    std::shared_ptr<const TMBWritingPresentation> kept = log.make(7);
    std::shared_ptr<const TMBWritingPresentation> handed = kept;
    TMBReleasePresentation(std::move(handed));
    EXPECT_EQ(handed, nullptr);
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(kept->frame.width, 7);
    TMBReleasePresentation(nullptr); // nothing to free
    kept.reset();                    // the last holder frees it where it lets go
    ASSERT_TRUE(log.waitFor(1));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.threads.front(), std::this_thread::get_id());
}

} // namespace
} // namespace TMB
