// The cloud upload outbox: a durable queue of portable items per verified account. Items are
// queued once (an identical item queued again changes nothing), listed while pending, and marked
// confirmed or counted as failed; rows are never removed.

#include "TMBCore/history/HistoryInternal.h"

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr size_t accountLimit = 256;    // UTF-16 units
constexpr size_t lastErrorLimit = 4096; // UTF-16 units
// The ceiling of the failure counter. SQLite turns an integer sum beyond 64 bits into a
// floating-point value, so counting stops here instead.
constexpr std::int64_t largestAttemptCount = INT64_MAX;

constexpr std::string_view invalidRequestText = "The upload account, document, domain or item identity is invalid.";

bool validAccount(std::string_view accountID)
{
    // An identity whose length cannot be determined is refused in the same way as an empty or
    // overlong one.
    const auto length = utf16Length(accountID);
    return length && *length >= 1 && *length <= accountLimit;
}

// Any kind other than the two named goes to "recovery". The three results are exactly the domains
// validateRequest accepts, so each queued row can be asked for later.
std::string_view domainOfKind(std::string_view kind)
{
    if (kind == "version")
        return "history";
    if (kind == "variant")
        return "variants";
    return "recovery";
}

// Runs before the lock is taken and the database touched. An absent item identity skips only its
// own check, which is how listing a whole document uses it; the domain must match exactly,
// including case.
void validateRequest(std::optional<std::string_view> itemUUID, std::string_view documentUUID, std::string_view domain,
                     std::string_view accountID)
{
    const bool validDomain = domain == "history" || domain == "variants" || domain == "recovery";
    if (!validAccount(accountID) || !parseUUID(documentUUID) || !validDomain || (itemUUID && !parseUUID(*itemUUID))) {
        throw TMBStoreError(TMBDocumentStoreError::invalidOutboxRequest, invalidRequestText);
    }
}

// The first `limit` UTF-16 units of a description, never ending inside a surrogate pair (half a
// pair could not be stored as text). Bytes that are not UTF-8 become U+FFFD.
std::string firstUnits(std::string_view description, size_t limit)
{
    std::u16string units;
    for (size_t index = 0; index < description.size();) {
        // Take one scalar at a time so that invalid bytes are replaced rather than refused.
        size_t length = 1;
        const auto lead = static_cast<unsigned char>(description[index]);
        // The lead byte only suggests a length, and the strict decoder decides. A stray
        // continuation byte (0x80 to 0xBF) keeps length 1 and is then refused by the decoder.
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        length = std::min(length, description.size() - index);
        auto scalar = Plist::TMBDecodeUTF8Strictly(description.substr(index, length));
        if (!scalar) {
            scalar = u"\uFFFD";
            // Only the bad byte is passed over, so that text after it survives: E2 41 asks for
            // three bytes, gets two and fails, gives U+FFFD, and the next turn still reads 41 as
            // "A".
            length = 1;
        }
        // A scalar takes one or two units and goes in whole or not at all. With 4095 of 4096 units
        // used, a surrogate pair would make 4097, so the text ends at 4095.
        if (units.size() + scalar->size() > limit)
            break;
        units += *scalar;
        index += length;
    }
    return *Plist::TMBEncodeUTF8Strictly(units);
}

} // namespace

void TMBDocumentStore::enqueuePortableItems(const TMBPlistValue& items, std::string_view accountID)
{
    if (!validAccount(accountID)) {
        throw TMBStoreError(TMBDocumentStoreError::invalidOutboxRequest,
                            "A cloud upload needs the current account identity.");
    }
    // The items are converted before the lock and the transaction, so input refused here has not
    // touched the queue.
    const std::vector<TMBPlistValue> incoming = portableItems(items, Backups::allowed);
    // The lock is declared before the transaction and so is released after it; the transaction
    // ends while the connection is still held.
    std::lock_guard lock(state_->mutex);
    SQLiteConnection& connection = state_->connection;
    WriteTransaction transaction(connection);
    for (const TMBPlistValue& item : incoming) {
        // The lookups are dereferenced without a test, here and in the insert, so they rely on
        // portableItems to return items that have these fields as strings.
        const std::string& uuid = *item.find("uuid")->get<std::string>();
        // The search ignores domain and confirmation: one account has one payload per item
        // identity, even after its upload is confirmed. An identity repeated within the same call
        // finds the row inserted a moment earlier in this transaction.
        auto existing = connection.prepare(
            "SELECT payload FROM CloudUploadOutbox WHERE accountID = ? AND itemUUID = ? ORDER BY rowid LIMIT 1");
        existing.bind(accountID).bind(uuid);
        if (existing.step()) {
            // Decoded values are compared, not stored bytes. An equal item is skipped without an
            // update, so queuing it again resets neither its attempt count nor its confirmation.
            if (decodePlist(existing.blob(0)) == item)
                continue;
            throw TMBStoreError(TMBDocumentStoreError::immutableConflict,
                                "An upload identity already contains different immutable content. No incoming items "
                                "were queued.");
        }
        connection
            .prepare("INSERT INTO CloudUploadOutbox (accountID, documentUUID, itemUUID, domain, payload, attemptCount) "
                     "VALUES (?, ?, ?, ?, ?, 0)")
            .bind(accountID)
            .bind(*item.find("documentUUID")->get<std::string>())
            .bind(uuid)
            .bind(domainOfKind(*item.find("kind")->get<std::string>()))
            .bindBlob(encodePlist(item))
            .run();
    }
    // Reached only when every item was inserted or found equal; a conflict at the third item
    // leaves before this point, so the first two are not committed either.
    transaction.commit();
}

