// The history store's everyday costs: recording a saved version (hash, compare with the newest
// version, insert, commit to disk), queueing one while the database is held, and listing a document's versions for the
// versions pane, which must not read the version texts. Full versions are listed beside the summaries so the difference
// shows what the texts would cost.

#include "TMBCore/history/TMBHistory.h"
#include "TMBCore/history/TMBVersionQueue.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace TMB::Loftra;

namespace {

class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tambrel-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~BenchFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

constexpr const char* document = "0E3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8";

std::string proseBytes(std::size_t bytes)
{
    std::string text = TMBToUTF8(TMB::Bench::proseDocument(bytes));
    text.resize(bytes, '\n');
    return text;
}

// A save of a document of the given size that differs from the one before, so every save is a row.
void recordSavedVersion(benchmark::State& state)
{
    BenchFolder folder;
    const auto store = TMBDocumentStore::open(folder.path() / "history");
    const auto file = folder.path() / "Book.md";
    std::string text = proseBytes(static_cast<std::size_t>(state.range(0)));
    std::ofstream(file) << text;
    std::size_t saves = 0;
    for (auto _ : state) {
        text[saves++ % text.size()] ^= 1;
        store->recordSavedData(text, document, file, "");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(recordSavedVersion)->RangeMultiplier(10)->Range(10'000, 10'000'000)->Unit(benchmark::kMillisecond);

// What a save waits for on the history while another program holds the database: the version
// goes into the durable queue (written and flushed), and the save goes on. Compared with
// recordSavedVersion, which a held database would keep waiting for seconds and then fail.
void queueSavedVersionWhileTheDatabaseIsHeld(benchmark::State& state)
{
    BenchFolder folder;
    const auto store = TMBDocumentStore::open(folder.path() / "history");
    const auto file = folder.path() / "Book.md";
    std::string text = proseBytes(static_cast<std::size_t>(state.range(0)));
    std::ofstream(file) << text;
    sqlite3* other = nullptr;
    sqlite3_open((folder.path() / "history" / "DocumentHistory.sqlite").c_str(), &other);
    sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    {
        TMBVersionQueue queue(store);
        const auto queued = store->directory() / std::string(TMBQueuedVersionsFolderName);
        std::size_t saves = 0;
        for (auto _ : state) {
            text[saves++ % text.size()] ^= 1;
            queue.enqueue(text, document, file, "");
            state.PauseTiming();
            for (const auto& entry : std::filesystem::directory_iterator(queued))
                std::filesystem::remove(entry.path());
            state.ResumeTiming();
        }
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(other);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(queueSavedVersionWhileTheDatabaseIsHeld)
    ->RangeMultiplier(10)
    ->Range(10'000, 10'000'000)
    ->Unit(benchmark::kMillisecond);

// An unnamed save equal to the newest version: hashed and compared, nothing written.
void recordUnchangedSave(benchmark::State& state)
{
    BenchFolder folder;
    const auto store = TMBDocumentStore::open(folder.path() / "history");
    const auto file = folder.path() / "Book.md";
    const std::string text = proseBytes(static_cast<std::size_t>(state.range(0)));
    std::ofstream(file) << text;
    store->recordSavedData(text, document, file, "");
    for (auto _ : state)
        store->recordSavedData(text, document, file, "");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(recordUnchangedSave)->RangeMultiplier(10)->Range(10'000, 10'000'000)->Unit(benchmark::kMillisecond);

// A store holding `count` versions of 10 KB of one document, made in one import.
std::shared_ptr<TMBDocumentStore> storeWithVersions(const std::filesystem::path& folder, std::int64_t count)
{
    const auto store = TMBDocumentStore::open(folder);
    TMBPlistArray items;
    const std::string base = proseBytes(10'000);
    for (std::int64_t index = 0; index < count; ++index) {
        const std::string text = base + std::to_string(index);
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "%08llX-0000-4000-8000-000000000000", static_cast<unsigned long long>(index));
        items.push_back(TMBPlistDictionary{{"kind", "version"},
                                           {"uuid", uuid},
                                           {"documentUUID", document},
                                           {"name", ""},
                                           {"savedAt", static_cast<double>(1'700'000'000 + index)},
                                           {"data", TMBPlistData{text}},
                                           {"hash", TMBContentHash(text)}});
    }
    store->importPortableItems(items);
    return store;
}

void listVersionSummaries(benchmark::State& state)
{
    BenchFolder folder;
    const auto store = storeWithVersions(folder.path(), state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->savedVersionSummariesForDocumentUUID(document));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(listVersionSummaries)->RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMillisecond);

void listFullVersions(benchmark::State& state)
{
    BenchFolder folder;
    const auto store = storeWithVersions(folder.path(), state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->savedVersionsForDocumentUUID(document));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(listFullVersions)->RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMillisecond);

} // namespace
