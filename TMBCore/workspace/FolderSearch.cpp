// Find in folder: the search over a project's text documents and the object that runs it off the main
// thread. Files are read with plain reads into one reused buffer per thread (mapping thousands of
// small files costs more than it saves), tested once as bytes, and only decoded and split into lines
// when they may hold the query. A few threads read and test the listed files ahead of the search's
// own thread, which takes their records in the listing's order, so the record cap and the order of
// the results are those of a search that reads file after file.

#include "TMBCore/workspace/TMBFolderSearch.h"

#include "TMBCore/workspace/TMBFoldedFinder.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"

#include <QDir>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace TMB {

namespace {

const QString ellipsis = QStringLiteral("…");

bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r' || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

bool isBlank(QChar unit)
{
    return unit == u' ' || unit == u'\t';
}

// Reads a regular file of at most the size limit into `bytes`; false when it is larger or unreadable.
bool readSmallFile(const QString& path, std::string& bytes)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    struct stat facts {};
    bool read = ::fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size <= TMBIndexedFileSizeLimit;
    if (read) {
        bytes.resize(std::size_t(facts.st_size));
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += std::size_t(got);
        }
        // A file that shrank while it was read is searched as far as it was read.
        bytes.resize(filled);
    }
    ::close(descriptor);
    return read;
}

// The reading threads besides the search's own, which only collects.
constexpr int readerThreads = 4;
// How far the reading threads may run ahead of the collecting one, in files: this bounds the records
// held while an early file is still being read.
constexpr qsizetype readAhead = 256;
// How often a search that waits for a file asks whether it is to stop.
constexpr std::chrono::milliseconds stopPollInterval{10};
// After the first batch of results, the next reaches the main thread no sooner than this.
constexpr std::chrono::milliseconds batchInterval{100};

// The listed files' records as the reading threads finish them: each file is claimed by one reading
// thread and taken, in the listing's order, by the collecting one.
class ListedFiles {
public:
    explicit ListedFiles(qsizetype count) : slots_(std::size_t(count)), finished_(std::size_t(count), false) {}

    // The next file to read; nothing when every file is claimed or the search stopped.
    std::optional<qsizetype> claim()
    {
        const qsizetype index = next_.fetch_add(1);
        if (index >= qsizetype(slots_.size()))
            return std::nullopt;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return index < taken_ + readAhead || stopped(); });
        return stopped() ? std::nullopt : std::optional(index);
    }

    void finish(qsizetype index, TMBFindResult&& file)
    {
        {
            const std::lock_guard lock(mutex_);
            slots_[std::size_t(index)] = std::move(file);
            finished_[std::size_t(index)] = true;
        }
        changed_.notify_all();
    }

    // The next file in the listing's order once it is finished; nothing when the search is to stop first.
    std::optional<TMBFindResult> takeNext(const std::function<bool()>& shouldStop)
    {
        std::optional<TMBFindResult> file;
        {
            std::unique_lock lock(mutex_);
            const auto index = std::size_t(taken_);
            while (!changed_.wait_for(lock, stopPollInterval, [&] { return bool(finished_[index]); }))
                if (shouldStop && shouldStop())
                    return std::nullopt;
            file = std::move(slots_[index]);
            ++taken_;
        }
        changed_.notify_all();
        return file;
    }

    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

private:
    std::atomic<qsizetype> next_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TMBFindResult> slots_;
    std::vector<bool> finished_;
    qsizetype taken_ = 0;
    std::atomic<bool> stopped_ = false;
};

