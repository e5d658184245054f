// The project index: scans on a worker thread, installs on the main thread, watches the folders it
// listed. A scan lists the folder again (cheap: names and dates) and reads only the Markdown files
// whose date or size changed since the last snapshot, or whose headings are wanted and missing.

#include "TMBCore/workspace/TMBProjectIndex.h"

#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/workspace/TMBFolderWatcher.h"
#include "TMBCore/workspace/TMBProjectFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>

namespace TMB {

namespace {

// Changes are gathered this long before the scan they cause; a save is several events.
constexpr int changeDelayMilliseconds = 60;

// Relative to the project root. The scan looks only at this file's date, which install() compares
// to decide whether the chapter observers must hear of it.
const QString settingsFile = QStringLiteral(".tambrel/publish.json");

// The defaults stand for a file that could not be looked at: an unknown date and size 0.
struct FileFacts {
    std::int64_t modified = TMBUnknownDate; // nanoseconds since the epoch
    std::int64_t size = 0;
};

FileFacts factsOf(const QString& path)
{
    struct stat facts {};
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
        return {};
    // Whole seconds and the rest are joined into one number: 2 s and 500 ns give 2'000'000'500.
    // Two saves within the same second can therefore still be told apart.
    return {.modified = std::int64_t(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec,
            .size = std::int64_t(facts.st_size)};
}

} // namespace

// Builds the next snapshot from the previous one on the worker thread.
class TMBProjectIndexScan {
public:
    // The previous snapshot must not be null, as run() reads it without a check. An object serves
    // one run(), which moves the new snapshot out.
    TMBProjectIndexScan(std::shared_ptr<const TMBProjectIndexSnapshot> previous, bool wantsHeadings)
        : previous_(std::move(previous)), wantsHeadings_(wantsHeadings), next_(std::make_shared<TMBProjectIndexSnapshot>())
    {
    }

    // The new snapshot, and whether the chapters changed.
    std::pair<std::shared_ptr<const TMBProjectIndexSnapshot>, bool> run(const QString& root,
                                                                        const std::atomic<bool>& abandoned)
    {
        TMBProjectListing listing = TMBListProject(root, [&] { return abandoned.load(); });
        TMBProjectIndexSnapshot& next = *next_;
        next.scanned_ = true;
        next.root_ = root;
        next.folders_ = std::move(listing.folders);
        if (const FileFacts settings = factsOf(QDir(root).filePath(settingsFile)); settings.modified != TMBUnknownDate)
            next.settingsDate_ = settings.modified;
        // The file counts are compared first because the loop below reads the previous list by the
        // same index. While changed is still false both lists are equally long, so
        // previous_->file(index) stays in range.
        bool changed = !previous_->scanned_ || previous_->fileCount() != listing.documents.size();
        next.files_.reserve(std::size_t(listing.documents.size()));
        for (qsizetype index = 0; index < listing.documents.size(); ++index) {
            next.files_.push_back(addText(listing.documents[index]));
            changed = changed || previous_->file(index) != listing.documents[index];
        }
        // A second pass, so that files_ is complete and a document's place in the listing is also
        // its number in files_, which each entry stores.
        for (qsizetype index = 0; index < listing.documents.size(); ++index) {
            // Leaves a snapshot with missing entries. That does no harm, since scan() tests the
            // same flag after run() and drops the result.
            if (abandoned)
                break;
            // addEntry() stands on the left of the || on purpose: the other way round, the first
            // change would stop the remaining entries from being added.
            if (TMBHasMarkdownExtension(listing.documents[index]))
                changed = addEntry(std::uint32_t(index), QDir(root).filePath(listing.documents[index])) || changed;
        }
        // The entries stay in listing order, and this list of their numbers is sorted by path
        // instead. findEntry() searches it by halves, so the order here must be the same plain
        // comparison it uses.
        next.entriesByPath_.resize(next.entries_.size());
        for (std::uint32_t index = 0; index < next.entriesByPath_.size(); ++index)
            next.entriesByPath_[index] = index;
        std::sort(next.entriesByPath_.begin(), next.entriesByPath_.end(), [&](std::uint32_t left, std::uint32_t right) {
            return next.textOf(next.files_[next.entries_[left].file]) < next.textOf(next.files_[next.entries_[right].file]);
        });
        // Giving back spare room may move the text, but spans hold offsets, not pointers, and stay
        // valid.
        next.text_.squeeze();
        next.files_.shrink_to_fit();
        next.entries_.shrink_to_fit();
        next.words_.shrink_to_fit();
        next.headings_.shrink_to_fit();
        // Worked out before the return, which moves next_ away. Any file that was read counts as a
        // change, even if its marks came out the same.
        const bool chaptersChanged = changed || previous_->entryCount() != next.entryCount();
        return {std::move(next_), chaptersChanged};
    }

private:
    using Span = TMBProjectIndexSnapshot::Span;

