// The sync coordinator: queueing, the one-at-a-time drain, judging each answer, and imports.

#include "TMBCore/cloud/TMBCloudSyncCoordinator.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <map>
#include <stdexcept>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistData;
using Plist::TMBPlistDate;

namespace {

// Uploads a document's queued items one at a time and imports its history or alternatives. A sync
// first puts the saved text into the outbox, then refreshes the account, collects and lists the
// outbox on the work queue, and alternates drain and judge until the list ends or a step fails. An
// import shares the busy_ flag with a sync, so only one of them runs at a time. That flag has no
// lock and belongs to the main thread, which is why answers from the clients hop back there.
// Account and consent are checked again after each wait, since either may have changed meanwhile.
constexpr std::string_view queueFailedText = "The saved recovery copy could not be queued locally.";
constexpr std::string_view busyText =
    "A cloud operation is running. Any opted-in recovery copy was queued locally for the next retry.";
constexpr std::string_view busyErrorText = "Wait for the current cloud operation to finish.";
constexpr std::string_view pausedText = "Cloud uploads paused.";
constexpr std::string_view changedText =
    "Uploads paused after the account changed. Queued copies remain under their original account.";
constexpr std::string_view changedErrorText = "Refresh and review this account's cloud options before retrying.";
constexpr std::string_view prepareText = "The local upload queue could not be prepared.";
constexpr std::string_view pausedChangedText = "Uploads paused after the account changed.";
constexpr std::string_view refreshBeforeRetryText = "Refresh the account before retrying.";
constexpr std::string_view oldResponseText = "An old account's response was ignored.";
constexpr std::string_view disabledText = "Uploads paused because this cloud option was disabled.";
constexpr std::string_view consentChangedText = "Cloud consent changed. The response was not acknowledged locally.";
constexpr std::string_view uploadFailedText = "Upload failed; the saved retry identity remains in the local queue.";
constexpr std::string_view unconfirmedText = "The cloud service did not confirm this upload.";
constexpr std::string_view notIdentityText = "The cloud response did not confirm the queued content identity.";
constexpr std::string_view acknowledgeFailedText =
    "Upload confirmed, but its local acknowledgement failed. Retry is safe.";
constexpr std::string_view allConfirmedText = "All selected uploads were confirmed. Your file is unchanged.";
constexpr std::string_view nothingPendingText = "No pending uploads for the enabled cloud options.";

constexpr std::string_view importBusyText = "Choose history or alternatives after the current operation finishes.";
constexpr std::string_view importChangedText =
    "The account changed before downloading. Refresh and review this account's cloud options.";
constexpr std::string_view importConsentText = "Enable this document's cloud option before downloading its content.";
constexpr std::string_view importStaleText = "The account or consent changed. Downloaded content was not imported.";
constexpr std::string_view importNoResultText = "The cloud service returned no result.";
constexpr std::string_view importUnexpectedText = "The cloud response contains an unexpected document or content type.";

constexpr std::string_view confirmedPrefix = "TMBCloudConfirmed.";
// Entries are uploaded in this order, and the consent map in continueAfterRefresh is filled from
// it. That map is read with at(), so history, variants and recovery must all stay listed: a
// missing domain would throw std::out_of_range, which the TMBError handler there does not catch.
constexpr std::array<std::string_view, 3> drainOrder = {TMBConsentHistory, TMBConsentVariants, TMBConsentRecovery};

TMBError syncError(std::string_view sentence)
{
    return TMBError(TMBCloudSyncErrorDomain, 1, sentence);
}

const std::string* textAt(const TMBPlistValue& value, std::string_view key)
{
    const auto* entry = value.find(key);
    return entry ? entry->get<std::string>() : nullptr;
}

// A field missing on both sides counts as different, so two incomplete items can never confirm
// each other.
bool sameText(const TMBPlistValue& a, const TMBPlistValue& b, std::string_view key)
{
    const auto* left = textAt(a, key);
    const auto* right = textAt(b, key);
    return left && right && *left == *right;
}

} // namespace

