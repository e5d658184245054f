#pragma once
// What the cloud services share and no other subsystem may use: identity text, hashes, random
// tags, private staging folders and the delivery of answers on the main thread.

#include "TMBCore/cloud/TMBCloudQueues.h"
#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra::detail {

// The upper-case identity when the text is a UUID; nothing otherwise.
std::optional<std::string> cloudUUID(std::string_view text);
std::string newCloudUUID();
std::string upperCasedText(std::string_view text);
// `count` random bytes as lower-case hexadecimal digits.
std::string randomHex(size_t count);
// True for 64 characters of "0123456789abcdef".
bool isContentHash(std::string_view text);
// Seconds since 1970 now.
double cloudNow();
// Seconds rounded to whole milliseconds, halves away from zero.
double roundedToMilliseconds(double seconds);
// The latest date a record may carry: the last second of the year 9999.
inline constexpr double latestCloudDate = 253402300799.0;

std::string readWholeFile(const std::filesystem::path& file);
// Writes the bytes to a new file (0600) through a temporary name and a rename.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Catalog metadata read back from its JSON (refused with the schema error beyond the schema's depth).
Plist::TMBPlistValue catalogMetadataFromJSON(const nlohmann::json& json, int depth = 0);

// A private folder (0700, made by mkdtemp) in the system's temporary folder, removed with its
// contents when the owner goes away.
class StagingFolder {
public:
    explicit StagingFolder(std::string_view prefix);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The zone step of the catalog and the history: the account must be available, and the zone is
// fetched and created when missing. The texts are each service's own.
struct ZoneTexts {
    std::string_view domain;
    std::string_view unavailable;
    std::string_view notReturned;
    std::string_view notConfirmed;
};
void prepareZone(TMBCloudRecordStore& store, std::string_view zone, const ZoneTexts& texts);

// Runs `work` on the work queue and hands its value or its error to `completion` on the main
// queue. Errors that are no TMBError arrive as general errors with their sentence.
template <typename T>
void runCloudWork(const TMBCloudQueues& queues, std::function<T()> work, TMBCloudCompletion<T> completion)
{
    queues.work([queues, work = std::move(work), completion = std::move(completion)] {
        std::optional<T> value;
        std::optional<TMBError> error;
        try {
            value = work();
        } catch (const TMBError& failure) {
            error = failure;
        } catch (const std::exception& failure) {
            error = TMBError(TMBGeneralErrorDomain, 256, failure.what());
        }
        queues.main([completion, value = std::move(value), error = std::move(error)] { completion(value, error); });
    });
}

// Refuses a call at once; the answer still arrives later on the main queue.
template <typename T>
void refuseCloudCall(const TMBCloudQueues& queues, const TMBCloudCompletion<T>& completion, TMBError error)
{
    queues.main([completion, error = std::move(error)] { completion(std::nullopt, error); });
}

} // namespace TMB::Loftra::detail
