// The cloud services against a real WebDAV server (Apache with mod_dav on a loopback port): the
// core of the text backups, the catalog and the history, two devices backing up one document at
// once, and a server that goes away in the middle of an upload.

#include "cloud/CloudTestSupport.h"
#include "cloud/webdav/WebDAVServer.h"

#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"

#include <QCoreApplication>
#include <QThread>

#include <nlohmann/json.hpp>

namespace TMB::Loftra {
namespace {

using namespace testing;
using Plist::TMBPlistArray;
using Plist::TMBPlistData;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

// The tests that save something use this one document UUID; they don't meet, since each fixture
// has a server folder and port of its own.
constexpr std::string_view document = "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D";

// Built on the first call and kept until the process ends. QCoreApplication holds a reference to
// argc and keeps using argv, so both are static like the object itself; as plain locals they would
// dangle after the first return.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "tmb_cloud_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Reads of record documents among the logged requests.
long recordReads(const std::vector<std::string>& requests)
{
    // The log format is method, path, status, so the space after ".json" pins the match to the end
    // of the path: "GET /dav/a.json 200" counts, a path that merely contains ".json" further in
    // does not. The status is not looked at, so a read answered 404 counts too.
    return std::count_if(requests.begin(), requests.end(), [](const std::string& line) {
        return line.starts_with("GET ") && line.find(".json ") != std::string::npos;
    });
}

// Requests of the default zone's summary list with `verb` among the logged requests; with a status
// class ("2"), only those answered so.
long summaryListRequests(const std::vector<std::string>& requests, std::string_view verb, std::string_view statusClass = "")
{
    const std::string start = std::string(verb) + " ";
    // The trailing space belongs to the pattern, so that the text right after a match is the
    // status itself.
    const std::string path = "/_defaultZone/record-summaries.txt ";
    // For "PUT /dav/x/_defaultZone/record-summaries.txt 201" the rest after the path is "201",
    // which starts with "2" and counts; a 412 would not. An empty class is a prefix of anything
    // and lets every status through. The npos test must stay ahead of the substr, which would
    // otherwise be given a wrapped position.
    return std::count_if(requests.begin(), requests.end(), [&](const std::string& line) {
        const auto found = line.find(path);
        return line.starts_with(start) && found != std::string::npos &&
               std::string_view(line).substr(found + path.size()).starts_with(statusClass);
    });
}

// Listings of the default zone among the logged requests.
long zoneListings(const std::vector<std::string>& requests)
{
    // The slash and space after the zone's name restrict this to requests for the collection
    // itself, not for a member below it. A listing of ETags and one of summaries look alike in the
    // log, so both count.
    return std::count_if(requests.begin(), requests.end(), [](const std::string& line) {
        return line.starts_with("PROPFIND ") && line.find("/_defaultZone/ ") != std::string::npos;
    });
}

// Gives the savedAt of the first copy with this UUID, or -1 when the list has none. No test
// expects -1, so a missing copy shows up as a failed comparison. Each entry looked at must hold
// "uuid" as a string, and the match a "savedAt" date, because the results of find and get are
// dereferenced unchecked.
double savedAtOf(const TMBPlistArray& list, std::string_view uuid)
{
    for (const auto& copy : list) {
        if (*copy.find("uuid")->get<std::string>() == uuid)
            return copy.find("savedAt")->get<Plist::TMBPlistDate>()->secondsSince1970;
    }
    return -1.0;
}

// Gives each test a server, started in SetUp, and stores to reach it with. Members are destroyed
// in reverse order, so the server is stopped before the folder with its configuration, log and
// documents goes; keep folder declared first. The server is a pointer because it is made only once
// Apache is known to be installed.
struct WebDAVFixture : ::testing::Test {
    ScratchFolder folder;
    std::unique_ptr<WebDAVServer> server;
    ManualQueues manual;

