// The cloud account: verification of the signed-in user, the generation that makes late answers
// recognisable, the last verified identity and the per-document consents.

#include "TMBCore/cloud/TMBCloudAccount.h"

#include "TMBCore/cloud/CloudInternal.h"
#include "TMBCore/platform/crypto/TMBSHA256.h"

#include <array>
#include <stdexcept>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistValue;

namespace {

constexpr std::string_view containerPrefix = "iCloud.";
// The container identifier is appended, so each container remembers its own last account.
constexpr std::string_view lastAccountPrefix = "TMBCloudLastAccount.";
constexpr std::array<std::string_view, 4> consentDomains = {TMBConsentMetadata, TMBConsentRecovery,
                                                            TMBConsentHistory, TMBConsentVariants};

constexpr std::string_view signInText = "Sign in to iCloud before using cloud recovery.";
constexpr std::string_view unverifiedText = "The iCloud account could not be verified.";
constexpr std::string_view changedText = "The iCloud account changed. Refresh and review this account's cloud options.";

// Every error made here has code 1; only the message tells the cases apart.
TMBError accountError(std::string_view message)
{
    return TMBError(TMBCloudAccountErrorDomain, 1, message);
}

bool consentDomain(std::string_view domain)
{
    return std::find(consentDomains.begin(), consentDomains.end(), domain) != consentDomains.end();
}

// The account ID is part of the key, so a consent given under one account does not carry over to
// another. The UUID must already be in the form cloudUUID returns, or one document could end up
// with two keys.
std::string consentKeyText(std::string_view accountID, std::string_view upperUUID, std::string_view domain)
{
    return "TMBCloudConsent." + std::string(accountID) + "." + std::string(upperUUID) + "." + std::string(domain);
}

// A missing value and a value that is not a boolean both count as no consent.
bool storedBool(const TMBCloudDefaults& defaults, std::string_view key)
{
    const auto value = defaults.value(key);
    const bool* flag = value ? value->get<bool>() : nullptr;
    return flag && *flag;
}

} // namespace

// The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would hash
// alike. As the container is hashed too, one user has a different identity in each container. The
// result has 64 hex digits, the length lastVerifiedAccountID checks for.
std::string TMBCloudAccountIdentity(std::string_view identifier, std::string_view recordName)
{
    return TMBSHA256Hex(std::string(identifier) + "\n" + std::string(recordName));
}

TMBRecordStoreAccountClient::TMBRecordStoreAccountClient(std::shared_ptr<TMBCloudRecordStore> store,
                                                         TMBCloudQueues queues)
    : store_(std::move(store)), queues_(std::move(queues))
{
}

void TMBRecordStoreAccountClient::fetchAccountRecordName(
    std::function<void(std::optional<std::string>, std::optional<TMBError>)> completion)
{
    // The work holds its own reference to the store, so it can finish after this client is gone.
    // The completion runs on the work queue; refresh moves the answer to the main thread itself.
    queues_.work([store = store_, completion = std::move(completion)] {
        try {
            if (store->accountStatus() != TMBCloudAccountStatus::available)
                return completion(std::nullopt, accountError(signInText));
            completion(store->currentUserRecordName(), std::nullopt);
        } catch (const TMBError& error) {
            completion(std::nullopt, error);
        } catch (const std::exception& error) {
            // Exceptions of other types are wrapped, so the caller deals with TMBError alone; a
            // TMBError is passed on unchanged.
            completion(std::nullopt, TMBError(TMBGeneralErrorDomain, 256, error.what()));
        }
    });
}

bool TMBCloudAccount::acceptableContainerIdentifier(std::string_view identifier)
{
    return identifier.size() > containerPrefix.size() && identifier.starts_with(containerPrefix);
}

TMBCloudAccount::TMBCloudAccount(std::string_view identifier, std::shared_ptr<TMBCloudAccountClient> client,
                                 std::shared_ptr<TMBCloudDefaults> defaults, TMBCloudQueues queues)
    : identifier_(identifier), client_(std::move(client)), defaults_(std::move(defaults)), queues_(std::move(queues))
{
}

