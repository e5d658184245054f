#pragma once
// The background index of one project folder: its text documents in natural order and, for every
// Markdown document, the modification date, the tags ("#word") and wiki links found in its text and,
// once a reader asked for them, its headings. Scans run on a worker thread and reuse the entries of
// files whose date and size did not change; the folder is watched, so a file added, changed, renamed
// or removed by another program reaches the index on its own.
//
// Readers take a snapshot: an immutable value shared through std::shared_ptr, safe to read on any
// thread for as long as the reader holds it. The index only ever replaces its snapshot whole.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace TMB {

namespace Loftra {
class TMBLoftraSession;
}

class TMBFolderWatcher;

// Files above this size are listed but never read (a file of exactly this size is read).
inline constexpr std::int64_t TMBIndexedFileSizeLimit = 5 * 1024 * 1024;

// One heading of a document: its writing text (markup removed), level 1 to 6, where its block starts
// in the source (UTF-16 units) and its unique anchor slug (empty when it has none).
struct TMBHeadingRecord {
    QString title;
    int level = 0;
    std::uint64_t offset = 0;
    QString slug;

    friend bool operator==(const TMBHeadingRecord&, const TMBHeadingRecord&) = default;
};

// The headings of a session's current text, in document order; headings without writing text are left out.
std::vector<TMBHeadingRecord> TMBSessionHeadings(const Loftra::TMBLoftraSession& session);

// Adds the tags (lower-cased, without "#") and wiki-link targets of a Markdown text to the two sets.
// Fenced code and code spans are skipped.
void TMBScanMarkdown(QStringView text, QSet<QString>& tags, QSet<QString>& links);

// The entry of one Markdown document, as a reader receives it.
struct TMBProjectEntry {
    QString path;              // project-relative
    std::int64_t modified = 0; // milliseconds since the epoch; TMBUnknownDate when it could not be read
    QStringList tags = {};
    QStringList links = {};
    std::optional<std::vector<TMBHeadingRecord>> headings = std::nullopt; // present when built while headings were wanted
};
inline constexpr std::int64_t TMBUnknownDate = INT64_MIN;

// What one completed scan found. Strings are held in one block of text with small records pointing
// into it, so that the index costs little more memory than the text it holds.
class TMBProjectIndexSnapshot {
public:
    // False before the first scan completed: no files are known yet (not "the folder is empty").
    bool scanned() const { return scanned_; }
    const QString& root() const { return root_; }
    qsizetype fileCount() const { return qsizetype(files_.size()); }
    // The project-relative path of a text document, in natural order.
    QStringView file(qsizetype index) const;
    QStringList files() const;
    qsizetype entryCount() const { return qsizetype(entries_.size()); }
    TMBProjectEntry entry(qsizetype index) const;
    std::optional<TMBProjectEntry> entryForPath(QStringView path) const;
    // The path of the project whose lower-cased form equals `path` lower-cased; the first in natural
    // order wins.
    std::optional<QString> caseLookup(QStringView path) const;
    // Every tag with the paths of the documents that carry it.
    std::vector<std::pair<QString, QStringList>> tags() const;
    // The settings file's modification date seen by the scan.
    std::optional<std::int64_t> settingsDate() const { return settingsDate_; }
    // The folders the scan entered (absolute), the root first.
    const QStringList& folders() const { return folders_; }
    // The bytes the snapshot holds: its text, and everything (text included).
    std::size_t textBytes() const;
    std::size_t heldBytes() const;

private:
    friend class TMBProjectIndexScan;

    struct Span {
        std::uint32_t begin = 0;
        std::uint32_t length = 0;
    };
    struct Heading {
        Span title;
        Span slug;
        std::uint32_t offset = 0;
        std::uint8_t level = 0;
    };
    struct Entry {
        std::uint32_t file = 0; // index into files_
        std::int64_t modified = TMBUnknownDate;
        std::int64_t size = 0;
        std::uint32_t firstWord = 0; // tags, then links, in words_
        std::uint16_t tagCount = 0;
        std::uint16_t linkCount = 0;
        std::uint32_t firstHeading = 0;
        std::uint32_t headingCount = 0;
        bool hasHeadings = false;
    };

    QStringView textOf(Span span) const { return QStringView(text_).mid(span.begin, span.length); }
    // Entry indexes sorted by path units, for lookups.
    const Entry* findEntry(QStringView path) const;
    TMBProjectEntry entryOf(const Entry& entry) const;

    bool scanned_ = false;
    QString root_;
    QString text_;
    std::vector<Span> files_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> entriesByPath_;
    std::vector<Span> words_;
    std::vector<Heading> headings_;
    QStringList folders_;
    std::optional<std::int64_t> settingsDate_;
};

class TMBProjectIndex final : public QObject {
public:
    explicit TMBProjectIndex(const QString& root, QObject* parent = nullptr);
    ~TMBProjectIndex() override;

    const QString& root() const { return root_; }
    // The last completed scan; any thread.
    std::shared_ptr<const TMBProjectIndexSnapshot> snapshot() const;

    // Requests a scan (main thread). A request during a scan runs one more scan after it.
    void scan();
    bool scanning() const { return scanning_; }
    bool wantsHeadings() const { return wantsHeadings_; }
    // Entries made before are rebuilt with headings by the next scan.
    void setWantsHeadings(bool wants) { wantsHeadings_ = wants; }

    // Observers, dropped with their context object. Changed: after every completed scan. Chapters
    // changed: after a scan that found changed files or entries, or a new settings-file date.
    void onChanged(QObject* context, std::function<void()> observer);
    void onChaptersChanged(QObject* context, std::function<void()> observer);

private:
    using Observers = std::vector<std::pair<QPointer<QObject>, std::function<void()>>>;
    static void notify(Observers& observers);

    void install(std::shared_ptr<const TMBProjectIndexSnapshot> next, bool chaptersChanged);
    void folderChanged();

    const QString root_;
    mutable std::mutex snapshotLock_;
    std::shared_ptr<const TMBProjectIndexSnapshot> snapshot_;
    bool scanning_ = false;
    bool pending_ = false;
    bool wantsHeadings_ = false;
    Observers changeObservers_;
    Observers chapterObservers_;
    std::unique_ptr<TMBFolderWatcher> watcher_;
    // Changes arrive in bursts (a save is several events); one scan answers a burst.
    QTimer changeDelay_;
    // Told to the worker of a scan still running when the index goes away.
    std::shared_ptr<std::atomic<bool>> abandoned_;
};

} // namespace TMB
