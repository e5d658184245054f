// The timeline of one document: saved versions read at once, commits read on the timeline's queue
// and merged in on the owner's thread when their generation is still the current one.

#include "TMBCore/history/TMBVersionTimeline.h"
#include "TMBCore/history/TMBGit.h"
#include "TMBCore/history/TMBSerialQueue.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

// A commit read under two paths is two texts.
std::string cacheKey(const TMBVersionEntry& entry)
{
    if (entry.kind == TMBVersionKind::commit)
        return entry.identifier + ":" + entry.path.value_or(std::string());
    // A saved version needs no path: its key is the bare identifier, while commit "abc" read at
    // "a.md" is kept under "abc:a.md", and under "abc:" when it has no path.
    return entry.identifier;
}

} // namespace

// The numeric kind in front keeps a saved version and a commit with equal identifiers apart.
// Unlike cacheKey, the path plays no part here, so one commit seen under two paths has a single
// key.
std::string TMBVersionEntry::key() const
{
    return std::to_string(static_cast<int>(kind)) + ":" + identifier;
}

// A timeline has to be owned by a shared_ptr: reload and loadDataForEntry hand weak_from_this to
// the queue, and without an owner that pointer is empty and the queued work would end without a
// result.
std::shared_ptr<TMBVersionTimeline> TMBVersionTimeline::make(std::shared_ptr<TMBDocumentStore> store,
                                                             TMBPostToOwner post)
{
    return std::shared_ptr<TMBVersionTimeline>(new TMBVersionTimeline(std::move(store), std::move(post)));
}

TMBVersionTimeline::TMBVersionTimeline(std::shared_ptr<TMBDocumentStore> store, TMBPostToOwner post)
    : store_(std::move(store)), post_(std::move(post)), queue_(std::make_shared<TMBSerialQueue>())
{
}

TMBVersionTimeline::~TMBVersionTimeline() = default;

// The store is read before any member changes, so an exception from it leaves the old timeline
// whole. With the same file and no projectHistory, the commits and status stay, and a read still
// under way may still deliver because the generation is not raised.
void TMBVersionTimeline::reload(const std::optional<std::string>& documentUUID,
                                const std::optional<std::filesystem::path>& file, bool projectHistory)
{
    std::vector<TMBVersionEntry> local;
    if (documentUUID && store_) {
        for (TMBSavedVersionSummary& summary : store_->savedVersionSummariesForDocumentUUID(*documentUUID)) {
            TMBVersionEntry& entry = local.emplace_back();
            entry.identifier = std::move(summary.uuid);
            entry.date = summary.savedAt;
            entry.title = summary.name.empty() ? std::string(TMBAutomaticSaveTitle) : std::move(summary.name);
            entry.documentUUID = documentUUID;
        }
    }
    // Has to be compared before file_ is overwritten below.
    const bool sameFile = file && file_ && *file == *file_;
    documentUUID_ = documentUUID;
    file_ = file;
    local_ = std::move(local);
    if (!file) {
        // Raising the generation also drops a read still under way for the earlier file.
        ++generation_;
        git_.clear();
        status_ = TMBProjectHistoryStatus::noFile;
    } else if (!sameFile || projectHistory) {
        const std::uint64_t generation = ++generation_;
        // Another file's commits go at once; when the same file is read again, its old commits
        // stay listed until the new ones arrive.
        if (!sameFile)
            git_.clear();
        status_ = TMBProjectHistoryStatus::reading;
        // Only a weak pointer travels with the work, so a slow read does not keep a dropped
        // timeline alive.
        queue_->async([weak = weak_from_this(), file = *file, generation] {
            TMBFileCommits read = TMBReadFileCommits(file);
            const std::shared_ptr<TMBVersionTimeline> timeline = weak.lock();
            if (!timeline)
                return;
            timeline->post_([weak, generation, read = std::move(read)]() mutable {
                // Members are touched only here, in the posted call. If a first reload took
                // generation 1 and a second took 2, the commits of the first arrive with 1, differ
                // from 2 and are thrown away.
                const std::shared_ptr<TMBVersionTimeline> owner = weak.lock();
                if (!owner || owner->generation_ != generation)
                    return;
                owner->git_ = std::move(read.commits);
                owner->status_ = read.status;
                owner->mergeEntries();
            });
        });
    }
    // Shows the saved versions without waiting for the commits, so a reload that reads commits can
    // report a change twice.
    mergeEntries();
}