    // Appends to the shared text and returns where it landed: after "a.md", adding "notes.md"
    // gives begin 4 and length 8. Appending may move the text, so views into the new snapshot must
    // not be kept across a call.
    Span addText(QStringView text)
    {
        const Span span{.begin = std::uint32_t(next_->text_.size()), .length = std::uint32_t(text.size())};
        next_->text_.append(text);
        return span;
    }

    // Adds the entry of one Markdown file; whether it was read (not taken over from the previous scan).
    bool addEntry(std::uint32_t file, const QString& path)
    {
        TMBProjectIndexSnapshot& next = *next_;
        const FileFacts facts = factsOf(path);
        TMBProjectIndexSnapshot::Entry entry{.file = file, .modified = facts.modified, .size = facts.size};
        entry.firstWord = std::uint32_t(next.words_.size());
        entry.firstHeading = std::uint32_t(next.headings_.size());
        const TMBProjectIndexSnapshot::Entry* before = previous_->findEntry(next.textOf(next.files_[file]));
        // Date and size must both match, and an unknown date matches nothing, so such a file is
        // read on every scan. An entry without headings is refused only when headings are wanted;
        // one that has them keeps them either way.
        if (before && facts.modified != TMBUnknownDate && before->modified == facts.modified &&
            before->size == facts.size && (!wantsHeadings_ || before->hasHeadings)) {
            takeOver(*before, entry);
            next.entries_.push_back(entry);
            return false;
        }
        QSet<QString> tags;
        QSet<QString> links;
        std::vector<TMBHeadingRecord> headings;
        // A file above the limit still gets its entry, with date and size but no marks.
        if (facts.size <= TMBIndexedFileSizeLimit)
            readMarks(path, tags, links, headings);
        // Tags go in before links, because readers find the links by stepping over the tags. With
        // firstWord 10, two tags and three links, the tags are words 10 and 11 and the links 12 to
        // 14.
        for (const QString& tag : tags)
            next.words_.push_back(addText(tag));
        for (const QString& link : links)
            next.words_.push_back(addText(link));
        entry.tagCount = std::uint16_t(std::min<qsizetype>(tags.size(), UINT16_MAX));
        entry.linkCount = std::uint16_t(std::min<qsizetype>(links.size(), UINT16_MAX));
        // Set even if the file was too large or unreadable. Otherwise the entry would look as if
        // its headings were missing, and the file would be tried again on every scan.
        entry.hasHeadings = wantsHeadings_;
        for (const TMBHeadingRecord& heading : headings)
            next.headings_.push_back({.title = addText(heading.title),
                                      .slug = addText(heading.slug),
                                      .offset = std::uint32_t(heading.offset),
                                      .level = std::uint8_t(heading.level)});
        entry.headingCount = std::uint32_t(headings.size());
        next.entries_.push_back(entry);
        return true;
    }

    // Copies an unchanged entry's words and headings into the new snapshot's text.
    void takeOver(const TMBProjectIndexSnapshot::Entry& before, TMBProjectIndexSnapshot::Entry& entry)
    {
        TMBProjectIndexSnapshot& next = *next_;
        // Tags and links lie next to each other, so one loop copies both and keeps their order.
        for (std::uint32_t word = 0; word < std::uint32_t(before.tagCount) + before.linkCount; ++word)
            next.words_.push_back(addText(previous_->textOf(previous_->words_[before.firstWord + word])));
        for (std::uint32_t index = 0; index < before.headingCount; ++index) {
            // Level and offset carry over as they are; the two spans point into the previous text
            // and must be made anew.
            TMBProjectIndexSnapshot::Heading heading = previous_->headings_[before.firstHeading + index];
            heading.title = addText(previous_->textOf(heading.title));
            heading.slug = addText(previous_->textOf(heading.slug));
            next.headings_.push_back(heading);
        }
        entry.tagCount = before.tagCount;
        entry.linkCount = before.linkCount;
        entry.headingCount = before.headingCount;
        entry.hasHeadings = before.hasHeadings;
    }

    // A file that cannot be read or is not UTF-8 keeps an entry without marks.
    void readMarks(const QString& path, QSet<QString>& tags, QSet<QString>& links, std::vector<TMBHeadingRecord>& headings)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Read, not mapped: unmapping thousands of small files costs every thread of the program a
        // TLB shootdown, the main thread included.
        const QByteArray bytes = file.read(TMBIndexedFileSizeLimit + 1);
        // Stateless makes a character cut off at the end of the bytes count as an error, instead
        // of being held back for a next call.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // decode() converts only when its result becomes a QString, so the type must be spelled
        // out here for hasError() below to mean anything.
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return;
        TMBScanMarkdown(text, tags, links);
        if (!wantsHeadings_)
            return;
        // Tags and links are already filled in at this point and survive a failure here.
        try {
            const Loftra::TMBLoftraSession session(text.toStdU16String());
            headings = TMBSessionHeadings(session);
        } catch (const std::exception&) {
            // Too large for the memory available: the entry goes without headings.
        }
    }

