// The queue of versions on their way into the store: a database held by another program delays
// them and loses none, versions queued when the program stopped are recorded on the next start,
// and a damaged queue file or a file that went away stops nothing behind it.

#include "HistoryTestSupport.h"

#include "TMBCore/history/TMBVersionQueue.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace TMB::Loftra::testing {
namespace {

using namespace std::chrono_literals;

// Checks the queue from outside, through the files in its folder and the versions that reach the
// store.
class VersionQueueTest : public StoreTest {
protected:
    std::filesystem::path queueFolder() const { return store->directory() / std::string(TMBQueuedVersionsFolderName); }

    // Counts by extension, so other files in the folder do not matter. The folder must exist,
    // because the iterator throws on a missing one.
    size_t queuedCount() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(queueFolder()))
            count += entry.path().extension() == ".version";
        return count;
    }

    std::vector<std::string> texts(const std::string& identity) const
    {
        std::vector<std::string> newestFirst;
        for (const TMBSavedVersion& version : store->savedVersionsForDocumentUUID(identity))
            newestFirst.push_back(version.data);
        return newestFirst;
    }
};

// Another program's write transaction on the store's database, held until release().
class DatabaseLock {
public:
    explicit DatabaseLock(const std::filesystem::path& folder)
    {
        sqlite3_open((folder / "DocumentHistory.sqlite").c_str(), &connection_);
        // IMMEDIATE takes the write lock at once. A plain BEGIN would take none before its first
        // write, and the queue could record in the meantime.
        EXPECT_EQ(sqlite3_exec(connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // After an explicit release() this second ROLLBACK finds no transaction; its error is ignored.
    ~DatabaseLock()
    {
        release();
        sqlite3_close(connection_);
    }
    void release() { sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr); }

private:
    sqlite3* connection_ = nullptr;
};

TEST_F(VersionQueueTest, ABusyDatabaseDelaysVersionsAndLosesNone)
{
    const auto file = markdown("Busy.md", "one");
    const std::string identity = store->documentUUIDForFile(file);
    TMBVersionQueue queue(store);
    // Declared after the queue and so destroyed before it: the database is free again when the
    // queue's destructor runs, even if an ASSERT leaves the test early.
    DatabaseLock lock(historyFolder);
    for (const char* text : {"one", "two", "three"})
        queue.enqueue(text, identity, file, "");
    EXPECT_EQ(queuedCount(), 3u) << "every version is queued on disk while the database is held";
    lock.release();
    ASSERT_TRUE(queue.waitUntilEmpty(20s));
    EXPECT_EQ(texts(identity), (std::vector<std::string>{"three", "two", "one"}));
    const auto versions = store->savedVersionsForDocumentUUID(identity);
    EXPECT_EQ(queuedCount(), 0u);
    ASSERT_EQ(versions.size(), 3u);
}

TEST_F(VersionQueueTest, VersionsQueuedWhenTheProgramStoppedAreRecordedOnTheNextStart)
{
    const auto file = markdown("Stopped.md", "first");
    const std::string identity = store->documentUUIDForFile(file);
    const auto kept = temporary.path() / "kept-queue";
    {
        TMBVersionQueue queue(store);
        DatabaseLock lock(historyFolder);
        queue.enqueue("first", identity, file, "");
        queue.enqueue("second", identity, file, "Named");
        // What a killed program leaves behind: the queue folder as it is now.
        std::filesystem::copy(queueFolder(), kept);
    }
    // A store in a folder of its own: whatever the first queue still records after its lock goes
    // cannot be counted here.
    TemporaryFolder otherHistory;
    auto restarted = TMBDocumentStore::open(otherHistory.path());
    // The files must be in place before the queue is made, as they would be when a program starts.
    std::filesystem::copy(kept, restarted->directory() / std::string(TMBQueuedVersionsFolderName));
    TMBVersionQueue queue(restarted);
    ASSERT_TRUE(queue.waitUntilEmpty(20s));
    const auto versions = restarted->savedVersionsForDocumentUUID(identity);
    ASSERT_EQ(versions.size(), 2u);
    // Newest first, so the version queued second comes at index 0, and its name has come through
    // the queue file with it.
    EXPECT_EQ(versions[0].data, "second");
    EXPECT_EQ(versions[0].name, "Named");
    EXPECT_EQ(versions[1].data, "first");
}

TEST_F(VersionQueueTest, ADamagedQueueFileOrAVanishedFileStopsNothingBehindIt)
{
    const auto file = markdown("Moving.md", "text");
    const std::string identity = store->documentUUIDForFile(file);
    std::filesystem::create_directories(queueFolder());
    writeFile(queueFolder() / "00000000000000000001.version", "not a property list");
    // The handler may run on another thread, so this mutex guards `refusals`. Both are declared
    // before the queue and so outlive it.
    std::mutex mutex;
    std::vector<std::string> refusals;
    TMBVersionQueue queue(store, [&](const std::string&, const TMBError& error) {
        std::lock_guard lock(mutex);
        refusals.push_back(error.message());
    });
    queue.enqueue("before the move", identity, file, "");
    const auto moved = documents / "Gone.md";
    // From here `file` names nothing on disk, yet the next version is queued under that old path.
    // The identity ties it to the document.
    std::filesystem::rename(file, moved);
    queue.enqueue("after the move", identity, file, "");
    ASSERT_TRUE(queue.waitUntilEmpty(20s));
    EXPECT_EQ(texts(identity), (std::vector<std::string>{"after the move", "before the move"}));
    // The queue is still alive here, so reading the list needs the lock too.
    std::lock_guard lock(mutex);
    EXPECT_EQ(refusals.size(), 1u) << "the damaged file is reported once and removed";
    EXPECT_EQ(queuedCount(), 0u);
}

} // namespace
} // namespace TMB::Loftra::testing
