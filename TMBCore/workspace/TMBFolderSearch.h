#pragma once
// Text search across every text document of a project folder, shared by the Find in Folder window and
// the files sidebar's search scope. A search runs off the main thread, one at a time; a new request
// cancels the running one, whose results are dropped. Results reach the main thread through queued
// calls in batches while the search runs, the first as soon as it is found, so that a long search
// shows its first hits early; the last call brings the status line. At most 2000 lines are recorded
// per search, one per line (its first hit).

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace TMB {

// The search stops when this many line records were made.
inline constexpr qsizetype TMBFindRecordLimit = 2000;
// Hits further into a line than this are shown from 40 units before them, marked with "…".
inline constexpr qsizetype TMBSnippetLeadLimit = 61;
inline constexpr qsizetype TMBSnippetLead = 40;
inline constexpr qsizetype TMBSnippetTail = 120;

// One line with a hit: the line number (from 1), the text shown (`snippet`) with the hit inside it,
// and where the hit lies in the whole file (UTF-16 units).
struct TMBFindLineRecord {
    QString path;
    std::uint64_t line = 0;
    QString snippet;
    qsizetype snippetStart = 0;
    qsizetype snippetLength = 0;
    std::uint64_t offset = 0;
};

// One file with hits, in the listing's order.
struct TMBFindResult {
    QString path;
    QString relative;
    std::vector<TMBFindLineRecord> matches;
};

struct TMBFolderSearchOutcome {
    std::vector<TMBFindResult> files;
    qsizetype total = 0;
    bool capped = false;
};

// The shown text of a hit at [start, start + length) of a line.
TMBFindLineRecord TMBFindSnippet(QStringView line, qsizetype start, qsizetype length);

// Searches the folder now: a few threads of its own read and test the files while the calling thread
// takes their records in the listing's order and calls `found` with each file record as it is
// decided. `shouldStop` is asked on the calling thread before each file and while it waits for one.
TMBFolderSearchOutcome TMBSearchFolder(const QString& folder, const QString& query,
                                       const std::function<bool()>& shouldStop = {},
                                       const std::function<void(const TMBFindResult&)>& found = {});

// The status line of a finished search.
QString TMBFindStatus(const TMBFolderSearchOutcome& outcome);

class TMBFolderSearch final : public QObject {
public:
    // `update` is called on the main thread whenever the results or the status changed.
    explicit TMBFolderSearch(std::function<void()> update, QObject* parent = nullptr);
    ~TMBFolderSearch() override;

    // Starts a search (main thread), cancelling the one before. No folder, or a query of blanks and
    // tabs only, clears the results and the status at once.
    void searchFor(const QString& query, const QString& folder);
    const std::vector<TMBFindResult>& results() const { return results_; }
    // How many of `results()` the last update kept from the update before (it appended the rest):
    // 0 when a search's first results replaced the previous ones or a clear emptied them.
    std::size_t kept() const { return kept_; }
    const QString& status() const { return status_; }
    // Whether a search is running.
    bool searching() const { return running_ != nullptr; }

private:
    // Main thread: file records of the search `generation`; the last batch comes with the status.
    void deliver(std::uint64_t generation, std::vector<TMBFindResult> batch, std::optional<QString> status);

    std::function<void()> update_;
    std::uint64_t generation_ = 0;
    // The search whose results `results_` holds.
    std::uint64_t shownGeneration_ = 0;
    std::size_t kept_ = 0;
    std::shared_ptr<std::atomic<bool>> running_;
    // Runs one search at a time.
    std::unique_ptr<QThreadPool> pool_;
    std::vector<TMBFindResult> results_;
    QString status_;
};

} // namespace TMB