    std::shared_ptr<const TMBProjectIndexSnapshot> previous_;
    const bool wantsHeadings_;
    std::shared_ptr<TMBProjectIndexSnapshot> next_;
};

// The empty snapshot means snapshot() has something to return before the first scan. The watcher
// gets its folders only in install(), so the first scan has to be asked for.
TMBProjectIndex::TMBProjectIndex(const QString& root, QObject* parent)
    : QObject(parent), root_(QDir::cleanPath(root)), snapshot_(std::make_shared<TMBProjectIndexSnapshot>()),
      watcher_(std::make_unique<TMBFolderWatcher>([this] { folderChanged(); })),
      abandoned_(std::make_shared<std::atomic<bool>>(false))
{
    changeDelay_.setSingleShot(true);
    changeDelay_.setInterval(changeDelayMilliseconds);
    connect(&changeDelay_, &QTimer::timeout, this, [this] { scan(); });
}

// Does not wait for a running scan. The worker shares ownership of the flag, so it can still read
// it after the index is gone.
TMBProjectIndex::~TMBProjectIndex()
{
    *abandoned_ = true;
}

// The lock covers only the copying of the pointer. The caller's copy keeps its snapshot alive
// after install() has put another in place.
std::shared_ptr<const TMBProjectIndexSnapshot> TMBProjectIndex::snapshot() const
{
    const std::lock_guard lock(snapshotLock_);
    return snapshot_;
}

// The observer lasts as long as its context; a null context counts as destroyed, so its observer
// is dropped uncalled.
void TMBProjectIndex::onChanged(QObject* context, std::function<void()> observer)
{
    changeObservers_.emplace_back(context, std::move(observer));
}

// These run after the change observers, and only if the document list, a read file or the settings
// date changed.
void TMBProjectIndex::onChaptersChanged(QObject* context, std::function<void()> observer)
{
    chapterObservers_.emplace_back(context, std::move(observer));
}

void TMBProjectIndex::notify(Observers& observers)
{
    std::erase_if(observers, [](const auto& observer) { return observer.first.isNull(); });
    // A copy: an observer may add observers.
    const Observers current = observers;
    // The context is tested again because an earlier observer in this round may have destroyed it.
    // Observers added meanwhile wait for the next round.
    for (const auto& [context, observer] : current)
        if (context)
            observer();
}

// One scan runs at a time. Calls made during it collapse into a single further scan, started by
// install().
void TMBProjectIndex::scan()
{
    if (scanning_) {
        pending_ = true;
        return;
    }
    scanning_ = true;
    pending_ = false;
    const QPointer<TMBProjectIndex> self(this);
    // The worker gets copies of all it needs and does not touch the index, which may be destroyed
    // while it runs.
    QThreadPool::globalInstance()->start(
        [self, root = root_, previous = snapshot(), wantsHeadings = wantsHeadings_, abandoned = abandoned_] {
            auto [next, chaptersChanged] = TMBProjectIndexScan(previous, wantsHeadings).run(root, *abandoned);
            if (*abandoned)
                return;
            // Posted to the application object, not to the index, which may be gone by then; self
            // is tested on the main thread just before use.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, next = std::move(next), chaptersChanged] {
                    if (self)
                        self->install(next, chaptersChanged);
                },
                Qt::QueuedConnection);
        });
}

void TMBProjectIndex::install(std::shared_ptr<const TMBProjectIndexSnapshot> next, bool chaptersChanged)
{
    // Must come before the swap below, while snapshot() still returns the old one. The watcher too
    // needs next before it is moved away.
    const bool settingsChanged = snapshot()->settingsDate() != next->settingsDate();
    watcher_->watch(next->folders());
    {
        const std::lock_guard lock(snapshotLock_);
        snapshot_ = std::move(next);
    }
    // Cleared before the observers run, so one that calls scan() starts it at once. That call also
    // clears pending_, which spares the extra scan below.
    scanning_ = false;
    notify(changeObservers_);
    if (chaptersChanged || settingsChanged)
        notify(chapterObservers_);
    if (pending_)
        scan();
}

void TMBProjectIndex::folderChanged()
{
    // Starting a running timer begins the wait again: events at 0, 20 and 45 ms lead to one scan
    // at about 105 ms.
    changeDelay_.start();
}

} // namespace TMB