    void SetUp() override
    {
        application();
        if (!WebDAVServer::available())
            GTEST_SKIP() << "apache2 is not installed (scripts/setup installs it)";
        // The constructor already picks the port and writes the configuration and password file;
        // start() then has only to launch Apache.
        server = std::make_unique<WebDAVServer>(folder.path / "server");
        // start() polls the port 200 times, 25 ms apart, so a server that does not come up fails
        // the test after about five seconds.
        ASSERT_TRUE(server->start()) << "Apache did not start";
    }
    // Every call makes a new store, which knows nothing that earlier ones learnt in memory. That
    // is how the tests play another device; pass the same pointer on to play the same one.
    std::shared_ptr<TMBWebDAVStore> store(const char* password = WebDAVServer::password,
                                          const std::filesystem::path& cacheFolder = {}) const
    {
        return std::make_shared<TMBWebDAVStore>(
            TMBWebDAVAccount{.url = QUrl(QString::fromStdString(server->url())),
                             .user = WebDAVServer::user,
                             .password = password},
            testContainer, cacheFolder);
    }
    // A store of this computer, which keeps what its listings learnt in the cache folder.
    std::shared_ptr<TMBWebDAVStore> cachedStore() const { return store(WebDAVServer::password, folder.path / "cache"); }

    // Another program (or a device between the two requests of its save) rewrites a record's
    // document on the server, leaving its summary property as it was.
    void rewriteSavedAt(std::string_view recordName, double savedAt) const
    {
        // An ASSERT in a helper returns from the helper alone. If the record is missing the test
        // goes on, and its later expectations on savedAt fail.
        const auto written = serverFile(std::string(recordName) + ".json");
        ASSERT_FALSE(written.empty());
        std::ifstream stored(written);
        auto record = nlohmann::json::parse(stored);
        stored.close();
        // A field's value sits one level down, under "d", beside whatever else describes the
        // field; the rest of the record is written back as it was read.
        record["fields"]["savedAt"]["d"] = savedAt;
        // Writing the file directly goes around mod_dav, so its property database still holds the
        // old summary. Apache makes the ETag from the file's own attributes, so that does change,
        // and the summary now names another version than the document has.
        std::ofstream(written, std::ios::trunc) << record.dump();
    }
    // The file of a member on the server; empty when there is none.
    std::filesystem::path serverFile(const std::string& name) const
    {
        // Walks the whole tree, since callers know a member's name but not its folder. The first
        // match wins, so the name should be unique on the server.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(server->root())) {
            if (entry.path().filename() == name &&
                entry.path().parent_path().filename() != ".DAV") // the server's property database
                return entry.path();
        }
        return {};
    }
    // Saves copies with texts "v0", "v1" and so on, one second apart. They go through a store of
    // their own, so a device under test learns of them only from the server. A count of 0 saves
    // nothing, and the prefix is then not used and may be empty.
    void saveCopies(int count, std::string_view uuidPrefix, double savedAt = 30)
    {
        TMBCloudBackup backup(store(), manual.queues());
        for (int index = 0; index < count; ++index) {
            // Eight characters of prefix, the fixed middle and twelve digits make 36, plus the
            // terminating zero. Prefix "DDDDDDDD" and index 1 give
            // "DDDDDDDD-1111-4222-8333-000000000001", saved at 31 by default.
            char uuid[37];
            std::snprintf(uuid, sizeof uuid, "%.8s-1111-4222-8333-%012d", uuidPrefix.data(), index);
            ASSERT_EQ(ask<TMBPlistDictionary>([&](auto completion) {
                          backup.backupSavedData("v" + std::to_string(index), std::string(document), uuid,
                                                 savedAt + index, completion);
                      }).outcome(),
                      "ok");
        }
    }
    // The requests the server answered while `work` ran (a marker request on each side).
    std::vector<std::string> requestsDuring(const std::function<void()>& work)
    {
        // The log only grows, so the first reading is a prefix of the second. If it has 20 lines,
        // the last being its marker, and the work makes 3 requests, the second reading has 24:
        // skipping 20 and dropping the closing marker leaves those 3. This needs a marker to be a
        // single request, and the work to have no requests outstanding when it returns.
        const auto before = loggedUntilMarker();
        work();
        const auto after = loggedUntilMarker();
        return {after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end() - 1};
    }
    std::vector<std::string> loggedUntilMarker()
    {
        // A new number each time, because requestsUntil searches the whole log and would be
        // satisfied at once by an earlier marker with the same name.
        const std::string zone = "marker-" + std::to_string(++markers);
        // No zone has this name, so the fetch is expected to throw; what matters is the line it
        // leaves in the log. If that line does not appear within about two seconds, requestsUntil
        // throws.
        EXPECT_THROW(store()->fetchZone(zone), TMBError);
        return server->requestsUntil(zone);
    }
    int markers = 0;