// The account has to be owned by a shared_ptr, because refresh and accountChanged use
// weak_from_this(). Without such an owner that pointer is empty and their answers would be
// dropped.
std::shared_ptr<TMBCloudAccount> TMBCloudAccount::make(std::string_view identifier,
                                                       std::shared_ptr<TMBCloudAccountClient> client,
                                                       std::shared_ptr<TMBCloudDefaults> defaults,
                                                       TMBCloudQueues queues)
{
    return std::shared_ptr<TMBCloudAccount>(
        new TMBCloudAccount(identifier, std::move(client), std::move(defaults), std::move(queues)));
}

// Returns null for an unacceptable container identifier, a check that make does not do, so callers
// must test the result.
std::shared_ptr<TMBCloudAccount> TMBCloudAccount::overStore(std::string_view identifier,
                                                            std::shared_ptr<TMBCloudRecordStore> store,
                                                            std::shared_ptr<TMBCloudDefaults> defaults,
                                                            TMBCloudQueues queues)
{
    if (!acceptableContainerIdentifier(identifier))
        return nullptr;
    auto account = make(identifier, std::make_shared<TMBRecordStoreAccountClient>(store, queues), std::move(defaults),
                        queues);
    // The account holds the store through detachFromStore_, so the observer may hold the account
    // only weakly. A strong reference would form a cycle and the destructor would not run.
    const auto token = store->addAccountObserver([weak = std::weak_ptr(account)] {
        if (const auto strong = weak.lock())
            strong->accountChanged();
    });
    account->detachFromStore_ = [store, token] { store->removeAccountObserver(token); };
    return account;
}

TMBCloudAccount::~TMBCloudAccount()
{
    // Only overStore sets this function. Calling an empty std::function would throw, hence the
    // test for accounts built with make.
    if (detachFromStore_)
        detachFromStore_();
}

std::string TMBCloudAccount::lastAccountKey() const
{
    return std::string(lastAccountPrefix) + identifier_;
}

// Reads the stored identity, not accountID_, so it can answer before the first refresh and after a
// failed one. A text that is not 64 characters long is treated as absent.
std::optional<std::string> TMBCloudAccount::lastVerifiedAccountID() const
{
    const auto value = defaults_->value(lastAccountKey());
    const auto* text = value ? value->get<std::string>() : nullptr;
    if (!text || text->size() != 64)
        return std::nullopt;
    return *text;
}

void TMBCloudAccount::requireMainThread() const
{
    if (!queues_.isMainThread())
        throw std::logic_error("Account state is main-thread owned");
}

void TMBCloudAccount::refresh(std::function<void(std::optional<TMBError>)> completion)
{
    requireMainThread();
    // Callers that arrive during a running fetch only join the list; one fetch then answers all of
    // them.
    waiters_.push_back(std::move(completion));
    if (refreshing_)
        return;
    refreshing_ = true;
    // Marks the state this fetch belongs to. If it starts at generation 3 and invalidateAccount
    // raises that to 4, the late answer compares 4 with 3 and is dropped, so it cannot bring the
    // old account back.
    const auto started = generation_;
    client_->fetchAccountRecordName([weak = weak_from_this(), started, queues = queues_](
                                        std::optional<std::string> recordName, std::optional<TMBError> error) {
        queues.main([weak, started, recordName = std::move(recordName), error = std::move(error)] {
            const auto self = weak.lock();
            if (!self || self->generation_ != started)
                return; // invalidated meanwhile: the waiters were already told
            std::optional<std::string> identity;
            std::optional<TMBError> failure = error;
            if (!failure) {
                // An empty record name counts as a failure, as it would otherwise be hashed into a
                // seemingly valid identity.
                if (recordName && !recordName->empty())
                    identity = TMBCloudAccountIdentity(self->identifier_, *recordName);
                else
                    failure = accountError(unverifiedText);
            }
            // After a failure identity is empty, so a formerly verified account is cleared and
            // this counts as a change. The stored last account stays, which
            // queueConsentForDocumentUUID depends on. Verifying the same account again leaves the
            // generation alone, so work in progress still matches.
            const bool changed = identity != self->accountID_;
            self->accountID_ = identity;
            if (identity)
                self->defaults_->setValue(self->lastAccountKey(), *identity);
            if (changed) {
                ++self->generation_;
                self->postChange();
            }
            self->finishRefresh(failure);
        });
    });
}

