// The cloud account: the identity formula, one fetch shared by every waiter, the generation that
// makes late answers harmless, and consent kept per account, document and domain.

#include "CloudTestSupport.h"

#include "TMBCore/platform/crypto/TMBSHA256.h"

namespace TMB::Loftra {
namespace {

using namespace testing;

// A client whose answers the test gives by hand.
class HeldClient final : public TMBCloudAccountClient {
public:
    // The completion is stored and not called, so a refresh stays in flight until the test calls
    // answer. That gives tests a moment between request and reply in which to start more refreshes
    // or invalidate the account.
    void fetchAccountRecordName(
        std::function<void(std::optional<std::string>, std::optional<TMBError>)> completion) override
    {
        pending.push_back(std::move(completion));
    }
    void answer(std::optional<std::string> name, std::optional<TMBError> error = std::nullopt)
    {
        // The oldest completion is taken out of the list before it runs, because it may start
        // another fetch and so change the list. There must be one waiting: front on an empty
        // vector is undefined.
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next(std::move(name), std::move(error));
    }
    std::vector<std::function<void(std::optional<std::string>, std::optional<TMBError>)>> pending;
};

constexpr std::string_view document = "0b4f2c7e-1111-4a6b-9c3d-5e6f7a8b9c0d";

struct AccountFixture : ::testing::Test {
    ManualQueues manual;
    std::shared_ptr<HeldClient> client = std::make_shared<HeldClient>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    // The account is declared after the client, defaults and queues because its initialiser uses
    // all three, and members are initialised in order of declaration.
    std::shared_ptr<TMBCloudAccount> account =
        TMBCloudAccount::make(testContainer, client, defaults, manual.queues());
    int notifications = 0;

