// Queued invocation on the application object, with a completion that always wakes the waiting
// thread: when the work ran, when the application dropped the queued call unrun, or when the
// executor closed.

#include "TMBCore/workspace/TMBQtMainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace TMB {

struct TMBQtMainThreadExecutor::State {
    std::mutex mutex;
    std::condition_variable finished;
    bool closed = false;
    QPointer<QCoreApplication> application;
};

namespace {

using State = TMBQtMainThreadExecutor::State;

struct Outcome {
    bool ran = false;
    bool over = false;
};

// Belongs to one queued call; its destruction (after the call ran, or when the application dropped
// the call unrun) tells the waiting thread that the call is over.
struct Completion {
    Completion(std::shared_ptr<State> owner, std::shared_ptr<Outcome> result)
        : state(std::move(owner)), outcome(std::move(result))
    {
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion()
    {
        {
            const std::lock_guard lock(state->mutex);
            outcome->over = true;
        }
        state->finished.notify_all();
    }

    std::shared_ptr<State> state;
    std::shared_ptr<Outcome> outcome;
};

bool isClosed(State& state)
{
    const std::lock_guard lock(state.mutex);
    return state.closed;
}

} // namespace

TMBQtMainThreadExecutor::TMBQtMainThreadExecutor() : state_(std::make_shared<State>())
{
    state_->application = QCoreApplication::instance();
    if (state_->application) {
        QObject::connect(state_->application, &QCoreApplication::aboutToQuit, state_->application,
                         [weak = std::weak_ptr<State>(state_)] {
                             if (const std::shared_ptr<State> state = weak.lock()) {
                                 {
                                     const std::lock_guard lock(state->mutex);
                                     state->closed = true;
                                 }
                                 state->finished.notify_all();
                             }
                         });
    }
}

TMBQtMainThreadExecutor::~TMBQtMainThreadExecutor()
{
    close();
}

void TMBQtMainThreadExecutor::close()
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->finished.notify_all();
}

bool TMBQtMainThreadExecutor::isMainThread() const
{
    const QPointer<QCoreApplication> application = state_->application;
    return application && QThread::currentThread() == application->thread();
}

bool TMBQtMainThreadExecutor::runAndWait(std::function<void()> work)
{
    // Waiting on the main thread for the main thread would never end.
    if (isMainThread())
        return false;
    const QPointer<QCoreApplication> application = state_->application;
    if (!application || isClosed(*state_))
        return false;
    auto outcome = std::make_shared<Outcome>();
    auto completion = std::make_shared<Completion>(state_, outcome);
    const bool queued = QMetaObject::invokeMethod(
        application.data(),
        [completion = std::move(completion), work = std::move(work)] {
            if (isClosed(*completion->state))
                return;
            work();
            const std::lock_guard lock(completion->state->mutex);
            completion->outcome->ran = true;
        },
        Qt::QueuedConnection);
    if (!queued)
        return false;
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return outcome->over || state_->closed; });
    return outcome->ran;
}

void TMBQtMainThreadExecutor::post(std::function<void()> work)
{
    const QPointer<QCoreApplication> application = state_->application;
    if (!application || isClosed(*state_))
        return;
    QMetaObject::invokeMethod(
        application.data(),
        [state = state_, work = std::move(work)] {
            if (!isClosed(*state))
                work();
        },
        Qt::QueuedConnection);
}

} // namespace TMB