void TMBVersionTimeline::mergeEntries()
{
    entries_ = local_;
    entries_.insert(entries_.end(), git_.begin(), git_.end());
    // Newest first. The sort is stable and local_ was put in first, so a saved version stays ahead
    // of a commit of the same date.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const TMBVersionEntry& first, const TMBVersionEntry& second) { return first.date > second.date; });
    if (didChange_)
        didChange_();
}

std::optional<std::string> TMBVersionTimeline::cachedData(const std::string& key) const
{
    const std::lock_guard lock(cacheMutex_);
    const auto found = std::find_if(cache_.begin(), cache_.end(), [&](const auto& item) { return item.first == key; });
    if (found == cache_.end())
        return std::nullopt;
    // The front of the list is the text used last. Splicing relinks the node without copying it
    // and leaves the iterator valid for the return below.
    cache_.splice(cache_.begin(), cache_, found);
    return found->second;
}

void TMBVersionTimeline::cacheData(const std::string& key, const std::string& data)
{
    const std::lock_guard lock(cacheMutex_);
    // Removing an older item first keeps each key in the list once, even when two threads have
    // read the same text. One item is added per call, so dropping one from the back is enough to
    // hold the limit.
    std::erase_if(cache_, [&](const auto& item) { return item.first == key; });
    cache_.emplace_front(key, data);
    if (cache_.size() > TMBVersionTextCacheLimit)
        cache_.pop_back();
}

// Does not count as a use: the item keeps its place in the order of eviction.
bool TMBVersionTimeline::hasCachedData(const TMBVersionEntry& entry) const
{
    const std::lock_guard lock(cacheMutex_);
    const std::string key = cacheKey(entry);
    return std::any_of(cache_.begin(), cache_.end(), [&](const auto& item) { return item.first == key; });
}

// The cache lock is not held while git or the store is read, so other threads can use the cache
// meanwhile. Failures are thrown and not cached, so the next call tries again; a commit without
// repository or path gives nullopt.
std::optional<std::string> TMBVersionTimeline::dataForEntry(const TMBVersionEntry& entry)
{
    const std::string key = cacheKey(entry);
    if (std::optional<std::string> cached = cachedData(key))
        return cached;
    std::optional<std::string> data;
    if (entry.kind == TMBVersionKind::commit) {
        if (!entry.repository || !entry.path)
            return std::nullopt;
        data = TMBGitRead(*entry.repository, {"cat-file", "blob", entry.identifier + ":" + *entry.path});
        if (!data)
            throw TMBError(TMBVersionsErrorDomain, 2, TMBCommitUnreadableSentence);
    } else {
        if (!store_)
            throw TMBError(TMBDocumentStoreErrorDomain, static_cast<long>(TMBDocumentStoreError::invalidIdentity),
                           "This saved version no longer exists.");
        data = store_->dataForVersionUUID(entry.identifier);
    }
    cacheData(key, *data);
    return data;
}

// The completion runs before this returns for saved versions and cached commits, and through post_
// for other commits, so callers must be ready for both. If the timeline is gone when the queue
// reaches the work, the completion is not called.
void TMBVersionTimeline::loadDataForEntry(const TMBVersionEntry& entry, DataCompletion completion)
{
    const auto answer = [](TMBVersionTimeline& timeline, const TMBVersionEntry& asked, const DataCompletion& answered) {
        std::optional<std::string> data;
        try {
            data = timeline.dataForEntry(asked);
        } catch (const TMBError& error) {
            answered(std::nullopt, error);
            return;
        } catch (const std::exception& error) {
            answered(std::nullopt, TMBError(TMBVersionsErrorDomain, 2, error.what()));
            return;
        }
        // Outside the try block, so that an exception thrown by the completion is not taken for a
        // failed read and answered a second time.
        answered(std::move(data), std::nullopt);
    };
    if (entry.kind != TMBVersionKind::commit || hasCachedData(entry)) {
        answer(*this, entry, completion);
        return;
    }
    queue_->async([weak = weak_from_this(), entry, completion = std::move(completion), answer] {
        const std::shared_ptr<TMBVersionTimeline> timeline = weak.lock();
        if (!timeline)
            return;
        std::optional<std::string> data;
        std::optional<TMBError> failure;
        // This callback runs before answer returns, so both locals are filled when they are moved
        // into the posted call.
        answer(*timeline, entry, [&](std::optional<std::string> bytes, std::optional<TMBError> error) {
            data = std::move(bytes);
            failure = std::move(error);
        });
        timeline->post_([completion, data = std::move(data), failure = std::move(failure)]() mutable {
            completion(std::move(data), std::move(failure));
        });
    });
}

} // namespace TMB::Loftra
