#pragma once
// The MCP server's way onto the application's main thread: work is queued to the Qt event loop and
// the calling connection thread waits until it ran. Once the application quits (or the executor
// closes) no more work runs and every waiting caller is told so, so no connection thread waits on a
// loop that is gone.

#include "TMBCore/assistant/TMBMCPHost.h"

#include <memory>

namespace TMB {

class TMBQtMainThreadExecutor final : public Loftra::TMBMainThreadExecutor {
public:
    // Made on the main thread, after the application object.
    TMBQtMainThreadExecutor();
    ~TMBQtMainThreadExecutor() override;

    bool runAndWait(std::function<void()> work) override;
    void post(std::function<void()> work) override;
    bool isMainThread() const override;

    // From now on no work runs; callers waiting for work return false.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace TMB
