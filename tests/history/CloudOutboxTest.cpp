// The cloud upload outbox: queuing once, refusing changed content under a queued identity,
// pending lists, confirmations and failure counts.

#include "HistoryTestSupport.h"

namespace TMB::Loftra::testing {
namespace {

// The two items belong to the same document but to different upload domains: the version is
// pending under "history", the variant under "variants". Being constant, they can be queued again
// with identical content.
class CloudOutbox : public StoreTest {
protected:
    const TMBPlistValue version = versionItem(itemA, documentA, "one");
    const TMBPlistValue variant = variantItem(itemB, documentA, "x", "abc", 0, 1);
};

// Queuing is idempotent per account: the same items sent twice leave one row each, and an empty
// array is accepted and adds nothing.
TEST_F(CloudOutbox, QueuingTwiceChangesNothingAndDomainsFollowTheKind)
{
    store->enqueuePortableItems(TMBPlistArray{version, variant}, "account-1");
    store->enqueuePortableItems(TMBPlistArray{version, variant}, "account-1");
    store->enqueuePortableItems(TMBPlistArray{}, "account-1");
    const auto history = store->pendingCloudItems("account-1", documentA, "history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].itemUUID, itemA);
    EXPECT_EQ(history[0].documentUUID, documentA);
    EXPECT_EQ(history[0].attemptCount, 0);
    EXPECT_EQ(history[0].lastError, "");
    // The item comes back in its validated form, so it is compared with the result of the
    // validation and not with the raw value that was queued.
    EXPECT_EQ(history[0].item, TMBCloudHistoryValidateItem(version));
    EXPECT_EQ(store->pendingCloudItems("account-1", documentA, "variants").size(), 1u);
    EXPECT_TRUE(store->pendingCloudItems("account-1", documentA, "recovery").empty());
    // The same item is queued anew for a second account, so the account is part of what identifies
    // a row.
    store->enqueuePortableItems(TMBPlistArray{version}, "account-2");
    EXPECT_EQ(store->pendingCloudItems("account-2", documentA, "history").size(), 1u) << "one row per account";
}

TEST_F(CloudOutbox, ChangedContentUnderAQueuedIdentityQueuesNothing)
{
    store->enqueuePortableItems(TMBPlistArray{version}, "account");
    // The same identity in another document and domain, with other content.
    const TMBPlistValue changed = variantItem(itemA, documentB, "y", "abc", 0, 1);
    // A valid item with an unused identity; documentB serves as its item identity and its document
    // at once.
    const TMBPlistValue fresh = versionItem(documentB, documentB, "fresh");
    expectStoreError(
        [&] {
            // The acceptable item stands before the conflicting one. Were items queued one by one,
            // it would already be stored when the conflict is found, so its absence afterwards
            // shows that the whole batch is refused together.
            store->enqueuePortableItems(TMBPlistArray{fresh, changed}, "account");
        },
        TMBDocumentStoreError::immutableConflict,
        "An upload identity already contains different immutable content. No incoming items were "
        "queued.");
    EXPECT_TRUE(store->pendingCloudItems("account", documentB, "history").empty());
}

TEST_F(CloudOutbox, PendingListIsByItemIdentityWithoutConfirmedRows)
{
    const TMBPlistValue second = versionItem(itemB, documentA, "two");
    const TMBPlistValue third = versionItem(documentB, documentA, "three");
    store->enqueuePortableItems(TMBPlistArray{third, second, version}, "account");
    // Confirms the middle item, naming the document in lower case; it must still find the row
    // queued under documentA.
    store->acknowledgeCloudItem(itemB, "0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8", "history", "account");
    const auto pending = store->pendingCloudItems("account", documentA, "history");
    ASSERT_EQ(pending.size(), 2u);
    // Here documentB is the identity of an item, the third one, which belongs to documentA like
    // the others.
    EXPECT_EQ(pending[0].itemUUID, documentB);
    EXPECT_EQ(pending[1].itemUUID, itemA);
}

TEST_F(CloudOutbox, FailuresCountAndConfirmationsStay)
{
    store->enqueuePortableItems(TMBPlistArray{version}, "account");
    store->recordCloudItemFailure(itemA, documentA, "history", "account", std::string(5000, 'e'));
    // The item identity in lower case reaches the same row, so the count rises to 2, and the new
    // description replaces the long one instead of being added to it.
    store->recordCloudItemFailure("2a5c4d3e-6f70-4182-9394-b5c6d7e8f90a", documentA, "history", "account", "again");
    auto pending = store->pendingCloudItems("account", documentA, "history");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].attemptCount, 2);
    EXPECT_EQ(pending[0].lastError, "again");
    store->recordCloudItemFailure(itemA, documentA, "history", "account", std::string(5000, 'e'));
    // Descriptions are cut to 4096 units, so 5000 letters keep the first 4096.
    EXPECT_EQ(store->pendingCloudItems("account", documentA, "history")[0].lastError, std::string(4096, 'e'));