// Records the first hit of each line of one file's text, at most the search's limit.
void recordLines(QStringView text, const TMBUtf8Facts& facts, const TMBFoldedFinder& finder, TMBFindResult& file,
                 const ListedFiles& files)
{
    qsizetype scanned = 0;
    qsizetype lineStart = 0;
    std::uint64_t lineNumber = 1;
    finder.forEachHit(text, facts, [&](TMBTextHit hit) -> std::optional<qsizetype> {
        if (qsizetype(file.matches.size()) >= TMBFindRecordLimit || files.stopped())
            return std::nullopt;
        while (scanned < hit.start) {
            const char16_t unit = text[scanned].unicode();
            ++scanned;
            if (!isLineBreak(unit))
                continue;
            if (unit == u'\r' && scanned < text.size() && text[scanned] == u'\n')
                ++scanned;
            ++lineNumber;
            lineStart = scanned;
        }
        qsizetype lineEnd = hit.start + hit.length;
        while (lineEnd < text.size() && !isLineBreak(text[lineEnd].unicode()))
            ++lineEnd;
        TMBFindLineRecord record =
            TMBFindSnippet(text.mid(lineStart, lineEnd - lineStart), hit.start - lineStart, hit.length);
        record.path = file.path;
        record.line = lineNumber;
        record.offset = std::uint64_t(hit.start);
        file.matches.push_back(std::move(record));
        // The next line's first hit is the next record.
        return lineEnd;
    });
}

// Reads and searches one listed file; skipped files get no records.
void searchFile(TMBFindResult& file, const TMBFoldedFinder& finder, std::string& bytes, const ListedFiles& files)
{
    if (!readSmallFile(file.path, bytes))
        return;
    const TMBUtf8Facts facts = TMBExamineUtf8(bytes);
    if (!facts.valid || !finder.mayOccurIn(bytes, facts))
        return;
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    recordLines(text, facts, finder, file, files);
}

} // namespace

TMBFindLineRecord TMBFindSnippet(QStringView line, qsizetype start, qsizetype length)
{
    qsizetype first = 0;
    while (first < start && isBlank(line[first]))
        ++first;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line.constData(), int(line.size()));
    QString mark;
    qsizetype from = first;
    if (start - first >= TMBSnippetLeadLimit) {
        clusters.setPosition(int(start - TMBSnippetLead));
        from = clusters.isAtBoundary() ? clusters.position() : clusters.toPreviousBoundary();
        mark = ellipsis;
    }
    qsizetype end = std::min(start + length + TMBSnippetTail, line.size());
    if (end < line.size()) {
        // Never inside a character: to the end of the one found there.
        clusters.setPosition(int(end));
        if (!clusters.isAtBoundary())
            end = clusters.toNextBoundary();
    }
    TMBFindLineRecord record;
    record.snippet = mark + line.mid(from, end - from).toString();
    if (end < line.size())
        record.snippet += ellipsis;
    record.snippetStart = start - from + mark.size();
    record.snippetLength = length;
    return record;
}

TMBFolderSearchOutcome TMBSearchFolder(const QString& folder, const QString& query,
                                       const std::function<bool()>& shouldStop,
                                       const std::function<void(const TMBFindResult&)>& found)
{
    TMBFolderSearchOutcome outcome;
    const TMBFoldedFinder finder(query);
    // A line holds no line break, so such a query has no hit.
    if (finder.empty() || std::any_of(query.begin(), query.end(), [](QChar unit) { return isLineBreak(unit.unicode()); }))
        return outcome;
    const QStringList listing = TMBListProjectDocuments(folder, shouldStop);
    QStringList paths;
    paths.reserve(listing.size());
    const QDir root(folder);
    for (const QString& relative : listing)
        paths.append(root.filePath(relative));
    ListedFiles files(listing.size());
    const auto read = [&] {
        std::string bytes;
        while (const std::optional<qsizetype> index = files.claim()) {
            TMBFindResult file{.path = paths[*index], .relative = listing[*index], .matches = {}};
            searchFile(file, finder, bytes, files);
            files.finish(*index, std::move(file));
        }
    };
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < readerThreads; ++reader)
        readers.emplace_back(read);
    // The records are taken in the listing's order, the limit counted across files as they come.
    for (qsizetype index = 0; index < listing.size(); ++index) {
        if (outcome.total >= TMBFindRecordLimit || (shouldStop && shouldStop()))
            break;
        std::optional<TMBFindResult> file = files.takeNext(shouldStop);
        if (!file)
            break;
        const qsizetype kept = std::min(qsizetype(file->matches.size()), TMBFindRecordLimit - outcome.total);
        if (kept == 0)
            continue;
        file->matches.resize(std::size_t(kept));
        outcome.total += kept;
        if (found)
            found(*file);
        outcome.files.push_back(std::move(*file));
    }
    files.stop();
    readers.clear();
    outcome.capped = outcome.total >= TMBFindRecordLimit;
    return outcome;
}