std::vector<TMBPendingCloudItem>
TMBDocumentStore::pendingCloudItems(std::string_view accountID, std::string_view documentUUID, std::string_view domain)
{
    validateRequest(std::nullopt, documentUUID, domain, accountID);
    std::lock_guard lock(state_->mutex);
    // Sorting by item identity makes the order repeatable, but it is not the order of queuing. The
    // column numbers read below follow this select list and must change with it.
    auto query = state_->connection.prepare(
        "SELECT accountID, documentUUID, itemUUID, domain, attemptCount, lastError, payload FROM CloudUploadOutbox "
        "WHERE accountID = ? AND documentUUID = ? AND domain = ? AND confirmedAt IS NULL ORDER BY itemUUID ASC");
    query.bind(accountID).bind(documentKey(documentUUID)).bind(domain);
    std::vector<TMBPendingCloudItem> pending;
    while (query.step()) {
        pending.push_back({.accountID = query.text(0),
                           .documentUUID = query.text(1),
                           .itemUUID = query.text(2),
                           .domain = query.text(3),
                           .attemptCount = query.integer(4),
                           .lastError = query.optionalText(5).value_or(""),
                           .item = portableItem(decodePlist(query.blob(6)))});
    }
    return pending;
}

void TMBDocumentStore::acknowledgeCloudItem(std::string_view itemUUID, std::string_view documentUUID,
                                            std::string_view domain, std::string_view accountID)
{
    validateRequest(itemUUID, documentUUID, domain, accountID);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    // Confirming twice is harmless: coalesce keeps the first confirmation date, and an error left
    // by an earlier attempt is cleared.
    auto update = state_->connection.prepare(
        "UPDATE CloudUploadOutbox SET confirmedAt = coalesce(confirmedAt, ?), lastError = NULL "
        "WHERE accountID = ? AND documentUUID = ? AND domain = ? AND itemUUID = ?");
    // The values are bound in the order of the question marks, the date first. The item identity
    // is upper-cased so that a lower-case spelling finds the same row.
    update.bind(currentDate()).bind(accountID).bind(documentKey(documentUUID)).bind(domain).bind(upperCased(itemUUID));
    update.run();
    // SQLite counts matched rows even when their values stay the same, so zero means that no such
    // row exists, not that it was already confirmed. The count belongs to the latest change on the
    // connection and has to be read before another one.
    if (sqlite3_changes(state_->connection.handle()) == 0) {
        throw TMBStoreError(TMBDocumentStoreError::invalidOutboxRequest,
                            "That immutable upload is not queued for this account and document.");
    }
    transaction.commit();
}

void TMBDocumentStore::recordCloudItemFailure(std::string_view itemUUID, std::string_view documentUUID,
                                              std::string_view domain, std::string_view accountID,
                                              std::optional<std::string_view> description)
{
    // An absent description is refused, while an empty one is accepted and stored as an empty
    // error.
    if (!description) {
        throw TMBStoreError(TMBDocumentStoreError::invalidOutboxRequest,
                            "An upload failure must have a text description.");
    }
    validateRequest(itemUUID, documentUUID, domain, accountID);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    auto find =
        state_->connection.prepare("SELECT rowid, confirmedAt IS NOT NULL FROM CloudUploadOutbox "
                                   "WHERE accountID = ? AND documentUUID = ? AND domain = ? AND itemUUID = ? LIMIT 1");
    find.bind(accountID).bind(documentKey(documentUUID)).bind(domain).bind(upperCased(itemUUID));
    if (!find.step()) {
        throw TMBStoreError(TMBDocumentStoreError::invalidOutboxRequest,
                            "That immutable upload is not queued for this account and document.");
    }
    // Leaves without a commit, which loses nothing because only a read has happened. A late
    // failure report therefore cannot put an error back on a finished upload.
    if (find.integer(1))
        return; // a confirmed upload stays as it was confirmed
    // The error text is replaced even when the counter has reached its ceiling. The row is
    // addressed by the rowid just read, so `find` must still stand on its row when the values are
    // bound.
    state_->connection
        .prepare("UPDATE CloudUploadOutbox SET attemptCount = CASE WHEN attemptCount < ? THEN attemptCount + 1 "
                 "ELSE attemptCount END, lastError = ? WHERE rowid = ?")
        .bind(largestAttemptCount)
        .bind(firstUnits(*description, lastErrorLimit))
        .bind(find.integer(0))
        .run();
    transaction.commit();
}

} // namespace TMB::Loftra
