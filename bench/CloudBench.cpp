// Cloud backup: what a save with recovery consent costs the main thread (the queueing of its copy;
// the upload runs on the work queue), beside what writing the same bytes to a file costs; and
// listing every recovery copy of an account from a backup folder and from a WebDAV server (Apache on
// loopback, when installed), for 1,000 and 10,000 copies: cold, warm, and a new store on a computer
// that listed before.

#include "TMBCore/cloud/TMBCloud.h"
#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"
#include "TMBCore/history/TMBDocumentStore.h"

#include "../tests/cloud/webdav/WebDAVServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace TMB::Loftra;

constexpr std::string_view container = "iCloud.com.tambrel.bench";
constexpr std::string_view document = "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D";

struct Folder {
    std::filesystem::path path;
    Folder()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "tmb-cloud-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

class Defaults final : public TMBCloudDefaults {
public:
    std::optional<TMBPlistValue> value(std::string_view key) const override
    {
        const auto found = values.find(std::string(key));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setValue(std::string_view key, const TMBPlistValue& value) override { values[std::string(key)] = value; }
    void removeValue(std::string_view key) override { values.erase(std::string(key)); }
    std::map<std::string, TMBPlistValue> values;
};

// Work and answers both wait in queues the benchmark runs itself.
struct Queues {
    std::shared_ptr<std::deque<std::function<void()>>> work = std::make_shared<std::deque<std::function<void()>>>();
    std::shared_ptr<std::deque<std::function<void()>>> main = std::make_shared<std::deque<std::function<void()>>>();
    TMBCloudQueues queues() const
    {
        return {.work = [work = work](std::function<void()> task) { work->push_back(std::move(task)); },
                .main = [main = main](std::function<void()> task) { main->push_back(std::move(task)); },
                .isMainThread = [] { return true; }};
    }
    void runAll() const
    {
        while (!work->empty() || !main->empty()) {
            for (auto* queue : {work.get(), main.get()}) {
                while (!queue->empty()) {
                    auto task = std::move(queue->front());
                    queue->pop_front();
                    task();
                }
            }
        }
    }
};

std::string text(size_t size, int variant)
{
    std::string bytes = "# Draft " + std::to_string(variant) + "\n\n";
    while (bytes.size() < size)
        bytes += "A sentence of the draft that the writer saves again. ";
    bytes.resize(size);
    return bytes;
}

// The main thread's part of a save with recovery consent: the copy of the saved bytes handed to the
// coordinator (as the writing document hands it) and its queueing in the outbox; the text of each
// save is made outside the timed part.
void BM_SaveQueuesRecoveryCopy(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    Folder folder;
    Queues queues;
    auto defaults = std::make_shared<Defaults>();
    auto store = TMBBackupFolderStore::open(folder.path / "Backup", container);
    auto documents = TMBDocumentStore::open(folder.path / "home");
    auto account = TMBCloudAccount::overStore(container, store, defaults, queues.queues());
    account->refresh([](std::optional<TMBError>) {});
    queues.runAll();
    account->setConsent(true, document, TMBConsentRecovery);
    auto sync = TMBCloudSyncCoordinator::make(
        documents, account, std::make_shared<TMBCloudHistory>(std::make_shared<TMBRecordHistoryTransport>(store), queues.queues()),
        std::make_shared<TMBCloudBackup>(store, queues.queues()), defaults, queues.queues());
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto saved = text(size, ++variant);
        state.ResumeTiming();
        sync->synchronizeDocumentUUID(std::string(document), std::string(saved),
                                      [](std::string, std::optional<TMBError>) {});
        state.PauseTiming();
        queues.runAll(); // the upload, off the timed main-thread part
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveQueuesRecoveryCopy)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(20);

// What the save itself costs: the same bytes written to a file and flushed.
void BM_SaveWritesTheFile(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    Folder folder;
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto bytes = text(size, ++variant);
        state.ResumeTiming();
        const auto file = folder.path / "notes.md";
        FILE* stream = std::fopen((file.string() + ".new").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fflush(stream);
        ::fsync(::fileno(stream));
        std::fclose(stream);
        std::filesystem::rename(file.string() + ".new", file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveWritesTheFile)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(20);

// Recovery-copy records first to last - 1 (without their asset files, which listings never read).
void fill(TMBCloudRecordStore& store, int count, int first = 0)
{
    for (int index = first; index < count; ++index) {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "AAAAAAAA-1111-4222-8333-%012d", index);
        store.saveRecords(TMBCloudDefaultZone,
                          {TMBCloudRecord{.type = "TambrelTextBackup",
                                          .name = std::string("tambrel-text-") + uuid,
                                          .fields = {{"uuid", std::string(uuid)},
                                                     {"documentUUID", std::string(document)},
                                                     {"savedAt", TMB::Plist::TMBPlistDate{1700000000.0 + index}},
                                                     {"hash", std::string(64, 'a')}},
                                          .changeTag = {}}},
                          false);
    }
}

void list(benchmark::State& state, const std::shared_ptr<TMBCloudRecordStore>& store)
{
    Queues queues;
    TMBCloudBackup backup(store, queues.queues());
    backup.setPageSize(400);
    size_t listed = 0;
    for (auto _ : state) {
        backup.allSavedBackups([&](std::optional<TMBPlistArray> list, std::optional<TMBError> error) {
            listed = list ? list->size() : 0;
            if (error)
                state.SkipWithError(error->message().c_str());
        });
        queues.runAll();
    }
    state.counters["copies"] = static_cast<double>(listed);
}

void BM_ListCopiesFromABackupFolder(benchmark::State& state)
{
    Folder folder;
    auto store = TMBBackupFolderStore::open(folder.path / "Backup", container);
    fill(*store, static_cast<int>(state.range(0)));
    list(state, store);
}
BENCHMARK(BM_ListCopiesFromABackupFolder)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A server filled with `count` copies by several devices at once, as a server takes them; filled
// once per count and kept for every listing case.
struct FilledServer {
    Folder folder;
    TMB::Loftra::testing::WebDAVServer server{folder.path / "server"};
    bool started = server.start();

    std::shared_ptr<TMBWebDAVStore> store(const std::filesystem::path& cacheFolder = {}) const
    {
        return std::make_shared<TMBWebDAVStore>(TMBWebDAVAccount{.url = QUrl(QString::fromStdString(server.url())),
                                                                 .user = TMB::Loftra::testing::WebDAVServer::user,
                                                                 .password = TMB::Loftra::testing::WebDAVServer::password},
                                                container, cacheFolder);
    }

    // Removes what listings left on the server for other computers (the zones' summary lists).
    void forgetSummaryLists() const
    {
        std::vector<std::filesystem::path> lists;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(server.root())) {
            if (entry.path().filename() == "record-summaries.txt")
                lists.push_back(entry.path());
        }
        for (const auto& list : lists)
            std::filesystem::remove(list);
    }

    static FilledServer* filled(int count)
    {
        static std::map<int, std::unique_ptr<FilledServer>> servers;
        auto& filled = servers[count];
        if (!filled) {
            filled = std::make_unique<FilledServer>();
            if (!filled->started)
                return nullptr;
            constexpr int devices = 6;
            std::vector<std::unique_ptr<QThread>> threads;
            for (int device = 0; device < devices; ++device) {
                threads.emplace_back(QThread::create([&, device] {
                    fill(*filled->store(), count * (device + 1) / devices, count * device / devices);
                }));
                threads.back()->start();
            }
            for (auto& thread : threads)
                thread->wait();
        }
        return filled.get();
    }
};

// Four cases: 0 cold (a new store on a computer that never listed the account, and no listing left
// a summary list on the server: every summary comes with the one PROPFIND), 1 warm (the same store
// lists again: ETags only), 2 a new store on a computer that listed before (the summaries it kept
// in its cache files), 3 a new computer after another listed (the zone's summary list on the
// server, then ETags only). The time is until the listing's answer arrives; what the listing leaves
// to do beside it (writing a cache file, a summary list) is not.
void BM_ListCopiesFromWebDAV(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "CloudBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    if (!TMB::Loftra::testing::WebDAVServer::available())
        return state.SkipWithError("apache2 is not installed");
    const auto* filled = FilledServer::filled(static_cast<int>(state.range(0)));
    if (!filled)
        return state.SkipWithError("Apache did not start");
    const int listingCase = static_cast<int>(state.range(1));
    Folder cache;
    const auto shared = filled->store(cache.path);
    if (listingCase != 0) {
        Queues queues;
        TMBCloudBackup backup(listingCase == 1 ? shared : filled->store(listingCase == 2 ? cache.path : ""),
                              queues.queues());
        backup.allSavedBackups([](std::optional<TMBPlistArray>, std::optional<TMBError>) {});
        queues.runAll(); // the first listing, which learns every summary
    } // a store that goes away has written its cache files and summary lists
    Queues queues;
    size_t listed = 0;
    for (auto _ : state) {
        if (listingCase == 0)
            filled->forgetSummaryLists();
        Folder newComputer; // empty: a new computer's listing finds no cache file
        TMBCloudBackup backup(listingCase == 1 ? shared : filled->store(listingCase == 2 ? cache.path : newComputer.path),
                              queues.queues());
        backup.setPageSize(400);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point answered;
        backup.allSavedBackups([&](std::optional<TMBPlistArray> list, std::optional<TMBError> error) {
            answered = std::chrono::steady_clock::now();
            listed = list ? list->size() : 0;
            if (error)
                state.SkipWithError(error->message().c_str());
        });
        queues.runAll();
        state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
    }
    state.counters["copies"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListCopiesFromWebDAV)
    ->ArgsProduct({{1'000, 10'000}, {0, 1, 2, 3}})
    ->ArgNames({"copies", "case"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