    // A cut never splits a surrogate pair.
    std::string pairs = "e";
    // The single letter in front puts each pair at an odd offset, so the limit of 4096 falls
    // inside a pair. The letter and 2047 pairs make 1 + 2 × 2047 = 4095 units; one more pair would
    // reach 4097. In UTF-8 that is 1 + 4 × 2047 bytes, the length expected below.
    for (int pair = 0; pair < 2100; ++pair)
        pairs += "\xF0\x9D\x84\x9E";
    store->recordCloudItemFailure(itemA, documentA, "history", "account", pairs);
    EXPECT_EQ(store->pendingCloudItems("account", documentA, "history")[0].lastError, pairs.substr(0, 1 + 4 * 2047));

    store->acknowledgeCloudItem(itemA, documentA, "history", "account");
    // Confirming twice is allowed, and a failure reported after the confirmation is accepted
    // without an error but does not make the item pending again.
    store->acknowledgeCloudItem(itemA, documentA, "history", "account");
    store->recordCloudItemFailure(itemA, documentA, "history", "account", "late");
    EXPECT_TRUE(store->pendingCloudItems("account", documentA, "history").empty());
}

TEST_F(CloudOutbox, Refusals)
{
    // One queued row gives the refusals something they could wrongly change; the last line of the
    // test looks at it again.
    store->enqueuePortableItems(TMBPlistArray{version}, "account");
    // A malformed request and a well-formed one that matches no row share an error code, so only
    // the message tells them apart.
    const std::string invalidRequest = "The upload account, document, domain or item identity is invalid.";
    const std::string notQueued = "That immutable upload is not queued for this account and document.";
    const std::string noAccount = "A cloud upload needs the current account identity.";
    struct Case {
        const char* name;
        std::function<void()> call;
        TMBDocumentStoreError code;
        std::string message;
    };
    // An empty message marks a call that must succeed, and the code beside it is then ignored. The
    // account may have 256 units but not 257; the row at the limit passes an empty array, so it
    // tests the account without queuing anything.
    const Case cases[] = {
        {"empty account", [&] { store->enqueuePortableItems(TMBPlistArray{version}, ""); },
         TMBDocumentStoreError::invalidOutboxRequest, noAccount},
        {"account of 257 units", [&] { store->enqueuePortableItems(TMBPlistArray{version}, std::string(257, 'a')); },
         TMBDocumentStoreError::invalidOutboxRequest, noAccount},
        {"account of 256 units", [&] { store->enqueuePortableItems(TMBPlistArray{}, std::string(256, 'a')); },
         TMBDocumentStoreError{}, ""},
        {"items no array", [&] { store->enqueuePortableItems(version, "account"); },
         TMBDocumentStoreError::invalidSnapshot, "Portable history must be an array of immutable items."},
        {"pending of another domain", [&] { store->pendingCloudItems("account", documentA, "drafts"); },
         TMBDocumentStoreError::invalidOutboxRequest, invalidRequest},
        {"pending of no document", [&] { store->pendingCloudItems("account", "doc", "history"); },
         TMBDocumentStoreError::invalidOutboxRequest, invalidRequest},
        {"acknowledging an item identity that is no UUID",
         [&] { store->acknowledgeCloudItem("item", documentA, "history", "account"); },
         TMBDocumentStoreError::invalidOutboxRequest, invalidRequest},
        {"acknowledging for another account",
         [&] { store->acknowledgeCloudItem(itemA, documentA, "history", "other"); },
         TMBDocumentStoreError::invalidOutboxRequest, notQueued},
        {"acknowledging for another document",
         [&] { store->acknowledgeCloudItem(itemA, documentB, "history", "account"); },
         TMBDocumentStoreError::invalidOutboxRequest, notQueued},
        {"failure of an item never queued",
         [&] { store->recordCloudItemFailure(itemB, documentA, "history", "account", "x"); },
         TMBDocumentStoreError::invalidOutboxRequest, notQueued},
        {"failure without a description",
         [&] { store->recordCloudItemFailure(itemA, documentA, "history", "account", std::nullopt); },
         TMBDocumentStoreError::invalidOutboxRequest, "An upload failure must have a text description."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.message.empty()) {
            EXPECT_NO_THROW(testCase.call());
        } else {
            expectStoreError(testCase.call, testCase.code, testCase.message);
        }
    }
    // The row is still pending with no attempt counted, so neither the refused failures nor the
    // refused confirmations touched it.
    EXPECT_EQ(store->pendingCloudItems("account", documentA, "history").at(0).attemptCount, 0);
}

} // namespace
} // namespace TMB::Loftra::testing
