#pragma once
// Test doubles of the cloud: queues the test drains itself, user defaults in memory, and a record
// store decorator that injects errors and empty answers, changes account status and record name,
// fires account changes and alters answers, over any real back end.

#include "TMBCore/cloud/TMBCloud.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

namespace TMB::Loftra::testing {

// Work runs at once on the calling thread; answers wait until the test drains the main queue.
struct ManualQueues {
    std::shared_ptr<std::deque<std::function<void()>>> mainQueue = std::make_shared<std::deque<std::function<void()>>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    TMBCloudQueues queues() const
    {
        return {.work = [](std::function<void()> work) { work(); },
                .main =
                    [mainQueue = mainQueue, mutex = mutex](std::function<void()> answer) {
                        std::lock_guard lock(*mutex);
                        mainQueue->push_back(std::move(answer));
                    },
                .isMainThread = [] { return true; }};
    }
    // Runs main-queue work until none is left; answers how many ran.
    size_t drain() const
    {
        size_t ran = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(*mutex);
                if (mainQueue->empty())
                    return ran;
                next = std::move(mainQueue->front());
                mainQueue->pop_front();
            }
            next();
            ++ran;
        }
    }
    size_t pending() const
    {
        std::lock_guard lock(*mutex);
        return mainQueue->size();
    }
};

class MemoryDefaults final : public TMBCloudDefaults {
public:
    std::optional<Plist::TMBPlistValue> value(std::string_view key) const override
    {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setValue(std::string_view key, const Plist::TMBPlistValue& value) override { values[std::string(key)] = value; }
    void removeValue(std::string_view key) override { values.erase(std::string(key)); }
    std::map<std::string, Plist::TMBPlistValue, std::less<>> values;
};

enum class StoreCall { fetchZone, createZone, fetchRecord, saveRecords, query, recordName };

// One planned fault: an error to throw, or (without one) the answer "neither result nor error".
struct StoreFault {
    std::optional<TMBError> error;
};

class FaultyStore final : public TMBCloudRecordStore {
public:
    explicit FaultyStore(std::shared_ptr<TMBCloudRecordStore> inner) : inner_(std::move(inner)) {}

    std::optional<TMBCloudAccountStatus> status;
    std::optional<std::optional<std::string>> recordName; // overrides the store's
    std::map<StoreCall, std::deque<StoreFault>> faults;
    std::function<void(std::vector<TMBCloudRecord>&)> alterSaved;
    std::function<void(TMBCloudQueryPage&)> alterPage;
    std::map<StoreCall, int> calls;
    // Runs before every call (after its count); may throw to fail it.
    std::function<void(StoreCall, int count)> beforeCall;

    void failNext(StoreCall call, TMBError error) { faults[call].push_back({std::move(error)}); }
    void emptyNext(StoreCall call) { faults[call].push_back({}); }
    void fireAccountChange()
    {
        for (const auto& [token, observer] : observers_)
            observer();
    }
    TMBCloudRecordStore& inner() { return *inner_; }

    TMBCloudAccountStatus accountStatus() override { return status ? *status : inner_->accountStatus(); }
    std::optional<std::string> currentUserRecordName() override
    {
        if (planned(StoreCall::recordName))
            return std::nullopt;
        return recordName ? *recordName : inner_->currentUserRecordName();
    }
    std::uint64_t addAccountObserver(std::function<void()> observer) override
    {
        observers_[next_] = std::move(observer);
        return next_++;
    }
    void removeAccountObserver(std::uint64_t token) override { observers_.erase(token); }
    bool fetchZone(std::string_view zone) override
    {
        return planned(StoreCall::fetchZone) ? false : inner_->fetchZone(zone);
    }
    bool createZone(std::string_view zone) override
    {
        return planned(StoreCall::createZone) ? false : inner_->createZone(zone);
    }
    std::optional<TMBCloudRecord> fetchRecord(std::string_view zone, std::string_view name) override
    {
        if (planned(StoreCall::fetchRecord))
            return std::nullopt;
        return inner_->fetchRecord(zone, name);
    }
    std::vector<TMBCloudRecord> saveRecords(std::string_view zone, const std::vector<TMBCloudRecord>& records,
                                            bool atomic) override
    {
        if (planned(StoreCall::saveRecords))
            return {};
        auto saved = inner_->saveRecords(zone, records, atomic);
        if (alterSaved)
            alterSaved(saved);
        return saved;
    }
    TMBCloudQueryPage query(const TMBCloudQuery& query, const std::optional<std::string>& cursor) override
    {
        if (planned(StoreCall::query))
            return {.matches = {{.record = std::nullopt, .error = std::nullopt}}, .cursor = std::nullopt};
        auto page = inner_->query(query, cursor);
        if (alterPage)
            alterPage(page);
        return page;
    }

private:
    // True for a planned empty answer; throws a planned error.
    bool planned(StoreCall call)
    {
        const int count = ++calls[call];
        if (beforeCall)
            beforeCall(call, count);
        auto& queue = faults[call];
        if (queue.empty())
            return false;
        auto fault = std::move(queue.front());
        queue.pop_front();
        if (fault.error)
            throw *fault.error;
        return true;
    }

    std::shared_ptr<TMBCloudRecordStore> inner_;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t next_ = 1;
};

// A fresh private folder for one test, removed afterwards.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "tmb-cloud-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

inline constexpr std::string_view testContainer = "iCloud.com.tambrel.tests";

// The answer of one service call, captured when the main queue delivers it.
template <typename T>
struct Answer {
    bool arrived = false;
    std::optional<T> value;
    std::optional<TMBError> error;
    TMBCloudCompletion<T> completion()
    {
        return [this](std::optional<T> v, std::optional<TMBError> e) {
            arrived = true;
            value = std::move(v);
            error = std::move(e);
        };
    }
    // "domain code: message", or "ok".
    std::string outcome() const
    {
        if (!arrived)
            return "no answer";
        if (error)
            return error->domain() + " " + std::to_string(error->code()) + ": " + error->message();
        return value ? "ok" : "neither";
    }
};

} // namespace TMB::Loftra::testing