    AccountFixture()
    {
        account->addChangeObserver([this] { ++notifications; });
    }
    // Starts a refresh, answers the oldest held fetch and drains the queues before returning, so
    // the captured result is still alive when it is written. No earlier fetch may be waiting, or
    // the answer would go to that one. An empty result means success, but it is also the start
    // value, so the tests check the account's state as well.
    std::optional<TMBError> refresh(std::optional<std::string> name, std::optional<TMBError> error = std::nullopt)
    {
        std::optional<TMBError> result;
        account->refresh([&](std::optional<TMBError> e) { result = std::move(e); });
        client->answer(std::move(name), std::move(error));
        manual.drain();
        return result;
    }
};

TEST(CloudAccountIdentifier, AcceptsOnlyTheContainerPrefixWithAName)
{
    EXPECT_FALSE(TMBCloudAccount::acceptableContainerIdentifier("iCloud."));
    EXPECT_FALSE(TMBCloudAccount::acceptableContainerIdentifier("com.tambrel.app"));
    EXPECT_TRUE(TMBCloudAccount::acceptableContainerIdentifier("iCloud.x"));
}

TEST_F(AccountFixture, FirstRefreshStoresTheIdentityAndMovesTheGeneration)
{
    EXPECT_FALSE(refresh("_abc").has_value());
    // The identity is the SHA-256 of the container identifier, a line feed and the record name.
    // The same user therefore has a different identity in another container, and the raw record
    // name need not be stored.
    const auto expected = TMBSHA256Hex(std::string(testContainer) + "\n_abc");
    EXPECT_EQ(account->accountID(), expected);
    // One change brings the generation to 2 while the observer has been called once, so the two
    // counts run one apart. The later failure test shows the same with 3 and 2.
    EXPECT_EQ(account->generation(), 2u);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(*defaults->value("TMBCloudLastAccount." + std::string(testContainer))->get<std::string>(), expected);

    EXPECT_FALSE(refresh("_abc").has_value());
    EXPECT_EQ(account->generation(), 2u) << "the same account again changes nothing";
    EXPECT_EQ(notifications, 1);
}

TEST_F(AccountFixture, ThreeRefreshesShareOneFetchInCallOrder)
{
    std::vector<int> order;
    // All three calls are made before any answer exists. Each callback keeps its own index by
    // value and would push -1 on an error, so the final list shows both the order and the success
    // of every waiter.
    for (int index = 0; index < 3; ++index)
        account->refresh([&order, index](std::optional<TMBError> error) { order.push_back(error ? -1 : index); });
    // One held completion for three calls means that the second and third joined the fetch already
    // running. A single answer must then release them all.
    ASSERT_EQ(client->pending.size(), 1u);
    client->answer("_abc");
    manual.drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(AccountFixture, AFailedRefreshForgetsTheIdentityButNotTheLastVerifiedOne)
{
    refresh("_abc");
    // Copied now, because the failed refresh below empties accountID and leaves nothing to compare
    // the stored value with.
    const auto verified = *account->accountID();
    const auto error = refresh(std::nullopt, TMBError("net", 1, "offline"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "offline");
    EXPECT_FALSE(account->accountID());
    EXPECT_EQ(account->generation(), 3u);
    EXPECT_EQ(notifications, 2);
    // The stored identity outlives a failure to verify, so earlier work can still be tied to an
    // account while accountID is empty. An invalidation is stricter, as the store test below
    // shows.
    EXPECT_EQ(account->lastVerifiedAccountID(), verified);

    // An empty record name without an error counts as a failed verification and is not hashed into
    // an identity.
    const auto empty = refresh("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message(), "The iCloud account could not be verified.");
}

TEST_F(AccountFixture, AnInvalidationDuringARefreshFailsTheWaitersAndDropsTheLateAnswer)
{
    std::optional<TMBError> result;
    account->refresh([&](std::optional<TMBError> e) { result = std::move(e); });
    account->invalidateAccount();
    // Nothing has been drained yet, so the waiter must have been answered within invalidateAccount
    // itself.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->domain(), "TMBCloudAccount");
    EXPECT_EQ(result->message(), "The iCloud account changed. Refresh and review this account's cloud options.");
    EXPECT_EQ(account->generation(), 2u);
    EXPECT_EQ(notifications, 1) << "posted even without an identity";
    // The client still holds the completion of the abandoned refresh. Answering it and draining
    // gives the late name every chance to be taken over before the identity is checked.
    client->answer("_abc");
    manual.drain();
    EXPECT_FALSE(account->accountID()) << "the late answer is dropped";
}

TEST_F(AccountFixture, TheStoresAccountChangeInvalidates)
{
    ScratchFolder folder;
    auto store = std::make_shared<FaultyStore>(TMBBackupFolderStore::open(folder.path / "B", testContainer));
    auto overStore = TMBCloudAccount::overStore(testContainer, store, defaults, manual.queues());
    // The result starts as an error, so finding it empty afterwards proves that the completion ran
    // and reported success.
    std::optional<TMBError> result = TMBError("x", 0, "unset");
    overStore->refresh([&](std::optional<TMBError> e) { result = std::move(e); });
    manual.drain();
    EXPECT_FALSE(result);
    ASSERT_TRUE(overStore->accountID());
    // The store's signal takes effect without a drain. It also clears the last verified identity,
    // which a failed refresh keeps.
    store->fireAccountChange();
    EXPECT_FALSE(overStore->accountID());
    EXPECT_FALSE(overStore->lastVerifiedAccountID());

    store->status = TMBCloudAccountStatus::noAccount;
    overStore->refresh([&](std::optional<TMBError> e) { result = std::move(e); });
    manual.drain();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message(), "Sign in to iCloud before using cloud recovery.");
}

TEST_F(AccountFixture, StoredLastAccountsOfTheWrongShapeReadAsNone)
{
    const auto key = "TMBCloudLastAccount." + std::string(testContainer);
    // The lengths lie one below and one above the 64 digits of a SHA-256 in hex, with a valid
    // digit throughout, so the length alone decides. The last value has the wrong type.
    for (const Plist::TMBPlistValue& value : {Plist::TMBPlistValue(std::string(63, 'a')),
                                              Plist::TMBPlistValue(std::string(65, 'a')), Plist::TMBPlistValue(7)}) {
        defaults->setValue(key, value);
        EXPECT_FALSE(account->lastVerifiedAccountID());
    }
}

TEST_F(AccountFixture, ConsentIsKeptPerAccountDocumentAndDomain)
{
    EXPECT_FALSE(account->consentKey(document, "recovery")) << "before verification";
    // The key contains the account identity, so there is nowhere to keep consent before
    // verification. The call says so by returning false and writes nothing.
    EXPECT_FALSE(account->setConsent(true, document, "recovery"));
    EXPECT_TRUE(defaults->values.empty());
    refresh("_abc");
    const auto id = *account->accountID();
    struct Case {
        const char* name;
        std::string_view document;
        std::string_view domain;
        std::optional<std::string> key;
    };
    // The key holds the document UUID in upper case, so both spellings find the same consent.
    // Anything that is not a UUID or a known lower-case domain gets no key at all.
    const Case cases[] = {
        {"lower-case document", document, "recovery",
         "TMBCloudConsent." + id + ".0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D.recovery"},
        {"not a UUID", "doc", "recovery", std::nullopt},
        {"domain with a capital", document, "Recovery", std::nullopt},
        {"unknown domain", document, "drafts", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(account->consentKey(test.document, test.domain), test.key);
    }
    EXPECT_TRUE(account->setConsent(true, document, "history"));
    // Read back in the other spelling from the one it was saved under.
    EXPECT_TRUE(account->consentForDocumentUUID("0B4F2C7E-1111-4A6B-9C3D-5E6F7A8B9C0D", "history"));
    EXPECT_FALSE(account->queueConsentForDocumentUUID(document, "history")) << "only recovery may queue early";
    EXPECT_TRUE(account->setConsent(true, document, "recovery"));
    EXPECT_TRUE(account->queueConsentForDocumentUUID(document, "recovery"));

    refresh("_other");
    EXPECT_FALSE(account->consentForDocumentUUID(document, "history")) << "another account inherits nothing";
    // Identity and generation must both be current. The old identity fails with the new
    // generation, and the new identity fails with the old generation, which is how work begun
    // before a change is recognised.
    EXPECT_FALSE(account->matchesAccountID(id, account->generation()));
    EXPECT_FALSE(account->matchesAccountID("", account->generation()));
    EXPECT_TRUE(account->matchesAccountID(*account->accountID(), account->generation()));
    EXPECT_FALSE(account->matchesAccountID(*account->accountID(), account->generation() - 1));
}

TEST_F(AccountFixture, AccountStateIsMainThreadOwned)
{
    auto queues = manual.queues();
    // Only the thread check of the copy is replaced. The calls throw a logic_error straight to the
    // caller instead of passing a TMBError to the completion, since the wrong thread is a
    // programming mistake and not a cloud failure.
    queues.isMainThread = [] { return false; };
    auto offThread = TMBCloudAccount::make(testContainer, client, defaults, queues);
    EXPECT_THROW(offThread->refresh([](std::optional<TMBError>) {}), std::logic_error);
    EXPECT_THROW(offThread->invalidateAccount(), std::logic_error);
}

} // namespace
} // namespace TMB::Loftra
