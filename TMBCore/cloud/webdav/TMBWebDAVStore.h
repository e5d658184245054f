#pragma once
// The record store on a WebDAV server (Nextcloud, ownCloud, a NAS, Apache with mod_dav): one
// collection per container and zone under the address the writer gives; each record a JSON document
// "<record name>.json" whose ETag is its change tag; each asset a file of its own, written before
// the record that names it, so no listing ever shows a record whose asset is not there yet.
//
// Saves are conditional: "If-None-Match: *" for a new record, "If-Match: <etag>" otherwise (412 is
// serverRecordChanged). A save of two records writes the first (immutable) one, then the second
// conditionally, and deletes the first when the second fails. After its document, each record's
// small fields go into a dead property of it (PROPPATCH) that names the document's ETag, so a query
// is one PROPFIND (Depth 1): a record whose property does not name its current ETag (written by
// another program, or between the two requests of a save) is read from its document instead. The
// summaries listed are kept (in memory and in cache files of the account on this computer), each
// for the ETag it names: a later listing asks for ETags only and reads the summaries or documents
// of the records whose ETag it does not know. A computer's first listing of a zone starts from the
// zone's summary list, which listings keep current on the server after their answer (believed by
// the same rule, and written only under its ETag). Paging happens on our side. The account's record
// name is the server's principal for the signed-in user.
//
// Safe forms: plain http is refused except to a loopback address; certificate errors are errors;
// redirects are not followed (credentials go only where the writer pointed them). The password is
// given by the caller (the application keeps it in the desktop keyring), never stored here.
//
// Synchronous: each call waits for its replies in a local event loop, so call it off the main thread.

#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace TMB::Loftra {

struct TMBWebDAVAccount {
    QUrl url; // the collection that holds the backups, such as https://host/remote.php/dav/files/me/Tambrel/
    QString user;
    QString password;
};

class TMBWebDAVStore final : public TMBCloudRecordStore {
public:
    // Why the address cannot be used (not http(s), plain http to another host, no user), or nothing.
    static std::optional<QString> refusalOfAccount(const TMBWebDAVAccount& account);
    // $XDG_CACHE_HOME/Tambrel/WebDAV (or ~/.cache/Tambrel/WebDAV); empty without a home.
    static std::filesystem::path defaultCacheFolder();
    // Throws TMBError for an address refusalOfAccount refuses. Listings keep what they learnt in
    // files of the account in `cacheFolder` (made 0700 when missing); none when it is empty.
    TMBWebDAVStore(TMBWebDAVAccount account, std::string_view container, const std::filesystem::path& cacheFolder = {});
    ~TMBWebDAVStore() override;

    TMBCloudAccountStatus accountStatus() override;
    std::optional<std::string> currentUserRecordName() override;
    std::uint64_t addAccountObserver(std::function<void()> observer) override;
    void removeAccountObserver(std::uint64_t token) override;
    bool fetchZone(std::string_view zone) override;
    bool createZone(std::string_view zone) override;
    std::optional<TMBCloudRecord> fetchRecord(std::string_view zone, std::string_view name) override;
    std::vector<TMBCloudRecord> saveRecords(std::string_view zone, const std::vector<TMBCloudRecord>& records,
                                            bool atomic) override;
    TMBCloudQueryPage query(const TMBCloudQuery& query, const std::optional<std::string>& cursor) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace TMB::Loftra