void TMBCloudAccount::finishRefresh(const std::optional<TMBError>& error)
{
    // The list is taken over and refreshing_ cleared before any waiter runs. A waiter may
    // therefore call refresh again: it starts a new fetch and does not alter the list being
    // walked.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    refreshing_ = false;
    for (const auto& waiter : waiters)
        waiter(error);
}

// Raising the generation disowns a fetch still under way, and finishRefresh then lets a new one
// start beside it. Removing the stored account also ends queued consent until an account is
// verified again. Observers are told last, when all state is already reset.
void TMBCloudAccount::invalidateAccount()
{
    requireMainThread();
    accountID_.reset();
    ++generation_;
    defaults_->removeValue(lastAccountKey());
    finishRefresh(accountError(changedText));
    postChange();
}

// May be called from any thread. Off the main thread the change is handed over, and it lapses if
// the account is gone by then.
void TMBCloudAccount::accountChanged()
{
    if (queues_.isMainThread())
        return invalidateAccount();
    queues_.main([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->invalidateAccount();
    });
}

void TMBCloudAccount::postChange()
{
    // Works on a copy, since an observer may add or remove observers while it runs. One removed
    // during the round is still called in that round.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        observer();
}

std::uint64_t TMBCloudAccount::addChangeObserver(std::function<void()> observer)
{
    // The counter only goes up, so an old token cannot remove a later observer.
    const auto token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void TMBCloudAccount::removeChangeObserver(std::uint64_t token)
{
    observers_.erase(token);
}

// The ID alone is not enough: after signing out and in again the same account has the same ID but
// a higher generation, and work begun before that must not match.
bool TMBCloudAccount::matchesAccountID(std::string_view accountID, std::uint64_t generation) const
{
    return !accountID.empty() && accountID_ && *accountID_ == accountID && generation_ == generation;
}

std::optional<std::string> TMBCloudAccount::consentKey(std::string_view documentUUID, std::string_view domain) const
{
    const auto uuid = cloudUUID(documentUUID);
    if (!accountID_ || !uuid || !consentDomain(domain))
        return std::nullopt;
    return consentKeyText(*accountID_, *uuid, domain);
}

bool TMBCloudAccount::consentForDocumentUUID(std::string_view documentUUID, std::string_view domain) const
{
    const auto key = consentKey(documentUUID, domain);
    return key && storedBool(*defaults_, *key);
}

// Answers from the last verified account, so it works while accountID_ is empty, for example after
// a failed refresh. It does so for the recovery domain only; the other domains need a currently
// verified account.
bool TMBCloudAccount::queueConsentForDocumentUUID(std::string_view documentUUID, std::string_view domain) const
{
    const auto last = lastVerifiedAccountID();
    const auto uuid = cloudUUID(documentUUID);
    if (!last || !uuid || domain != TMBConsentRecovery)
        return false;
    return storedBool(*defaults_, consentKeyText(*last, *uuid, domain));
}

// Without a verified account, a valid UUID and a known domain nothing is stored and the result is
// false. Withdrawing consent stores false instead of removing the key, which storedBool reads the
// same way.
bool TMBCloudAccount::setConsent(bool consent, std::string_view documentUUID, std::string_view domain)
{
    const auto key = consentKey(documentUUID, domain);
    if (!key)
        return false;
    defaults_->setValue(*key, TMBPlistValue(consent));
    return true;
}

} // namespace TMB::Loftra
