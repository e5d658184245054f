#pragma once
// The gate of every cloud feature: one account per process that knows the configured container,
// turns the signed-in user of the record store into a stable, opaque identity (SHA-256 of the
// container identifier, a line feed and the user's record name), counts account changes in a
// generation, remembers the last verified identity across launches, and keeps the writer's
// per-document, per-domain consent under keys that include the identity, so that another account
// never inherits these choices. Its state belongs to the main thread.

#include "TMBCore/cloud/TMBCloudQueues.h"
#include "TMBCore/cloud/TMBCloudRecordStore.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

inline constexpr std::string_view TMBCloudAccountErrorDomain = "TMBCloudAccount";
inline constexpr std::string_view TMBCloudAccountDidChangeNotification = "TMBCloudAccountDidChange";

// The four consent domains.
inline constexpr std::string_view TMBConsentMetadata = "metadata";
inline constexpr std::string_view TMBConsentRecovery = "recovery";
inline constexpr std::string_view TMBConsentHistory = "history";
inline constexpr std::string_view TMBConsentVariants = "variants";

// Where the account keeps its last identity and the consents (user defaults in the application).
class TMBCloudDefaults {
public:
    virtual ~TMBCloudDefaults() = default;
    virtual std::optional<Plist::TMBPlistValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, const Plist::TMBPlistValue& value) = 0;
    virtual void removeValue(std::string_view key) = 0;
};

// The source of the signed-in user's record name; its completion may run on any thread.
class TMBCloudAccountClient {
public:
    virtual ~TMBCloudAccountClient() = default;
    virtual void fetchAccountRecordName(
        std::function<void(std::optional<std::string> recordName, std::optional<TMBError> error)> completion) = 0;
};

// The client over a record store: the account status first, then the record name, on the work queue.
class TMBRecordStoreAccountClient final : public TMBCloudAccountClient {
public:
    TMBRecordStoreAccountClient(std::shared_ptr<TMBCloudRecordStore> store, TMBCloudQueues queues);
    void fetchAccountRecordName(
        std::function<void(std::optional<std::string>, std::optional<TMBError>)> completion) override;

private:
    std::shared_ptr<TMBCloudRecordStore> store_;
    TMBCloudQueues queues_;
};

class TMBCloudAccount : public std::enable_shared_from_this<TMBCloudAccount> {
public:
    // True for an identifier that begins with "iCloud." and goes on after it.
    static bool acceptableContainerIdentifier(std::string_view identifier);
    // The account over any client; the identifier is not checked.
    static std::shared_ptr<TMBCloudAccount> make(std::string_view identifier, std::shared_ptr<TMBCloudAccountClient> client,
                                                 std::shared_ptr<TMBCloudDefaults> defaults, TMBCloudQueues queues);
    // The account of a record store (its account-changed event invalidates the account), or none
    // when the identifier is not acceptable.
    static std::shared_ptr<TMBCloudAccount> overStore(std::string_view identifier,
                                                      std::shared_ptr<TMBCloudRecordStore> store,
                                                      std::shared_ptr<TMBCloudDefaults> defaults, TMBCloudQueues queues);
    ~TMBCloudAccount();

    const std::string& identifier() const { return identifier_; }
    const std::optional<std::string>& accountID() const { return accountID_; }
    std::optional<std::string> lastVerifiedAccountID() const;
    std::uint64_t generation() const { return generation_; }

    // Verifies the account again; at most one fetch is in flight and every caller meanwhile shares
    // its answer, delivered on the main thread in call order.
    void refresh(std::function<void(std::optional<TMBError>)> completion);
    // Forgets the verified identity at once.
    void invalidateAccount();
    // The record store's account-changed event, from any thread.
    void accountChanged();
    bool matchesAccountID(std::string_view accountID, std::uint64_t generation) const;

    std::optional<std::string> consentKey(std::string_view documentUUID, std::string_view domain) const;
    bool consentForDocumentUUID(std::string_view documentUUID, std::string_view domain) const;
    bool queueConsentForDocumentUUID(std::string_view documentUUID, std::string_view domain) const;
    bool setConsent(bool consent, std::string_view documentUUID, std::string_view domain);

    // Observers of TMBCloudAccountDidChangeNotification, called on the main thread.
    std::uint64_t addChangeObserver(std::function<void()> observer);
    void removeChangeObserver(std::uint64_t token);

private:
    TMBCloudAccount(std::string_view identifier, std::shared_ptr<TMBCloudAccountClient> client,
                    std::shared_ptr<TMBCloudDefaults> defaults, TMBCloudQueues queues);
    void finishRefresh(const std::optional<TMBError>& error);
    void postChange();
    void requireMainThread() const;
    std::string lastAccountKey() const;

    std::string identifier_;
    std::optional<std::string> accountID_;
    std::shared_ptr<TMBCloudAccountClient> client_;
    std::shared_ptr<TMBCloudDefaults> defaults_;
    TMBCloudQueues queues_;
    std::uint64_t generation_ = 1;
    std::vector<std::function<void(std::optional<TMBError>)>> waiters_;
    bool refreshing_ = false;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 1;
    std::function<void()> detachFromStore_;
};

// The account identity of a container and a user record name: 64 lower-case hexadecimal digits.
std::string TMBCloudAccountIdentity(std::string_view identifier, std::string_view recordName);

} // namespace TMB::Loftra
