/*
 * Lets tests drive the assistant server without the real application. FakeHost hands the server
 * pointers to FakeDocuments that the test owns, and these change their text through
 * applyMarkdownData, undo and redo, keeping steps and notices for the test to inspect. Work for
 * the main thread goes through the queue of ExecutorThread, and the calling thread can wait for
 * it. SocketClient exchanges newline-ended JSON with a listening socket, and the message builders
 * make the JSON-RPC envelopes. The documents have no lock, so while a server may use them they
 * should be touched on the executor thread.
 */
#pragma once
// Fakes of the application around the MCP endpoint: a main thread of its own, open documents held as
// plain text with an undo stack, a host that lists them, a private temporary home, and a raw socket
// client that speaks one JSON line at a time.

#include "TMBCore/assistant/TMBAssistant.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TMB::Testing {

using namespace TMB::Loftra;
using nlohmann::json;

// A private folder under /tmp, removed with everything in it.
class TemporaryFolder {
public:
    // mkdtemp replaces the six X characters inside `pattern` itself, which is why it gets a
    // writable buffer, and makes the folder with access for its owner alone.
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tmb-assistant-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The application's main thread: one thread that runs posted work in order.
class ExecutorThread : public TMBMainThreadExecutor {
public:
    ExecutorThread() : thread_([this] { loop(); }) {}
    // Work queued before the stop still runs, because the loop returns only once the queue is
    // empty, and join() waits for that. Must not be called on the executor's own thread, which
    // can't join itself.
    ~ExecutorThread() override
    {
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Blocks until the work has run, and rethrows in the caller what it threw. Returns false
    // without running it once the executor is stopping. A call from the executor's own thread
    // would wait for ever, since that thread is the one that must run the task.
    bool runAndWait(std::function<void()> work) override
    {
        std::packaged_task<void()> task(std::move(work));
        std::future<void> done = task.get_future();
        {
            std::lock_guard guard(lock_);
            if (stopped_)
                return false;
            // The queued function refers to a task on this stack frame; the caller stays in
            // done.get() below until the task has given its result.
            queue_.push_back([&task] { task(); });
        }
        wake_.notify_all();
        done.get();
        return true;
    }
    // Doesn't wait, and drops the work without notice after the stop. An exception that leaves
    // posted work ends the process, as nothing in the loop catches it.
    void post(std::function<void()> work) override
    {
        {
            std::lock_guard guard(lock_);
            if (stopped_)
                return;
            queue_.push_back(std::move(work));
        }
        wake_.notify_all();
    }
    bool isMainThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
    // Runs `work` on the main thread and hands back its result.
    template <typename Work>
    auto run(Work&& work)
    {
        // The optional lets the result type do without a default constructor. It is read without a
        // check, so the executor must still be running; work that returns void goes through
        // runVoid.
        std::optional<decltype(work())> result;
        runAndWait([&] { result.emplace(work()); });
        return std::move(*result);
    }
    void runVoid(const std::function<void()>& work) { runAndWait(work); }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return stopped_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs with the lock released, so the work itself can post more.
            work();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    // Must stay the last member: the thread starts in the constructor and uses the lock, the queue
    // and the flag at once, so they have to be initialized before it.
    std::thread thread_;
};

// An open writing document as plain text with its own undo stack.
class FakeDocument : public TMBMCPDocument {
public:
    explicit FakeDocument(std::string text, std::string uuid = "0F6E2B0C-3A4B-4C5D-8E9F-00112233AABB")
        : text_(std::move(text)), uuid_(std::move(uuid))
    {
    }

    // One applied edit as whole texts, so undo and redo just put a text back. The companion runs
    // after either of them.
    struct UndoStep {
        std::string before;
        std::string after;
        std::string actionName;
        std::function<void()> companion;
    };

    std::string text_;
    std::optional<std::string> uuid_;
    std::string name_ = "Draft.md";
    bool edited_ = false;
    bool hasFile_ = true;
    std::optional<std::string> reconcileFailure_;
    std::optional<std::string> saveFailure_;
    std::optional<std::string> savedText_;
    std::vector<UndoStep> undoSteps_;
    std::vector<UndoStep> redoSteps_;
    int proposalNotices_ = 0;
    int scheduledReconciles_ = 0;
    TMBProposalReview review_{*this};