    // Turns an asynchronous call into a plain one: the call puts its work on the manual queues,
    // and drain() runs it on this thread until the completion has filled the answer. It uses the
    // fixture's queues, so it is for the test's main thread.
    template <typename T, typename Call>
    Answer<T> ask(Call call)
    {
        Answer<T> answer;
        call(answer.completion());
        manual.drain();
        return answer;
    }
};

TEST(WebDAVAccount, RefusesUnsafeAddresses)
{
    struct Case {
        const char* name;
        const char* url;
        bool refused;
    };
    // Plain http passes for the loopback names and addresses, where the password does not leave
    // the machine; any other host needs https.
    const Case cases[] = {
        {"https", "https://cloud.example.org/remote.php/dav/files/me/", false},
        {"plain http to another host", "http://cloud.example.org/dav/", true},
        {"plain http to loopback", "http://127.0.0.1:8080/dav/", false},
        {"plain http to localhost", "http://localhost/dav/", false},
        {"plain http to IPv6 loopback", "http://[::1]/dav/", false},
        {"another scheme", "ftp://cloud.example.org/", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBWebDAVAccount account{.url = QUrl(test.url), .user = "me", .password = "x"};
        EXPECT_EQ(TMBWebDAVStore::refusalOfAccount(account).has_value(), test.refused);
    }
    // The constructor applies the same rule, so a caller that skips refusalOfAccount still gets no
    // store for such an address.
    EXPECT_THROW(TMBWebDAVStore(TMBWebDAVAccount{.url = QUrl("http://example.org/"), .user = "me", .password = "x"},
                                testContainer),
                 TMBError);
}

TEST_F(WebDAVFixture, VerifiesTheAccountAndRefusesAWrongPassword)
{
    EXPECT_EQ(store()->accountStatus(), TMBCloudAccountStatus::available);
    const auto name = store()->currentUserRecordName();
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "user:writer@http://127.0.0.1:" + server->url().substr(17, server->url().size() - 17 - 5) + "/dav/");
    EXPECT_EQ(store("wrong")->accountStatus(), TMBCloudAccountStatus::noAccount);
    auto defaults = std::make_shared<MemoryDefaults>();
    auto account = TMBCloudAccount::overStore(testContainer, store("wrong"), defaults, manual.queues());
    std::optional<TMBError> error;
    // The same wrong password seen one layer up: the account object reports it as an error to its
    // completion, which has run once the queues are drained.
    account->refresh([&](std::optional<TMBError> e) { error = std::move(e); });
    manual.drain();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Sign in to iCloud before using cloud recovery.");
}

TEST_F(WebDAVFixture, TextBackupsAreImmutableAndCheckedOnTheServer)
{
    TMBCloudBackup backup(store(), manual.queues());
    // Two a page makes the five copies saved below span three pages, so the listing has to join
    // pages.
    backup.setPageSize(2);
    const auto save = [&](std::string bytes, std::string snapshot, double savedAt) {
        return ask<TMBPlistDictionary>([&](auto completion) {
            backup.backupSavedData(std::move(bytes), std::string(document), std::move(snapshot), savedAt, completion);
        });
    };
    // 10.0625 is a whole number of sixteenths and so exact in binary; the repeated save compares
    // equal without any rounding.
    const auto first = save("# One\n", "AAAAAAAA-1111-4222-8333-444444444444", 10.0625);
    ASSERT_EQ(first.outcome(), "ok");
    // Saving the same bytes under the same snapshot UUID again succeeds, which lets a device
    // repeat an upload whose answer it lost. Other bytes under that UUID are refused with code 3,
    // and the stored copy stays.
    EXPECT_EQ(save("# One\n", "AAAAAAAA-1111-4222-8333-444444444444", 10.0625).outcome(), "ok");
    EXPECT_EQ(save("# Two\n", "AAAAAAAA-1111-4222-8333-444444444444", 10.0625).error->code(), 3);
    for (int index = 0; index < 4; ++index)
        ASSERT_EQ(save("v" + std::to_string(index), "BBBBBBBB-1111-4222-8333-44444444444" + std::to_string(index),
                       20 + index)
                      .outcome(),
                  "ok");
    const auto listed = ask<TMBPlistArray>(
        [&](auto completion) { backup.savedBackupsForDocumentUUID(std::string(document), completion); });
    ASSERT_EQ(listed.outcome(), "ok");
    ASSERT_EQ(listed.value->size(), 5u);
    // Newest first: the four later copies were saved at 20 to 23, so the one ending in 3 leads and
    // the copy from 10.0625 comes last.
    EXPECT_EQ(*(*listed.value)[0].find("uuid")->get<std::string>(), "BBBBBBBB-1111-4222-8333-444444444443");
    const auto restored = ask<std::string>([&](auto completion) { backup.dataForBackup(*first.value, completion); });
    ASSERT_EQ(restored.outcome(), "ok");
    EXPECT_EQ(*restored.value, "# One\n");

    // Another program replaces the text on the server: the download is refused.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server->root())) {
        if (entry.path().extension() == ".asset" &&
            entry.path().filename().string().starts_with("tambrel-text-AAAAAAAA"))
            std::ofstream(entry.path(), std::ios::trunc) << "# Altered\n";
    }
    // The catalog entry still describes "# One\n", so the altered bytes no longer fit it and give
    // the same code 3 as a conflicting save.
    EXPECT_EQ(ask<std::string>([&](auto completion) { backup.dataForBackup(*first.value, completion); }).error->code(), 3);
}