std::shared_ptr<TMBCloudSyncCoordinator> TMBCloudSyncCoordinator::make(
    std::shared_ptr<TMBDocumentStore> store, std::shared_ptr<TMBCloudAccount> account,
    std::shared_ptr<TMBCloudItemClient> history, std::shared_ptr<TMBCloudRecoveryClient> backup,
    std::shared_ptr<TMBCloudDefaults> defaults, TMBCloudQueues queues)
{
    // The callbacks take weak_from_this(), which works only for an object already owned by a
    // shared_ptr, so instances have to be created this way and not on the stack.
    auto coordinator = std::shared_ptr<TMBCloudSyncCoordinator>(new TMBCloudSyncCoordinator());
    coordinator->store_ = std::move(store);
    coordinator->account_ = std::move(account);
    coordinator->history_ = std::move(history);
    coordinator->backup_ = std::move(backup);
    coordinator->defaults_ = std::move(defaults);
    coordinator->queues_ = std::move(queues);
    return coordinator;
}

void TMBCloudSyncCoordinator::requireMainThread() const
{
    if (!queues_.isMainThread())
        throw std::logic_error("Sync is main-thread owned");
}

std::optional<std::string> TMBCloudSyncCoordinator::confirmationKey(std::string_view documentUUID) const
{
    const auto uuid = cloudUUID(documentUUID);
    const auto& accountID = account_->accountID();
    // The account is part of the key, so a confirmation under one account is not shown for the
    // same document under another. Without a verified account or a readable uuid there is no key,
    // and callers then neither read nor write a time.
    if (!uuid || !accountID)
        return std::nullopt;
    return std::string(confirmedPrefix) + *accountID + "." + *uuid;
}

std::optional<double> TMBCloudSyncCoordinator::lastConfirmedUploadForDocumentUUID(std::string_view documentUUID) const
{
    const auto key = confirmationKey(documentUUID);
    const auto value = key ? defaults_->value(*key) : std::nullopt;
    const auto* date = value ? value->get<TMBPlistDate>() : nullptr;
    return date ? std::optional(date->secondsSince1970) : std::nullopt;
}

void TMBCloudSyncCoordinator::queueRecoveryData(const std::string& data, const std::string& documentUUID,
                                                const std::string& accountID)
{
    // Only pending entries of this account and document are compared, byte for byte. Text that was
    // already acknowledged is no longer pending, so saving it again queues a new copy with a new
    // uuid.
    for (const auto& entry : store_->pendingCloudItems(accountID, documentUUID, TMBConsentRecovery)) {
        const auto* queued = entry.item.find("data");
        if (queued && queued->get<TMBPlistData>() && queued->get<TMBPlistData>()->bytes == data)
            return; // the same saved text is queued once while unconfirmed
    }
    const TMBPlistDictionary item{{"kind", "backup"},
                                  {"documentUUID", documentUUID},
                                  {"uuid", newCloudUUID()},
                                  {"savedAt", roundedToMilliseconds(cloudNow())},
                                  {"data", TMBPlistData{data}},
                                  {"hash", TMBCloudHistoryContentHash(data)}};
    store_->enqueuePortableItems(TMBPlistArray{item}, accountID);
}

void TMBCloudSyncCoordinator::finish(const SyncCompletion& completion, std::string_view message,
                                     std::optional<TMBError> error)
{
    // The flag is cleared before the completion runs, so a completion may start the next sync at
    // once. Call this only from the run that set busy_, or it would release another run's hold.
    busy_ = false;
    completion(std::string(message), std::move(error));
}

void TMBCloudSyncCoordinator::synchronizeDocumentUUID(std::string documentUUID, std::optional<std::string> savedData,
                                                      SyncCompletion completion)
{
    requireMainThread();
    // Without text or queue consent there is nothing to save ahead of the refresh. Text that is
    // passed on this way can still be queued in continueAfterRefresh, if the refreshed account has
    // recovery consent.
    if (!savedData || !account_->queueConsentForDocumentUUID(documentUUID, TMBConsentRecovery))
        return startRun(std::move(documentUUID), std::move(savedData), std::move(completion));
    // The copy is queued before anything else happens, but off the main thread: a save of a large
    // text never waits for the outbox's database.
    const auto accountID = *account_->lastVerifiedAccountID();
    queues_.work([weak = weak_from_this(), documentUUID = std::move(documentUUID), savedData = std::move(savedData),
                  accountID, completion = std::move(completion), queues = queues_]() mutable {
        const auto self = weak.lock();
        if (!self)
            return;
        std::optional<TMBError> failure;
        try {
            self->queueRecoveryData(*savedData, documentUUID, accountID);
        } catch (const TMBError& error) {
            failure = error;
        }
        queues.main([weak, documentUUID = std::move(documentUUID), savedData = std::move(savedData),
                     completion = std::move(completion), failure = std::move(failure)]() mutable {
            const auto owner = weak.lock();
            if (!owner)
                return;
            // The completion is called directly because busy_ is not set yet at this point; finish
            // would clear the flag of a run that may be in progress.
            if (failure)
                return completion(std::string(queueFailedText), failure);
            owner->startRun(std::move(documentUUID), std::move(savedData), std::move(completion));
        });
    });
}