QString TMBFindStatus(const TMBFolderSearchOutcome& outcome)
{
    if (outcome.total == 0)
        return QStringLiteral("No matches.");
    const qsizetype files = qsizetype(outcome.files.size());
    return QStringLiteral("%1%2 %3 in %4 %5")
        .arg(outcome.capped ? QStringLiteral("Showing the first ") : QString())
        .arg(outcome.total)
        .arg(outcome.total == 1 ? QStringLiteral("match") : QStringLiteral("matches"))
        .arg(files)
        .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

TMBFolderSearch::TMBFolderSearch(std::function<void()> update, QObject* parent)
    : QObject(parent), update_(std::move(update)), pool_(std::make_unique<QThreadPool>())
{
    pool_->setMaxThreadCount(1);
}

TMBFolderSearch::~TMBFolderSearch()
{
    if (running_)
        running_->store(true);
    // The running search notices before its next file or hit; its queued delivery dies with this object.
    pool_->waitForDone();
}

void TMBFolderSearch::searchFor(const QString& query, const QString& folder)
{
    if (running_)
        running_->store(true);
    running_.reset();
    const std::uint64_t generation = ++generation_;
    if (folder.isEmpty() || std::all_of(query.begin(), query.end(), [](QChar unit) { return isBlank(unit); })) {
        results_.clear();
        shownGeneration_ = generation;
        kept_ = 0;
        status_.clear();
        if (update_)
            update_();
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    running_ = cancelled;
    // The previous results stay until the new ones arrive.
    kept_ = results_.size();
    status_ = QStringLiteral("Searching…");
    if (update_)
        update_();
    // This object outlives the run (its destructor waits for it); a delivery still queued when it goes
    // is dropped with it, and one overtaken by a newer request is dropped by the generation test.
    TMBFolderSearch* self = this;
    pool_->start([self, cancelled, generation, query, folder] {
        const auto post = [&](std::vector<TMBFindResult> batch, std::optional<QString> status) {
            QMetaObject::invokeMethod(
                self,
                [self, generation, batch = std::move(batch), status = std::move(status)]() mutable {
                    self->deliver(generation, std::move(batch), std::move(status));
                },
                Qt::QueuedConnection);
        };
        std::vector<TMBFindResult> batch;
        std::optional<std::chrono::steady_clock::time_point> posted;
        // The first records go at once, later ones once the interval since the last batch has passed.
        const auto postWhenDue = [&] {
            if (batch.empty())
                return;
            const auto now = std::chrono::steady_clock::now();
            if (posted && now - *posted < batchInterval)
                return;
            posted = now;
            post(std::exchange(batch, {}), std::nullopt);
        };
        // The stop test is asked before every file and while the search waits for one, so records
        // held back by the interval leave as soon as it has passed, not only with the next hit.
        const TMBFolderSearchOutcome outcome = TMBSearchFolder(
            folder, query,
            [&] {
                postWhenDue();
                return cancelled->load();
            },
            [&](const TMBFindResult& file) {
                batch.push_back(file);
                postWhenDue();
            });
        if (!cancelled->load())
            post(std::move(batch), TMBFindStatus(outcome));
    });
}

void TMBFolderSearch::deliver(std::uint64_t generation, std::vector<TMBFindResult> batch, std::optional<QString> status)
{
    if (generation_ != generation)
        return;
    if (shownGeneration_ != generation) {
        results_.clear();
        shownGeneration_ = generation;
    }
    kept_ = results_.size();
    results_.insert(results_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (status) {
        running_.reset();
        status_ = std::move(*status);
    }
    if (update_)
        update_();
}

} // namespace TMB
