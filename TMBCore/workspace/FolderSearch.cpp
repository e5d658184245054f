// Find in folder: the search over a project's text documents and the object that runs it off the main
// thread. Files are read with plain reads into one reused buffer (mapping thousands of small files
// costs more than it saves), tested once as bytes, and only decoded and split into lines when they
// may hold the query.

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

#include <string>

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

// Records the first hit of each line of one file's text, up to the search's limit.
void recordLines(QStringView text, const TMBUtf8Facts& facts, const TMBFoldedFinder& finder, TMBFindResult& file,
                 qsizetype& total, const std::function<bool()>& shouldStop)
{
    qsizetype scanned = 0;
    qsizetype lineStart = 0;
    std::uint64_t lineNumber = 1;
    finder.forEachHit(text, facts, [&](TMBTextHit hit) -> std::optional<qsizetype> {
        if (total >= TMBFindRecordLimit || (shouldStop && shouldStop()))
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
        ++total;
        // The next line's first hit is the next record.
        return lineEnd;
    });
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
                                       const std::function<bool()>& shouldStop)
{
    TMBFolderSearchOutcome outcome;
    const TMBFoldedFinder finder(query);
    // A line holds no line break, so such a query has no hit.
    if (finder.empty() || std::any_of(query.begin(), query.end(), [](QChar unit) { return isLineBreak(unit.unicode()); }))
        return outcome;
    const QDir root(folder);
    std::string bytes;
    for (const QString& relative : TMBListProjectDocuments(folder, shouldStop)) {
        if (outcome.total >= TMBFindRecordLimit || (shouldStop && shouldStop()))
            break;
        const QString path = root.filePath(relative);
        if (!readSmallFile(path, bytes))
            continue;
        const TMBUtf8Facts facts = TMBExamineUtf8(bytes);
        if (!facts.valid || !finder.mayOccurIn(bytes, facts))
            continue;
        const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        TMBFindResult file{.path = path, .relative = relative, .matches = {}};
        recordLines(text, facts, finder, file, outcome.total, shouldStop);
        if (!file.matches.empty())
            outcome.files.push_back(std::move(file));
    }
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
        status_.clear();
        if (update_)
            update_();
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    running_ = cancelled;
    status_ = QStringLiteral("Searching…");
    if (update_)
        update_();
    // This object outlives the run (its destructor waits for it); a delivery still queued when it goes
    // is dropped with it, and one overtaken by a newer request is dropped by the generation test.
    TMBFolderSearch* self = this;
    pool_->start([self, cancelled, generation, query, folder] {
        TMBFolderSearchOutcome outcome = TMBSearchFolder(folder, query, [&] { return cancelled->load(); });
        if (cancelled->load())
            return;
        QMetaObject::invokeMethod(
            self,
            [self, generation, outcome = std::move(outcome)]() mutable {
                if (self->generation_ != generation)
                    return;
                self->running_.reset();
                self->status_ = TMBFindStatus(outcome);
                self->results_ = std::move(outcome.files);
                if (self->update_)
                    self->update_();
            },
            Qt::QueuedConnection);
    });
}

} // namespace TMB