TEST_F(WebDAVFixture, AListingIsOneRequestAndNeverBelievesASummaryOfAnotherVersion)
{
    TMBCloudBackup backup(store(), manual.queues());
    for (int index = 0; index < 3; ++index) {
        ASSERT_EQ(ask<TMBPlistDictionary>([&](auto completion) {
                      backup.backupSavedData("v" + std::to_string(index), std::string(document),
                                             "CCCCCCCC-1111-4222-8333-44444444444" + std::to_string(index), 30 + index,
                                             completion);
                  }).outcome(),
                  "ok");
    }
    // A listing from another device (a store that has read nothing yet).
    const auto listFresh = [&] {
        // Without a cache folder and with an empty memory, this store must get everything it shows
        // from the server.
        TMBCloudBackup fresh(store(), manual.queues());
        return ask<TMBPlistArray>([&](auto completion) { fresh.allSavedBackups(completion); });
    };

    Answer<TMBPlistArray> listed;
    auto requests = requestsDuring([&] { listed = listFresh(); });
    ASSERT_EQ(listed.outcome(), "ok");
    EXPECT_EQ(listed.value->size(), 3u);
    // The exact count also shows that no summary list was written: three copies are too few for
    // that, and a PUT would be a fourth request.
    EXPECT_EQ(requests.size(), 3u) << "the account check, the zone's summary list (none yet) and one PROPFIND";
    EXPECT_EQ(summaryListRequests(requests, "GET"), 1);
    EXPECT_EQ(recordReads(requests), 0);

    // Another device has written a new version of a record and not yet its summary (its two
    // requests are not one): the listing shows the record as its document holds it.
    rewriteSavedAt("tambrel-text-CCCCCCCC-1111-4222-8333-444444444441", 31.5);
    requests = requestsDuring([&] { listed = listFresh(); });
    ASSERT_EQ(listed.outcome(), "ok");
    // The old summary says 31, so 31.5 can only have come from the document.
    EXPECT_EQ(savedAtOf(*listed.value, "CCCCCCCC-1111-4222-8333-444444444441"), 31.5);
    EXPECT_EQ(recordReads(requests), 1) << "only the record whose summary names another version";

    // That listing brought the summary up to date for everyone.
    requests = requestsDuring([&] { listed = listFresh(); });
    ASSERT_EQ(listed.outcome(), "ok");
    EXPECT_EQ(savedAtOf(*listed.value, "CCCCCCCC-1111-4222-8333-444444444441"), 31.5);
    EXPECT_EQ(recordReads(requests), 0);
}