void TMBCloudSyncCoordinator::startRun(std::string documentUUID, std::optional<std::string> savedData,
                                       SyncCompletion completion)
{
    // A busy coordinator turns the run away but keeps the copy queued just before, so a later sync
    // of the document can pick it up. The completion is again called directly, to leave the
    // running operation's flag alone.
    if (busy_)
        return completion(std::string(busyText), syncError(busyErrorText));
    // These are read before the refresh replaces them. A verified account is remembered together
    // with its generation; otherwise the last verified identity is all there is to compare with.
    const bool wasVerified = account_->accountID().has_value();
    const auto expected = wasVerified ? account_->accountID() : account_->lastVerifiedAccountID();
    const auto generation = account_->generation();
    busy_ = true;
    account_->refresh([weak = weak_from_this(), documentUUID = std::move(documentUUID),
                       savedData = std::move(savedData), expected, wasVerified, generation,
                       completion = std::move(completion)](std::optional<TMBError> error) mutable {
        const auto self = weak.lock();
        // If the coordinator is gone, the run ends silently and the completion is not called. The
        // same holds for the other weak callbacks here.
        if (!self)
            return;
        if (error)
            return self->finish(completion, pausedText, error);
        self->continueAfterRefresh(std::move(documentUUID), std::move(savedData), expected, wasVerified, generation,
                                   std::move(completion));
    });
}

void TMBCloudSyncCoordinator::continueAfterRefresh(std::string documentUUID, std::optional<std::string> savedData,
                                                   std::optional<std::string> expected, bool wasVerified,
                                                   std::uint64_t generation, SyncCompletion completion)
{
    if (expected) {
        // With a verified account, both identity and generation must have survived the refresh.
        // With only a remembered one, the identity alone is compared: if A was remembered and the
        // refresh finds B, the run stops and A's copies stay queued under A. With neither, there
        // is nothing to compare and the refreshed account is accepted.
        const bool same = wasVerified ? account_->matchesAccountID(*expected, generation)
                                      : account_->accountID() == expected;
        if (!same)
            return finish(completion, changedText, syncError(changedErrorText));
    }
    if (!account_->accountID())
        return finish(completion, pausedText, syncError(refreshBeforeRetryText));
    // The run pins the account and generation as they are after the refresh, and drain and judge
    // compare against this pair. The completion lives in the shared run so that each later step
    // can reach it.
    auto run = std::make_shared<Run>(
        Run{.entries = {}, .accountID = *account_->accountID(), .generation = account_->generation(),
            .completion = std::move(completion)});
    // Consent is read here, on the main thread; the store's work (collecting, queueing and listing
    // the outbox) runs on the work queue, and the drain starts back on the main thread.
    std::map<std::string_view, bool> consented;
    for (const auto domain : drainOrder)
        consented[domain] = account_->consentForDocumentUUID(documentUUID, domain);
    queues_.work([weak = weak_from_this(), run, documentUUID = std::move(documentUUID),
                  savedData = std::move(savedData), consented, queues = queues_] {
        const auto self = weak.lock();
        if (!self)
            return;
        std::optional<TMBError> failure;
        std::vector<TMBPendingCloudItem> entries;
        try {
            TMBPlistArray collected;
            for (const std::string_view domain : {TMBConsentHistory, TMBConsentVariants}) {
                if (consented.at(domain)) {
                    for (auto& item : self->store_->portableItemsForDocumentUUID(documentUUID, domain))
                        collected.push_back(std::move(item));
                }
            }
            // The same text was usually queued already by synchronizeDocumentUUID, and
            // queueRecoveryData then finds it pending and adds nothing. It is needed when that
            // earlier step was skipped for lack of queue consent.
            if (savedData && consented.at(TMBConsentRecovery))
                self->queueRecoveryData(*savedData, documentUUID, run->accountID);
            // Enqueueing comes before listing, so the list holds both the items just collected and
            // those left from earlier runs.
            self->store_->enqueuePortableItems(collected, run->accountID);
            for (const auto domain : drainOrder) {
                if (consented.at(domain)) {
                    for (auto& entry : self->store_->pendingCloudItems(run->accountID, documentUUID, domain))
                        entries.push_back(std::move(entry));
                }
            }
        } catch (const TMBError& error) {
            failure = error;
        }
        queues.main([weak, run, entries = std::move(entries), failure = std::move(failure)]() mutable {
            const auto owner = weak.lock();
            if (!owner)
                return;
            if (failure)
                return owner->finish(run->completion, prepareText, failure);
            run->entries = std::move(entries);
            owner->drain(run, 0);
        });
    });
}

