// The queue of versions on their way into the store. A queued version is a binary property list
// {documentUUID, file, name, data} in "<sequence>.version", written under a hidden name, flushed
// and renamed into place, so that the thread never meets half a version. The sequence counts
// nanoseconds since 1970, raised past the last one given out, so names sort in queueing order
// also across restarts.

#include "TMBCore/history/TMBVersionQueue.h"

#include "TMBCore/history/HistoryInternal.h"
#include "TMBCore/platform/files/TMBFileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr std::string_view queuedSuffix = ".version";
constexpr std::string_view damagedQueueText = "A queued saved version is damaged and could not be recorded.";
// Waits between attempts while the database is busy or failing: doubled after every failure up
// to the longest.
constexpr std::chrono::milliseconds firstRetry{250};
constexpr std::chrono::milliseconds longestRetry{30000};

TMBError posixError(int number)
{
    return TMBError(TMBPOSIXErrorDomain, number, std::strerror(number));
}

void writeDurably(const std::filesystem::path& folder, const std::string& name, std::string_view bytes)
{
    const std::filesystem::path hidden = folder / ("." + name + ".tmp");
    const auto fail = [&](int number) {
        ::unlink(hidden.c_str());
        return posixError(number);
    };
    {
        TMBFileDescriptor file(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid())
            throw posixError(errno);
        if (!TMBWriteAll(file.get(), bytes) || ::fsync(file.get()) != 0)
            throw fail(errno);
    }
    if (::rename(hidden.c_str(), (folder / name).c_str()) != 0)
        throw fail(errno);
    TMBFileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
}

std::optional<std::filesystem::path> oldestQueued(const std::filesystem::path& folder)
{
    std::optional<std::filesystem::path> oldest;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' || !name.ends_with(queuedSuffix))
            continue;
        if (!oldest || entry.path().filename() < oldest->filename())
            oldest = entry.path();
    }
    return oldest;
}

std::string fileContents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What became of one queued version.
enum class Outcome { recorded, refused, retry };

// A refusal of the store itself is final; anything else (a busy database, a full disk, an
// error of the platform) may pass.
bool isRefusal(const TMBError& error)
{
    return error.domain() == TMBDocumentStoreErrorDomain;
}

// The file stopped being a place the identity can be bound to (moved, replaced, another
// document's): the text still belongs to the document, recorded without binding.
bool isBindingRefusal(const TMBError& error)
{
    return error.is(TMBDocumentStoreError::invalidLocation) || error.is(TMBDocumentStoreError::identityConflict);
}

// Records the version of one queued file; the document's identity and a refusal come back.
Outcome recordQueued(TMBDocumentStore& store, const std::filesystem::path& queuedFile, std::string& documentUUID,
                     std::optional<TMBError>& refusal)
{
    try {
        const TMBPlistValue queued = decodePlist(fileContents(queuedFile));
        const auto* identity = queued.find("documentUUID");
        const auto* name = queued.find("name");
        const auto* file = queued.find("file");
        const auto* data = queued.find("data");
        if (!identity || !identity->get<std::string>() || !name || !name->get<std::string>() || !file ||
            !file->get<TMBPlistData>() || !data || !data->get<TMBPlistData>()) {
            refusal = TMBStoreError(TMBDocumentStoreError::invalidSnapshot, damagedQueueText);
            return Outcome::refused;
        }
        documentUUID = *identity->get<std::string>();
        const std::string& bytes = data->get<TMBPlistData>()->bytes;
        try {
            store.recordSavedData(bytes, documentUUID, file->get<TMBPlistData>()->bytes, *name->get<std::string>());
        } catch (const TMBError& error) {
            if (!isBindingRefusal(error))
                throw;
            store.recordSavedData(bytes, documentUUID, std::filesystem::path(), *name->get<std::string>());
        }
        return Outcome::recorded;
    } catch (const TMBError& error) {
        // A queued file that no longer reads is refused like a version the store refuses.
        if (isRefusal(error) || error.is(TMBGeneralErrorDomain, TMBCorruptPropertyListError)) {
            refusal = error;
            return Outcome::refused;
        }
        return Outcome::retry;
    } catch (const std::exception&) {
        return Outcome::retry;
    }
}

} // namespace

TMBVersionQueue::TMBVersionQueue(std::shared_ptr<TMBDocumentStore> store, RefusalObserver refused)
    : store_(std::move(store)),
      refused_(std::move(refused)),
      folder_(store_->directory() / std::string(TMBQueuedVersionsFolderName))
{
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw posixError(errno);
    worker_ = std::thread([this] { run(); });
}

TMBVersionQueue::~TMBVersionQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void TMBVersionQueue::enqueue(std::string_view bytes, std::string_view documentUUID, const std::filesystem::path& file,
                              std::string_view versionName)
{
    const std::string queued = encodePlist(TMBPlistDictionary{
        {"documentUUID", std::string(documentUUID)},
        {"file", TMBPlistData{file.string()}},
        {"name", std::string(versionName)},
        {"data", TMBPlistData{std::string(bytes)}},
    });
    std::lock_guard lock(mutex_);
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    lastSequence_ = std::max<std::uint64_t>(lastSequence_ + 1, std::uint64_t(now.count()));
    char name[32];
    std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(lastSequence_));
    writeDurably(folder_, std::string(name) + std::string(queuedSuffix), queued);
    changed_.notify_all();
}

bool TMBVersionQueue::waitUntilEmpty(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !recording_ && !oldestQueued(folder_); });
}

void TMBVersionQueue::run()
{
    std::chrono::milliseconds retry = firstRetry;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const std::optional<std::filesystem::path> next = oldestQueued(folder_);
        if (!next) {
            changed_.notify_all();
            changed_.wait(lock, [&] { return stopping_ || oldestQueued(folder_); });
            continue;
        }
        recording_ = true;
        lock.unlock();
        std::string documentUUID;
        std::optional<TMBError> refusal;
        const Outcome outcome = recordQueued(*store_, *next, documentUUID, refusal);
        if (outcome != Outcome::retry) {
            std::error_code ignored;
            std::filesystem::remove(*next, ignored);
        }
        if (refusal && refused_)
            refused_(documentUUID, *refusal);
        lock.lock();
        recording_ = false;
        if (outcome == Outcome::retry) {
            changed_.wait_for(lock, retry, [&] { return stopping_; });
            retry = std::min(retry * 2, longestRetry);
        } else {
            retry = firstRetry;
        }
    }
    changed_.notify_all();
}

} // namespace TMB::Loftra