    std::optional<std::string> documentUUID() const override { return uuid_; }
    std::string displayName() const override { return name_; }
    bool isEdited() const override { return edited_; }
    bool hasFileLocation() const override { return hasFile_; }
    void reconcileExternalChange() override
    {
        if (reconcileFailure_)
            throw std::invalid_argument(*reconcileFailure_);
    }
    void save() override
    {
        if (saveFailure_)
            throw std::invalid_argument(*saveFailure_);
        savedText_ = text_;
        edited_ = false;
    }
    TMBProposalReview& review() override { return review_; }
    std::string currentMarkdownData() override { return text_; }
    std::string sessionMarkdownData() const override { return text_; }
    // Takes the range in UTF-16 units though text_ is UTF-8, so it converts, replaces and converts
    // back. Both checks come before any change, so a refused edit leaves the text, the undo steps
    // and the edited flag as they were. The companion is stored here, not called.
    void applyMarkdownData(std::string_view replacement, TMBHunkRange range, std::string_view expected,
                           const std::string& actionName, std::function<void()> companion) override
    {
        if (expected != text_)
            throw std::invalid_argument("The document changed since the edit was prepared.");
        std::u16string units = TMBFromUTF8(text_);
        // The length is compared with what is left after the start, because adding the two could
        // overflow and let a bad range through.
        if (range.location > units.size() || range.length > units.size() - range.location) {
            throw std::invalid_argument("The edit range lies outside the document.");
        }
        units.replace(range.location, range.length, TMBFromUTF8(replacement));
        const std::string before = text_;
        text_ = TMBToUTF8(units);
        edited_ = true;
        undoSteps_.push_back({before, text_, actionName, std::move(companion)});
        redoSteps_.clear();
    }
    void proposalsDidChange() override { ++proposalNotices_; }
    void scheduleReconcile() override { ++scheduledReconciles_; }
    void cancelScheduledReconcile() override {}

    // The writer types: the text changes outside any proposal.
    void type(std::string text) { text_ = std::move(text); }
    // Needs at least one step. The text is put back before the companion runs, so the companion
    // sees the restored state; edited_ isn't touched.
    void undo()
    {
        UndoStep step = std::move(undoSteps_.back());
        undoSteps_.pop_back();
        text_ = step.before;
        if (step.companion)
            step.companion();
        redoSteps_.push_back(std::move(step));
    }
    void redo()
    {
        UndoStep step = std::move(redoSteps_.back());
        redoSteps_.pop_back();
        text_ = step.after;
        if (step.companion)
            step.companion();
        undoSteps_.push_back(std::move(step));
    }
};

class FakeHost : public TMBMCPHost {
public:
    TMBAssistantAccess access_ = TMBAssistantAccess::directEdits;
    // Not owned: a test must keep the documents alive, or take them out, while the server may
    // still ask for them.
    std::vector<FakeDocument*> documents_;
    int clientNotices_ = 0;
    int proposalNotices_ = 0;

    TMBAssistantAccess access() const override { return access_; }
    std::vector<TMBMCPDocument*> openDocuments() override { return {documents_.begin(), documents_.end()}; }
    void clientsDidChange() override { ++clientNotices_; }
    void proposalsDidChange() override { ++proposalNotices_; }
};

// A raw connection to the endpoint's socket.
class SocketClient {
public:
    explicit SocketClient(const std::filesystem::path& socketPath)
    {
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, and the address was zeroed, so the
        // path keeps its terminating zero; a longer path is cut.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketClient()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    bool connected() const { return connected_; }
    int descriptor() const { return descriptor_; }
    bool sendRaw(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error instead of a SIGPIPE that would end the test
            // program.
            const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    bool send(const json& message) { return sendRaw(message.dump() + "\n"); }
    // The next line, or nothing when the connection closed or nothing came within the wait.
    std::optional<std::string> readLine(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Bytes already received come first, so one read that brought two lines serves two
            // calls, and a partial line stays for the next call.
            const std::size_t lineFeed = buffer_.find('\n');
            if (lineFeed != std::string::npos) {
                std::string line = buffer_.substr(0, lineFeed);
                buffer_.erase(0, lineFeed + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd watched{.fd = descriptor_, .events = POLLIN, .revents = 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t count = ::read(descriptor_, chunk, sizeof chunk);
            if (count <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    std::optional<json> read(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        const auto line = readLine(wait);
        if (!line)
            return std::nullopt;
        return json::parse(*line);
    }
    // Takes the next line as the answer without comparing identifiers, so it needs a connection
    // with nothing else pending. No answer becomes a null value.
    json request(const json& message)
    {
        send(message);
        return read().value_or(json());
    }
    // True when the server closed the connection (end of input within the wait).
    bool closedByServer(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        // Looks at the socket, not at buffer_. Unread data gives false even if the close lies
        // behind it.
        pollfd watched{.fd = descriptor_, .events = POLLIN, .revents = 0};
        if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char byte = 0;
        return ::recv(descriptor_, &byte, 1, MSG_PEEK) <= 0; // end of input, or a reset when our bytes went unread
    }

private:
    int descriptor_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

inline json initializeMessage(const json& id = 1)
{
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2025-06-18"},
              {"capabilities", json::object()},
              {"clientInfo", {{"name", "Test Client"}, {"version", "0.1"}}}}}};
}

inline json initializedNotice()
{
    // Has no id, which makes it a notification that expects no answer.
    return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
}

inline json toolCall(const json& id, const std::string& name, const json& arguments)
{
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", name}, {"arguments", arguments}}}};
}

// Waits until `condition` holds, for at most ten seconds.
template <typename Condition>
bool eventually(Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

} // namespace TMB::Testing