void TMBCloudSyncCoordinator::drain(std::shared_ptr<Run> run, size_t index)
{
    // The account is checked even when no entry is left, so a run whose account changed after its
    // last upload does not report success.
    if (!account_->matchesAccountID(run->accountID, run->generation))
        return finish(run->completion, pausedChangedText, syncError(refreshBeforeRetryText));
    if (index == run->entries.size())
        return finish(run->completion, run->entries.empty() ? nothingPendingText : allConfirmedText, std::nullopt);
    const auto& entry = run->entries[index];
    // Consent is asked for again before each entry, because it can be withdrawn while an earlier
    // one uploads. Stopping here is reported without an error, and the remaining entries stay in
    // the outbox.
    if (!account_->consentForDocumentUUID(entry.documentUUID, entry.domain))
        return finish(run->completion, disabledText, std::nullopt);
    // The client may answer on another thread, so the answer is carried to the main thread before
    // judge touches the account or the run. The run and index travel with it and tie the answer to
    // its entry.
    const auto answer = [weak = weak_from_this(), run, index, queues = queues_](std::optional<TMBPlistValue> result,
                                                                                 std::optional<TMBError> error) {
        queues.main([weak, run, index, result = std::move(result), error = std::move(error)] {
            if (const auto self = weak.lock())
                self->judge(run, index, result, error);
        });
    };
    if (entry.domain == TMBConsentRecovery) {
        const auto* data = entry.item.find("data");
        const auto* savedAt = entry.item.find("savedAt");
        // A missing documentUUID, uuid or savedAt is sent as empty text or 0. Such an entry cannot
        // be confirmed afterwards, since judge requires those fields on the queued side too.
        backup_->backupSavedData(data && data->get<TMBPlistData>() ? data->get<TMBPlistData>()->bytes : std::string(),
                                 textAt(entry.item, "documentUUID") ? *textAt(entry.item, "documentUUID") : "",
                                 textAt(entry.item, "uuid") ? *textAt(entry.item, "uuid") : "",
                                 savedAt ? savedAt->number() : 0,
                                 [answer](std::optional<TMBPlistDictionary> result, std::optional<TMBError> error) {
                                     answer(result ? std::optional<TMBPlistValue>(*result) : std::nullopt, error);
                                 });
    } else {
        history_->saveItem(entry.item, answer);
    }
}

void TMBCloudSyncCoordinator::judge(std::shared_ptr<Run> run, size_t index, std::optional<TMBPlistValue> result,
                                    std::optional<TMBError> error)
{
    const auto& entry = run->entries[index];
    // Both checks come before the outbox is touched: an answer that arrives after an account or
    // consent change is neither acknowledged nor recorded as a failure, and the entry stays as it
    // was.
    if (!account_->matchesAccountID(run->accountID, run->generation))
        return finish(run->completion, pausedChangedText, syncError(oldResponseText));
    if (!account_->consentForDocumentUUID(entry.documentUUID, entry.domain))
        return finish(run->completion, consentChangedText, std::nullopt);
    std::optional<TMBError> failure = error;
    if (!failure && !result) {
        failure = syncError(unconfirmedText);
    } else if (!failure) {
        bool confirmed = false;
        // The recovery client answers with a description of the copy and not with the queued item,
        // so the identity, hash and time are compared one by one. The answer carries savedAt as a
        // date while the queue holds a number, hence the comparison in seconds.
        if (entry.domain == TMBConsentRecovery) {
            const auto* savedAt = result->find("savedAt");
            const auto* date = savedAt ? savedAt->get<TMBPlistDate>() : nullptr;
            const auto* queuedAt = entry.item.find("savedAt");
            confirmed = sameText(*result, entry.item, "uuid") && sameText(*result, entry.item, "documentUUID") &&
                        sameText(*result, entry.item, "hash") && date && queuedAt &&
                        date->secondsSince1970 == queuedAt->number();
        } else {
            // For history and alternatives the whole returned item has to equal the queued one, so
            // a single changed or missing field counts as unconfirmed.
            confirmed = *result == entry.item;
        }
        if (!confirmed)
            failure = syncError(notIdentityText);
    }
    if (failure) {
        try {
            // The reason is stored with the entry, and the run ends at this first failure without
            // trying later entries. If recording fails as well, the store's error is the one
            // reported.
            store_->recordCloudItemFailure(entry.itemUUID, entry.documentUUID, entry.domain, run->accountID,
                                           failure->message());
        } catch (const TMBError& storeError) {
            return finish(run->completion, uploadFailedText, storeError);
        }
        return finish(run->completion, uploadFailedText, failure);
    }
    try {
        // The entry leaves the outbox only after its confirmation. The confirmation time is
        // written after this succeeds, so a failed acknowledgement ends the run without moving the
        // time forward.
        store_->acknowledgeCloudItem(entry.itemUUID, entry.documentUUID, entry.domain, run->accountID);
    } catch (const TMBError& storeError) {
        return finish(run->completion, acknowledgeFailedText, storeError);
    }
    if (const auto key = confirmationKey(entry.documentUUID))
        defaults_->setValue(*key, TMBPlistDate{cloudNow()});
    drain(run, index + 1);
}