// A store keeps the summaries it listed, and a new store of this computer finds them in the cache
// file; either believes a kept summary only while the record still has the ETag it names.
TEST_F(WebDAVFixture, AKeptSummaryIsBelievedOnlyForItsETag)
{
    // More copies than a cache file may lack, so the first listing writes one.
    constexpr size_t copies = 12;
    saveCopies(copies, "DDDDDDDD");
    constexpr std::string_view changedName = "tambrel-text-DDDDDDDD-1111-4222-8333-000000000001";
    constexpr std::string_view changedUUID = "DDDDDDDD-1111-4222-8333-000000000001";
    // Held across the cases, so the first case lists with what this store has in memory, while the
    // second opens a new one for every listing.
    auto sameStore = cachedStore();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TMBWebDAVStore>()> listingStore;
        double changedSavedAt;
        long readsOnceKnown; // a cache file is not written again for one record: a new store reads it
    };
    // The two cases change the same record to different times; otherwise the second could pass on
    // the value left by the first.
    const Case cases[] = {
        {"the same store lists again", [&] { return sameStore; }, 40.5, 0},
        {"a new store of this computer lists", [&] { return cachedStore(); }, 41.5, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto list = [&] {
            TMBCloudBackup backup(test.listingStore(), manual.queues());
            return ask<TMBPlistArray>([&](auto completion) { backup.allSavedBackups(completion); });
        };
        ASSERT_EQ(list().outcome(), "ok"); // now known on this computer
        rewriteSavedAt(changedName, test.changedSavedAt);
        Answer<TMBPlistArray> listed;
        auto requests = requestsDuring([&] { listed = list(); });
        ASSERT_EQ(listed.outcome(), "ok");
        ASSERT_EQ(listed.value->size(), copies);
        EXPECT_EQ(savedAtOf(*listed.value, changedUUID), test.changedSavedAt) << "the changed record is read fresh";
        // An untouched neighbour, index 2, still has its 30 + 2 from its kept summary.
        EXPECT_EQ(savedAtOf(*listed.value, "DDDDDDDD-1111-4222-8333-000000000002"), 32.0);
        EXPECT_EQ(recordReads(requests), 1) << "only the record whose ETag changed";
        // One PROPFIND brings the current ETags; the other eleven summaries are reused, so no
        // second one is needed to fetch summaries.
        EXPECT_EQ(zoneListings(requests), 1);
        requests = requestsDuring([&] { listed = list(); });
        ASSERT_EQ(listed.outcome(), "ok");
        EXPECT_EQ(savedAtOf(*listed.value, changedUUID), test.changedSavedAt);
        EXPECT_EQ(recordReads(requests), test.readsOnceKnown) << "the version read is known to the store now";
    }

    // A damaged cache file (torn within its first summary) is no reason to fail: the listing asks
    // the server for the summaries.
    sameStore.reset(); // a store that goes away has written its files
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path / "cache")) {
        ++files;
        // The cache describes the user's documents, so its files are for the owner alone (0600),
        // and the folder below likewise (0700).
        EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::resize_file(entry.path(), 40);
    }
    EXPECT_EQ(files, 1) << "one file for the zone listed";
    EXPECT_EQ(std::filesystem::status(folder.path / "cache").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    TMBCloudBackup fresh(cachedStore(), manual.queues());
    Answer<TMBPlistArray> listed;
    // With the cache unusable the store starts from the summary list on the server. Eleven of its
    // twelve entries still match the ETags listed; the changed record's does not, so its document
    // is read and gives 41.5.
    const auto requests = requestsDuring([&] {
        listed = ask<TMBPlistArray>([&](auto completion) { fresh.allSavedBackups(completion); });
    });
    ASSERT_EQ(listed.outcome(), "ok");
    EXPECT_EQ(savedAtOf(*listed.value, changedUUID), 41.5);
    EXPECT_EQ(recordReads(requests), 1) << "the server's summary list names the changed record's version before";
    EXPECT_EQ(zoneListings(requests), 1);
}

