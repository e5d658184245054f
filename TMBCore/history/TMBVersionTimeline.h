#pragma once
// The history of one document as one list: its saved versions from the document store, read at once,
// and the commits of its Git repository that touched the file, read on the timeline's own thread and
// merged in when they arrive. It also answers the text of any entry, through a small cache. It is the
// one reader of a file's project history: the versions pane and the versions window both read
// through a timeline, so they cannot disagree about what the history holds.
//
// Everything but the Git work runs on the owner's thread (the main thread); results of that work are
// handed back through the `post` function the timeline was made with, and a result of a read that a
// newer reload replaced (an older generation) is dropped. Queued work holds the timeline weakly, so a
// timeline its owner dropped receives nothing late.

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/history/TMBHistoryError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

class TMBSerialQueue;

enum class TMBVersionKind { saved = 0, commit = 1 };

// One row of a document's history.
struct TMBVersionEntry {
    std::string identifier;                 // the version's UUID, or the full commit hash
    TMBVersionKind kind = TMBVersionKind::saved;
    double date = 0;                        // seconds since 1970: saved at, or the committer time
    std::optional<std::string> author;      // commits with a non-empty author name
    std::string title;                      // "Automatic save" / "No description" when empty
    std::optional<std::string> shortHash;   // commits: the first 7 digits
    std::optional<std::string> documentUUID; // saved versions
    // Commits: the file's path relative to the repository root in that commit (its old path before a
    // rename), as bytes; the root of the repository.
    std::optional<std::string> path;
    std::optional<std::filesystem::path> repository;

    // "<kind>:<identifier>": names the same row across reloads.
    std::string key() const;
    friend bool operator==(const TMBVersionEntry&, const TMBVersionEntry&) = default;
};

inline constexpr std::string_view TMBAutomaticSaveTitle = "Automatic save";
inline constexpr std::string_view TMBNoDescriptionTitle = "No description";
// The error of a commit whose text Git could not give ("com.tambrel.versions" code 2).
inline constexpr std::string_view TMBVersionsErrorDomain = "com.tambrel.versions";
inline constexpr std::string_view TMBCommitUnreadableSentence = "This version could not be read from the project history.";

// The state of the Git side.
enum class TMBProjectHistoryStatus {
    reading = 0,       // a read is running
    read = 1,          // the read finished (its commits may be none)
    noFile = 2,        // the document has no file
    notRepository = 3, // no repository above the file, or its folder could not be opened
    unreadable = 4,    // no Git program, Git failed, or the log held a malformed record
    notPermitted = 5,  // the file's folder may not be read
};

struct TMBFileCommits {
    std::vector<TMBVersionEntry> commits; // newest first
    TMBProjectHistoryStatus status = TMBProjectHistoryStatus::read;
};

// How many commits of a file are listed at most.
inline constexpr int TMBMaximumListedCommits = 200;

// Parses `git log --follow -z --name-status --format=%H%x1f%ct%x1f%an%x1f%s` of the file at
// `currentPath` (relative to `repository`): commits older than a rename carry the old path. A
// malformed record stops the parse with status unreadable; the commits before it are kept.
TMBFileCommits TMBParseFileLog(std::string_view output, std::string currentPath,
                               const std::filesystem::path& repository);
// Finds the repository around the file and reads its commits (blocks on Git).
TMBFileCommits TMBReadFileCommits(const std::filesystem::path& file);

// How work comes back to the owner's thread.
using TMBPostToOwner = std::function<void(std::function<void()>)>;

class TMBVersionTimeline : public std::enable_shared_from_this<TMBVersionTimeline> {
public:
    // `store` may be null (no saved versions then).
    static std::shared_ptr<TMBVersionTimeline> make(std::shared_ptr<TMBDocumentStore> store, TMBPostToOwner post);
    ~TMBVersionTimeline();
    TMBVersionTimeline(const TMBVersionTimeline&) = delete;
    TMBVersionTimeline& operator=(const TMBVersionTimeline&) = delete;

    // Reads the saved versions at once and, when the file changed or `projectHistory` asks for it,
    // starts a new read of its commits (the old commits of the same file stay listed meanwhile).
    // Throws the store's error, and then changes nothing.
    void reload(const std::optional<std::string>& documentUUID, const std::optional<std::filesystem::path>& file,
                bool projectHistory);

    const std::vector<TMBVersionEntry>& entries() const { return entries_; }
    TMBProjectHistoryStatus projectHistoryStatus() const { return status_; }
    const std::optional<std::string>& documentUUID() const { return documentUUID_; }
    const std::optional<std::filesystem::path>& file() const { return file_; }
    std::uint64_t generation() const { return generation_; }
    // Called on the owner's thread every time the entries are rebuilt.
    void setDidChange(std::function<void()> didChange) { didChange_ = std::move(didChange); }

    bool hasCachedData(const TMBVersionEntry& entry) const;
    // The entry's text, synchronously on the calling thread (Git for a commit). Nothing, without an
    // error, for a commit without repository or path; throws the store's error or the versions
    // error for a commit Git could not read.
    std::optional<std::string> dataForEntry(const TMBVersionEntry& entry);
    using DataCompletion = std::function<void(std::optional<std::string> data, std::optional<TMBError> error)>;
    // Saved versions and cached texts answer before returning; commits are read on the timeline's
    // thread and answered on the owner's thread.
    void loadDataForEntry(const TMBVersionEntry& entry, DataCompletion completion);

private:
    TMBVersionTimeline(std::shared_ptr<TMBDocumentStore> store, TMBPostToOwner post);
    void mergeEntries();
    std::optional<std::string> cachedData(const std::string& key) const;
    void cacheData(const std::string& key, const std::string& data);

    std::shared_ptr<TMBDocumentStore> store_;
    TMBPostToOwner post_;
    std::shared_ptr<TMBSerialQueue> queue_;
    std::vector<TMBVersionEntry> local_;
    std::vector<TMBVersionEntry> git_;
    std::vector<TMBVersionEntry> entries_;
    TMBProjectHistoryStatus status_ = TMBProjectHistoryStatus::noFile;
    std::optional<std::string> documentUUID_;
    std::optional<std::filesystem::path> file_;
    std::uint64_t generation_ = 0;
    std::function<void()> didChange_;
    // The last texts read, most recent first; read and filled from both threads.
    mutable std::mutex cacheMutex_;
    mutable std::list<std::pair<std::string, std::string>> cache_;
};

// How many texts the timeline keeps.
inline constexpr std::size_t TMBVersionTextCacheLimit = 12;

} // namespace TMB::Loftra