void TMBCloudSyncCoordinator::importDocumentUUID(std::string documentUUID, std::string domain,
                                                 ImportCompletion completion)
{
    requireMainThread();
    // Recovery copies cannot be imported this way, and an unsupported domain gets the same answer
    // as a busy coordinator. Neither case sets busy_.
    if (busy_ || (domain != TMBConsentHistory && domain != TMBConsentVariants))
        return completion(0, syncError(importBusyText));
    const auto remembered = account_->accountID();
    const auto generation = account_->generation();
    busy_ = true;
    account_->refresh([weak = weak_from_this(), documentUUID, domain, remembered, generation,
                       completion](std::optional<TMBError> error) {
        const auto self = weak.lock();
        if (!self)
            return;
        // This helper captures by reference and is meant only for immediate use within this
        // callback; it must not be stored or handed to the item request below.
        const auto fail = [&](TMBError failure) {
            self->busy_ = false;
            completion(0, std::move(failure));
        };
        if (error)
            return fail(*error);
        // If no account was verified before the refresh there is nothing to compare, and the
        // consent check alone decides whether to go on.
        if (remembered && !self->account_->matchesAccountID(*remembered, generation))
            return fail(syncError(importChangedText));
        if (!self->account_->consentForDocumentUUID(documentUUID, domain))
            return fail(syncError(importConsentText));
        // The unchecked dereference relies on consent being granted only while an account is
        // verified. The generation is read again because the one taken before the refresh may be
        // out of date.
        const auto accountID = *self->account_->accountID();
        const auto current = self->account_->generation();
        const std::string kind = domain == TMBConsentHistory ? "version" : "variant";
        self->history_->itemsForDocumentUUID(
            documentUUID, kind,
            [weak, documentUUID, domain, kind, accountID, current, completion,
             queues = self->queues_](std::optional<TMBPlistArray> items, std::optional<TMBError> failure) {
                queues.main([weak, documentUUID, domain, kind, accountID, current, completion, items = std::move(items),
                             failure = std::move(failure)] {
                    const auto owner = weak.lock();
                    if (!owner)
                        return;
                    // Each path below ends the import, so the flag is released once, before the
                    // completion can run.
                    owner->busy_ = false;
                    if (!owner->account_->matchesAccountID(accountID, current) ||
                        !owner->account_->consentForDocumentUUID(documentUUID, domain))
                        return completion(0, syncError(importStaleText));
                    if (failure)
                        return completion(0, failure);
                    if (!items)
                        return completion(0, syncError(importNoResultText));
                    // All items are checked before the first is imported, so one item of another
                    // document or kind rejects the whole download. The document identity is
                    // compared exactly, including letter case.
                    for (const auto& item : *items) {
                        const auto* document = textAt(item, "documentUUID");
                        const auto* itemKind = textAt(item, "kind");
                        if (!item.get<TMBPlistDictionary>() || !document || *document != documentUUID || !itemKind ||
                            *itemKind != kind)
                            return completion(0, syncError(importUnexpectedText));
                    }
                    try {
                        owner->store_->importPortableItems(*items);
                    } catch (const TMBError& storeError) {
                        return completion(0, storeError);
                    }
                    // The count is the number of items downloaded and handed to the store. An
                    // empty download is a success with 0.
                    completion(items->size(), std::nullopt);
                });
            });
    });
}

} // namespace TMB::Loftra
