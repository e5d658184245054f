// The metadata catalog: the portable schema, saves under change tags (first save, conflicts, two
// devices racing), the zone step's empty answers, and the listing of every head.

#include "CloudTestSupport.h"

namespace TMB::Loftra {
namespace {

using namespace testing;
using Plist::TMBPlistArray;
using Plist::TMBPlistData;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

constexpr std::string_view documentA = "0b4f2c7e-1111-4a6b-9c3d-5e6f7a8b9c0d";
constexpr std::string_view documentB = "7D1E9A20-2222-4B33-8C44-55D66E77F888";
const std::string schemaMessage = "Cloud metadata must use the portable schema and contain no file bindings or "
                                  "document content (maximum 1 MB).";
const std::string schemaError = "com.tambrel.cloud-catalog 1: " + schemaMessage;

// Builds a complete entry with four keys, which the schema accepts as it stands, empty name
// included. The time is a plain number and not a plist date, because the entry ends up in JSON.
TMBPlistDictionary version(std::string uuid, TMBPlistValue savedAt = 5, std::string hash = std::string(64, 'a'))
{
    return {{"uuid", std::move(uuid)}, {"savedAt", std::move(savedAt)}, {"name", ""}, {"hash", std::move(hash)}};
}

// Turns the outcome into a word for the tables below. An error with any other message is returned
// as its own text, so it shows up as a mismatch and does not pass for a schema refusal.
std::string validity(const TMBPlistValue& metadata)
{
    try {
        TMBCloudCatalogValidatedMetadataData(metadata, documentA);
        return "valid";
    } catch (const TMBError& error) {
        return error.message() == schemaMessage ? "refused" : error.message();
    }
}

TEST(CloudCatalogSchema, AcceptsExactlyThePortableSchema)
{
    // Both helpers add the title, because metadata without one is refused for that reason alone
    // and would hide what a row is meant to test.
    const auto prefs = [](TMBPlistDictionary preferences) {
        return TMBPlistDictionary{{"title", "T"}, {"publishPreferences", std::move(preferences)}};
    };
    const auto versions = [](TMBPlistArray list) {
        return TMBPlistDictionary{{"title", "T"}, {"savedVersions", std::move(list)}};
    };
    // 5,000 entries fit the 1 MB limit of the whole JSON (10,000 entries of 64-digit hashes do not).
    TMBPlistArray fiveThousand;
    // A UUID has 36 characters and the buffer one more for the terminator. The running number
    // keeps the entries distinct, since duplicates are refused. In compact JSON an entry takes
    // about 144 bytes, so 5,000 come to some 720,000 and 10,000 would come to 1,440,000.
    for (int index = 0; index < 5000; ++index) {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", index);
        fiveThousand.emplace_back(version(uuid));
    }
    TMBPlistArray tenThousandOne;
    for (int index = 0; index < 10001; ++index)
        tenThousandOne.emplace_back(TMBPlistDictionary{});
    const std::string uuid = "11111111-2222-4333-8444-555555555555";
    struct Case {
        const char* name;
        TMBPlistValue metadata;
        const char* expected;
    };
    // Most limits are shown from both sides: a body size of 28 passes and 28.5 does not, a margin
    // of 18 passes and 17 does not. A boolean is refused where a number is wanted, even though it
    // could be converted to one. An accent colour has three parts, with 0 allowed and 1.5 too
    // large. The file path is refused because it means something on one device only. 253402300800
    // is the first second after the year 9999.
    const Case cases[] = {
        {"title only", TMBPlistDictionary{{"title", "Notes"}}, "valid"},
        {"no title", TMBPlistDictionary{{"savedVersions", TMBPlistArray{}}}, "refused"},
        {"another key", TMBPlistDictionary{{"title", "T"}, {"file", "/home/a.md"}}, "refused"},
        {"identifier", prefs({{"identifier", "x"}}), "refused"},
        {"body size 28", prefs({{"bodySize", 28}}), "valid"},
        {"body size 28.5", prefs({{"bodySize", 28.5}}), "refused"},
        {"body size a boolean", prefs({{"bodySize", true}}), "refused"},
        {"margin 18", prefs({{"margin", 18}}), "valid"},
        {"margin 17", prefs({{"margin", 17}}), "refused"},
        {"preset in lower case", prefs({{"preset", "report"}}), "refused"},
        {"accent of two", prefs({{"accentColor", TMBPlistArray{0, 0}}}), "refused"},
        {"accent of four", prefs({{"accentColor", TMBPlistArray{0, 0, 0, 0}}}), "refused"},
        {"accent 1.5", prefs({{"accentColor", TMBPlistArray{0, 1.5, 0}}}), "refused"},
        {"accent of zeros", prefs({{"accentColor", TMBPlistArray{0, 0, 0}}}), "valid"},
        {"chapter twice in two cases",
         prefs({{"chapterOrder", TMBPlistArray{uuid, "11111111-2222-4333-8444-555555555555"}}}), "refused"},
        {"logo with a line break", prefs({{"logoBase64", "QUJD\nREVG"}}), "refused"},
        {"logo", prefs({{"logoBase64", "QUJDREVG"}}), "valid"},
        {"entry of three keys",
         versions({TMBPlistDictionary{{"uuid", uuid}, {"savedAt", 1}, {"name", ""}}}), "refused"},
        {"duplicate version", versions({version(uuid), version("11111111-2222-4333-8444-555555555555")}), "refused"},
        {"upper-case hash", versions({version(uuid, 5, std::string(64, 'A'))}), "refused"},
        {"saved past 9999", versions({version(uuid, 253402300800.0)}), "refused"},
        {"5000 versions", versions(fiveThousand), "valid"},
        {"10001 versions", versions(tenThousandOne), "refused"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(validity(test.metadata), test.expected);
    }
}

TEST(CloudCatalogSchema, LimitsTheJSONToOneMegabyte)
{
    // {"title":"T","publishPreferences":{"brand":"..."}} grows with the logo; find the exact edge.
    const auto sized = [](size_t logoLength) {
        // The letter A repeated is valid Base64 as long as the length is a multiple of four, so
        // callers must pass such lengths or the logo itself would be refused.
        return TMBPlistDictionary{{"title", "T"},
                                  {"publishPreferences", TMBPlistDictionary{{"logoBase64", std::string(logoLength, 'A')}}}};
    };
    // Each further letter adds one byte to the JSON, so what remains after taking off the four
    // letters is the fixed cost of the keys and punctuation. Measuring it keeps the test
    // independent of how the JSON is written.
    const size_t overhead = TMBCloudCatalogValidatedMetadataData(sized(4), documentA).size() - 4;
    // Rounds down to the longest logo that still fits. With an overhead of 50, for instance,
    // 999,950 bytes are left, the logo gets 999,948 letters and the whole comes to 999,998.
    const size_t fits = ((1'000'000 - overhead) / 4) * 4;
    EXPECT_EQ(validity(sized(fits)), "valid");
    // The next multiple of four always crosses the limit, because the length before it was the
    // largest one within it.
    const size_t over = fits + 4;
    EXPECT_EQ(validity(sized(over)), over + overhead > 1'000'000 ? "refused" : "valid");
}

// The catalog works through the wrapper that injects faults, while shared reaches the same records
// directly. Tests use shared to look at or change what is stored without setting off a fault or
// hook.
struct CatalogFixture : ::testing::Test {
    ScratchFolder folder;
    ManualQueues manual;
    std::shared_ptr<TMBBackupFolderStore> shared = TMBBackupFolderStore::open(folder.path / "Backup", testContainer);
    std::shared_ptr<FaultyStore> store = std::make_shared<FaultyStore>(shared);
    TMBCloudCatalog catalog{store, manual.queues()};

    // The catalog is a parameter so that a test can save as another device. All catalogs here run
    // on the same manual queues, so one drain finishes the work of each. An absent tag means that
    // the caller knows of no earlier entry.
    Answer<TMBPlistDictionary> save(TMBCloudCatalog& on, std::string title, std::optional<std::string> tag,
                                    std::string_view document = documentA)
    {
        Answer<TMBPlistDictionary> answer;
        on.saveMetadata({{"title", std::move(title)}}, std::string(document), std::move(tag), answer.completion());
        manual.drain();
        return answer;
    }
    Answer<TMBPlistDictionary> fetch(std::string_view document = documentA)
    {
        Answer<TMBPlistDictionary> answer;
        catalog.metadataForDocumentUUID(std::string(document), answer.completion());
        manual.drain();
        return answer;
    }
    Answer<TMBPlistArray> all()
    {
        Answer<TMBPlistArray> answer;
        catalog.documentsMetadata(answer.completion());
        manual.drain();
        return answer;
    }
    // Reads the tag from a successful answer. Without a value the dereference is undefined, so the
    // outcome has to be checked first.
    static std::string tag(const Answer<TMBPlistDictionary>& answer)
    {
        return *answer.value->at("changeTag").get<std::string>();
    }
};

TEST_F(CatalogFixture, SavesUnderTheFetchedChangeTagOnly)
{
    const auto none = fetch();
    ASSERT_EQ(none.outcome(), "ok");
    EXPECT_TRUE(none.value->empty()) << "a document never saved has no entry and no error";

    const auto first = save(catalog, "One", std::nullopt);
    ASSERT_EQ(first.outcome(), "ok");
    EXPECT_EQ(*first.value->at("documentUUID").get<std::string>(), "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D");
    const std::string conflict = "com.tambrel.cloud-catalog 3: Cloud metadata changed on another device. Fetch it and "
                                 "resolve the difference before saving again.";
    // An absent tag claims that the document has no entry yet. One exists by now, so this is a
    // conflict just like the stale tag in the next check, and the first entry is not overwritten.
    EXPECT_EQ(save(catalog, "Two", std::nullopt).outcome(), conflict);
    EXPECT_EQ(save(catalog, "Two", "stale-tag").outcome(), conflict);
    // An empty tag is an input error and does not stand for a first save. Otherwise a caller that
    // lost its tag could be taken for one that never had any.
    EXPECT_EQ(save(catalog, "Two", "").outcome(),
              "com.tambrel.cloud-catalog 1: A fetched revision tag is required for catalog updates.");
    const auto second = save(catalog, "Two", tag(first));
    ASSERT_EQ(second.outcome(), "ok");
    EXPECT_NE(tag(second), tag(first));
    const auto fetched = fetch();
    EXPECT_EQ(*fetched.value->at("metadata").find("title")->get<std::string>(), "Two");
    // The tag returned by a save equals the one a later fetch gives, so a caller can go on saving
    // without fetching in between.
    EXPECT_EQ(tag(fetched), tag(second));
}

TEST_F(CatalogFixture, TwoDevicesWithOneTagLeaveTheEarlierSaveStanding)
{
    const auto first = save(catalog, "Base", std::nullopt);
    auto otherDevice = std::make_shared<TMBCloudCatalog>(TMBBackupFolderStore::open(folder.path / "Backup", testContainer),
                                                         manual.queues());
    ASSERT_EQ(save(*otherDevice, "Laptop", tag(first)).outcome(), "ok");
    // Both devices started from the tag of "Base", and the laptop's save has replaced it. The
    // catalog finds the newer tag on the head it fetches and refuses with its own code 3, before
    // the store has to decide.
    EXPECT_EQ(save(catalog, "Desktop", tag(first)).error->code(), 3);
    EXPECT_EQ(*fetch().value->at("metadata").find("title")->get<std::string>(), "Laptop");
}

TEST_F(CatalogFixture, AHeadChangedBetweenFetchAndSaveIsRefusedByTheStore)
{
    const auto first = save(catalog, "Base", std::nullopt);
    TMBCloudCatalog otherDevice(TMBBackupFolderStore::open(folder.path / "Backup", testContainer), manual.queues());
    // Both fetched the head; the other device saves just before this one writes.
    bool raced = false;
    // Outlives the call: the other device's answer arrives when the queue drains.
    Answer<TMBPlistDictionary> other;
    // The hook runs as the catalog is about to write, after it has fetched the head and found its
    // tag current. The flag limits the interference to the first such write. The other device has
    // its own store without this wrapper, so its save does not come back through the hook.
    store->beforeCall = [&](StoreCall call, int) {
        if (call != StoreCall::saveRecords || raced)
            return;
        raced = true;
        otherDevice.saveMetadata({{"title", "Other"}}, std::string(documentA), tag(first), other.completion());
    };
    // The catalog's own comparison has already passed, so only the store's change check can stop
    // this write. That is why the error carries the store's domain and code and not the catalog's
    // conflict message.
    EXPECT_EQ(save(catalog, "Mine", tag(first)).outcome(),
              "com.tambrel.cloud-store 14: The record was changed on the server since it was fetched.");
    EXPECT_EQ(*fetch().value->at("metadata").find("title")->get<std::string>(), "Other") << "the earlier save stands";
    const auto page = shared->query({.zone = "TambrelMetadata", .recordType = "TambrelMetadataSnapshot", .equals = {},
                                     .order = {}, .desiredKeys = {}, .pageSize = 100},
                                    std::nullopt);
    // The two snapshots belong to "Base" and "Other". A save writes its snapshot together with the
    // head in one atomic call, so the refused head took its snapshot with it.
    EXPECT_EQ(page.matches.size(), 2u) << "the refused save wrote no snapshot";
}

TEST_F(CatalogFixture, EmptyAnswersOfTheZoneStepAreReported)
{
    // The store returns neither a zone nor an error. That must not be read as a missing zone,
    // which the store reports as an error and the catalog answers by creating one.
    store->emptyNext(StoreCall::fetchZone);
    EXPECT_EQ(fetch().outcome(), "com.tambrel.cloud-catalog 4: CloudKit did not return the metadata zone.");
    // Zone missing and its creation answered with neither zone nor error.
    ScratchFolder fresh;
    // A new folder has no zone yet, so the catalog moves on from fetching the zone to creating it,
    // and there it meets the emptied answer.
    auto freshStore = std::make_shared<FaultyStore>(TMBBackupFolderStore::open(fresh.path / "B", testContainer));
    TMBCloudCatalog freshCatalog(freshStore, manual.queues());
    freshStore->emptyNext(StoreCall::createZone);
    Answer<TMBPlistArray> answer;
    freshCatalog.documentsMetadata(answer.completion());
    manual.drain();
    EXPECT_EQ(answer.outcome(), "com.tambrel.cloud-catalog 4: CloudKit did not confirm the metadata zone.");
    // The fault applied to one call only, so the same catalog succeeds when asked again. A failed
    // zone step is not remembered.
    Answer<TMBPlistArray> created;
    freshCatalog.documentsMetadata(created.completion());
    manual.drain();
    EXPECT_EQ(created.outcome(), "ok") << "the zone is created on first use";

    // An emptied fetch differs from a document never saved: the latter is a plain success with an
    // empty entry, while this one is an error, so a faulty answer cannot pass for a missing
    // document.
    store->emptyNext(StoreCall::fetchRecord);
    EXPECT_EQ(fetch().outcome(), "com.tambrel.cloud-catalog 4: CloudKit did not return the requested metadata.");
    store->emptyNext(StoreCall::saveRecords);
    EXPECT_EQ(save(catalog, "T", std::nullopt).outcome(),
              "com.tambrel.cloud-catalog 4: CloudKit did not confirm this metadata snapshot.");
    store->status = TMBCloudAccountStatus::restricted;
    EXPECT_EQ(fetch().outcome(),
              "com.tambrel.cloud-catalog 2: The private iCloud metadata catalog is unavailable for this account.");
}

TEST_F(CatalogFixture, ListsEveryHeadByIdentityAndFailsOnAnInvalidOne)
{
    // B is saved first although its UUID sorts after A's, so the expected order cannot come from
    // the order of saving.
    ASSERT_EQ(save(catalog, "B", std::nullopt, documentB).outcome(), "ok");
    ASSERT_EQ(save(catalog, "A", std::nullopt, documentA).outcome(), "ok");
    // One entry a page spreads the two heads over two pages, so the order by identity has to hold
    // across pages.
    catalog.setPageSize(1);
    const auto listed = all();
    ASSERT_EQ(listed.outcome(), "ok");
    ASSERT_EQ(listed.value->size(), 2u);
    EXPECT_EQ(*(*listed.value)[0].find("documentUUID")->get<std::string>(), "0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D");

    auto head = *shared->fetchRecord("TambrelMetadata", "document-7D1E9A20-2222-4B33-8C44-55D66E77F888");
    // Written through the store and so past the catalog's validation. The record keeps its fetched
    // tag, which lets the checked save through, and the path key is outside the schema.
    head.fields["metadataJSON"] = TMBPlistData{R"({"title":"B","path":"/home/me/b.md"})"};
    shared->saveRecords("TambrelMetadata", {head}, true);
    // One invalid head fails the listing as a whole. Leaving it out quietly would look as if the
    // document did not exist.
    EXPECT_EQ(all().outcome(), schemaError);
    store->emptyNext(StoreCall::query);
    EXPECT_EQ(all().outcome(), "com.tambrel.cloud-catalog 4: CloudKit returned an empty catalog entry.");
}

} // namespace
} // namespace TMB::Loftra