// A computer's first listing of a zone starts from the summary list that a listing elsewhere left on
// the server, believed as a kept summary is: only for the ETag it names.
TEST_F(WebDAVFixture, ANewComputerListsFromTheSummaryListLeftOnTheServer)
{
    constexpr size_t copies = 12; // more than a list may lack
    saveCopies(copies, "FFFFFFFF");
    constexpr std::string_view changedName = "tambrel-text-FFFFFFFF-1111-4222-8333-000000000003";
    constexpr std::string_view changedUUID = "FFFFFFFF-1111-4222-8333-000000000003";
    // Takes the store by value and moves it on, so unless the caller keeps a pointer the store is
    // destroyed before this returns, and its remaining writes fall inside the counted requests.
    const auto listWith = [&](std::shared_ptr<TMBWebDAVStore> listing) {
        TMBCloudBackup backup(std::move(listing), manual.queues());
        return ask<TMBPlistArray>([&](auto completion) { backup.allSavedBackups(completion); });
    };
    // A computer that lists as its writer saves keeps the list current for the others.
    const auto listWhileSavingTenMore = [&] {
        // Kept in a variable so that both listings are by one store: the first learns the twelve
        // copies, the second meets the ten that another store saved in between.
        const auto device = store();
        ASSERT_EQ(listWith(device).outcome(), "ok");
        saveCopies(10, "FFFFFFF1", 60);
        ASSERT_EQ(listWith(device).outcome(), "ok");
    }; // the device goes, and with it what its listings left to do
    struct Step {
        const char* name;
        std::function<void()> before;
        size_t listed;
        long listWrites;
        long recordReads;
        double changedSavedAt;
    };
    // The steps build on each other and must keep their order. Index 3 starts at 30 + 3 = 33. One
    // changed record is too few to rewrite the list, so step three writes nothing; step four
    // replaces the damaged list and reads that record once more; from then on the list names the
    // 43.5 version and no record is read. The last step's list was written by the other device
    // before counting began, hence 22 copies and no write.
    const Step steps[] = {
        {"the first computer finds no list, lists the summaries and leaves one", [] {}, copies, 1, 0, 33.0},
        {"the next computer lists ETags only", [] {}, copies, 0, 0, 33.0},
        {"a record changed since is read", [&] { rewriteSavedAt(changedName, 43.5); }, copies, 0, 1, 43.5},
        {"a damaged list is listed again and replaced",
         [&] { std::filesystem::resize_file(serverFile("record-summaries.txt"), 40); }, copies, 1, 1, 43.5},
        {"the new list names the changed record's version", [] {}, copies, 0, 0, 43.5},
        {"a computer listing while ten more copies were saved brought the list up to date", listWhileSavingTenMore,
         copies + 10, 0, 0, 43.5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        Answer<TMBPlistArray> listed;
        // A computer of its own (no cache folder); its store goes before the requests are counted,
        // so what the listing left to do after its answer is done.
        const auto requests = requestsDuring([&] { listed = listWith(store()); });
        ASSERT_EQ(listed.outcome(), "ok");
        EXPECT_EQ(listed.value->size(), step.listed);
        EXPECT_EQ(savedAtOf(*listed.value, changedUUID), step.changedSavedAt);
        EXPECT_EQ(summaryListRequests(requests, "GET"), 1);
        // Only answers of the 2xx class count, because a PUT the server turned down leaves no new
        // list behind.
        EXPECT_EQ(summaryListRequests(requests, "PUT", "2"), step.listWrites);
        EXPECT_EQ(recordReads(requests), step.recordReads);
        EXPECT_EQ(zoneListings(requests), 1);
    }
}

// A listing that knows most ETags reads the few new records one by one; when many are new it lists
// their summaries in one more request instead.
TEST_F(WebDAVFixture, AListingReadsOnlyTheRecordsItDoesNotKnow)
{
    saveCopies(3, "EEEEEEEE");
    // One store for all cases, so what a listing learns carries over to the next case.
    const auto device = cachedStore();
    const auto list = [&] {
        TMBCloudBackup backup(device, manual.queues());
        return ask<TMBPlistArray>([&](auto completion) { backup.allSavedBackups(completion); });
    };
    ASSERT_EQ(list().outcome(), "ok");
    struct Case {
        const char* name;
        int added;
        const char* uuidPrefix;
        size_t listed;
        long reads;
        long listings;
    };
    // The totals add up over the cases: 3 + 2 = 5, then 5 + 12 = 17. Two unknown records cost two
    // GETs after the one listing of ETags; twelve cost one more PROPFIND and no GET; with nothing
    // new the listing of ETags is enough.
    const Case cases[] = {
        {"two new copies are read", 2, "EEEEEEE1", 5, 2, 1},
        {"twelve new copies are listed with their summaries", 12, "EEEEEEE2", 17, 0, 2},
        {"nothing new", 0, "", 17, 0, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        saveCopies(test.added, test.uuidPrefix, 50);
        Answer<TMBPlistArray> listed;
        const auto requests = requestsDuring([&] { listed = list(); });
        ASSERT_EQ(listed.outcome(), "ok");
        EXPECT_EQ(listed.value->size(), test.listed);
        EXPECT_EQ(recordReads(requests), test.reads);
        EXPECT_EQ(zoneListings(requests), test.listings);
    }
}

TEST_F(WebDAVFixture, TheCatalogHeadChangesOnlyUnderItsETag)
{
    TMBCloudCatalog catalog(store(), manual.queues());
    const auto save = [&](std::string title, std::optional<std::string> tag) {
        return ask<TMBPlistDictionary>([&](auto completion) {
            catalog.saveMetadata({{"title", std::move(title)}}, std::string(document), std::move(tag), completion);
        });
    };
    // No tag means that no head is expected yet, so this save creates it; later saves must name
    // the tag they replace.
    const auto first = save("One", std::nullopt);
    ASSERT_EQ(first.outcome(), "ok");
    const auto tag = *first.value->at("changeTag").get<std::string>();
    EXPECT_FALSE(tag.empty());
    const auto second = save("Two", tag);
    ASSERT_EQ(second.outcome(), "ok");
    EXPECT_NE(*second.value->at("changeTag").get<std::string>(), tag);
    // The second save has moved the head on, so the first tag is stale and the save is refused
    // with code 3. The listing below confirms that "Two" was not overwritten.
    EXPECT_EQ(save("Stale", tag).error->code(), 3);
    TMBCloudCatalog otherDevice(store(), manual.queues());
    const auto listed = ask<TMBPlistArray>([&](auto completion) { otherDevice.documentsMetadata(completion); });
    ASSERT_EQ(listed.outcome(), "ok");
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ(*(*listed.value)[0].find("metadata")->find("title")->get<std::string>(), "Two");
}

TEST_F(WebDAVFixture, TwoDevicesBackingUpOneDocumentAtOnceLoseNothing)
{
    constexpr int copiesPerDevice = 12;
    std::vector<std::unique_ptr<QThread>> devices;
    // Both threads add to it, hence atomic. It is checked on the main thread after both have
    // ended.
    std::atomic<int> failures = 0;
    for (int device = 0; device < 2; ++device) {
        // Queues, store and services are made inside the thread that uses them: Qt ties its
        // objects to the thread that creates them, and the fixture's queues and ask() belong to
        // the main thread.
        devices.emplace_back(QThread::create([&, device] {
            ManualQueues own;
            // The this-> is needed because the new variable hides the member function of the same
            // name from its own initializer.
            auto store = this->store();
            TMBCloudBackup backup(store, own.queues());
            TMBCloudHistory history(std::make_shared<TMBRecordHistoryTransport>(store), own.queues());
            for (int index = 0; index < copiesPerDevice; ++index) {
                char uuid[37];
                // The device number fills the first group: device 1, index 3 gives
                // "00000001-1111-4222-8333-000000000003". The devices therefore write different
                // records, but of one document, in one zone, and with the same times.
                std::snprintf(uuid, sizeof uuid, "%08d-1111-4222-8333-%012d", device, index);
                const std::string text = "# Device " + std::to_string(device) + " save " + std::to_string(index) + "\n";
                Answer<TMBPlistDictionary> copy;
                backup.backupSavedData(text, std::string(document), uuid, 100 + index, copy.completion());
                Answer<TMBPlistValue> version;
                history.saveItem(TMBPlistDictionary{{"kind", "version"},
                                                    {"documentUUID", std::string(document)},
                                                    {"uuid", std::string(uuid)},
                                                    {"name", "Device " + std::to_string(device)},
                                                    {"savedAt", 100.0 + index},
                                                    {"data", TMBPlistData{text}},
                                                    {"hash", TMBCloudHistoryContentHash(text)}},
                                 version.completion());
                // Runs the copy and the version queued above; until then neither answer is filled.
                own.drain();
                if (copy.outcome() != "ok" || version.outcome() != "ok")
                    ++failures;
            }
        }));
        devices.back()->start();
    }
    // Both threads must end before the vector goes and before failures is read: destroying a
    // running QThread aborts the program, and the threads use this function's locals by reference.
    for (auto& thread : devices)
        thread->wait();
    EXPECT_EQ(failures, 0);
    TMBCloudBackup backup(store(), manual.queues());
    const auto copies =
        ask<TMBPlistArray>([&](auto completion) { backup.savedBackupsForDocumentUUID(std::string(document), completion); });
    ASSERT_EQ(copies.outcome(), "ok");
    // 12 from each device, 24 in all, read by a store that took no part in the saving.
    EXPECT_EQ(copies.value->size(), 2u * copiesPerDevice);
    TMBCloudHistory history(std::make_shared<TMBRecordHistoryTransport>(store()), manual.queues());
    const auto versions = ask<TMBPlistArray>(
        [&](auto completion) { history.itemsForDocumentUUID(std::string(document), "version", completion); });
    ASSERT_EQ(versions.outcome(), "ok");
    EXPECT_EQ(versions.value->size(), 2u * copiesPerDevice) << "both see both histories";
}

TEST_F(WebDAVFixture, AServerThatGoesAwayMidUploadKeepsTheItemQueued)
{
    auto documents = TMBDocumentStore::open(folder.path / "home");
    // The account, the history and the backups share this one wrapper around the store, so a
    // single hook sees the calls of all three.
    auto faulty = std::make_shared<FaultyStore>(store());
    auto defaults = std::make_shared<MemoryDefaults>();
    auto account = TMBCloudAccount::overStore(testContainer, faulty, defaults, manual.queues());
    auto sync = TMBCloudSyncCoordinator::make(
        documents, account,
        std::make_shared<TMBCloudHistory>(std::make_shared<TMBRecordHistoryTransport>(faulty), manual.queues()),
        std::make_shared<TMBCloudBackup>(faulty, manual.queues()), defaults, manual.queues());
    // Consent is given for a signed-in account, so the refresh has to be drained first.
    account->refresh([](std::optional<TMBError>) {});
    manual.drain();
    ASSERT_TRUE(account->setConsent(true, document, "recovery"));
    // The hook runs before the call goes through, so the first save of records finds the server
    // already killed. A further save would do no harm: kill() does nothing once the process is
    // gone.
    faulty->beforeCall = [&](StoreCall call, int) {
        if (call == StoreCall::saveRecords)
            server->kill();
    };
    std::string message;
    sync->synchronizeDocumentUUID(std::string(document), std::string("# Draft\n"),
                                  [&](std::string text, std::optional<TMBError>) { message = text; });
    manual.drain();
    EXPECT_EQ(message, "Upload failed; the saved retry identity remains in the local queue.");
    const auto rows = documents->pendingCloudItems(*account->accountID(), document, "recovery");
    // The draft stays in the local queue as one row with one attempt counted, ready to be sent
    // again.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].attemptCount, 1);

    // Without this the retry below would kill the server again.
    faulty->beforeCall = nullptr;
    // The same server object starts again with its old port, configuration and folder, so the
    // stores made before the kill still have the right address.
    ASSERT_TRUE(server->start());
    TMBCloudBackup backup(store(), manual.queues());
    const auto listed = ask<TMBPlistArray>(
        [&](auto completion) { backup.savedBackupsForDocumentUUID(std::string(document), completion); });
    ASSERT_EQ(listed.outcome(), "ok");
    EXPECT_TRUE(listed.value->empty()) << "nothing half-written is listed";
    // No text is passed this time: what is uploaded is the draft kept in the queue, and a
    // confirmed upload removes its row.
    sync->synchronizeDocumentUUID(std::string(document), std::nullopt,
                                  [&](std::string text, std::optional<TMBError>) { message = text; });
    manual.drain();
    EXPECT_EQ(message, "All selected uploads were confirmed. Your file is unchanged.");
    EXPECT_TRUE(documents->pendingCloudItems(*account->accountID(), document, "recovery").empty());
}

} // namespace
} // namespace TMB::Loftra
