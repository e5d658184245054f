// Writing alternatives (an alternative wording of one passage, kept with the whole text it was
// written against) and the Publish preferences of one document.

#include "TMBCore/history/HistoryInternal.h"

#include <algorithm>

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr std::string_view invalidVariantText =
    "A writing variant needs valid UTF-8 text, a range inside its original document, and a paragraph or section "
    "kind.";
constexpr std::string_view invalidIdentityText = "The document identity is not a UUID.";

// The range is checked against the decoded base text, not against the raw bytes of the request.
// Text that fails to decode is refused before any offset is looked at.
bool validVariant(const TMBWritingAlternativeRequest& request)
{
    const auto base = Plist::TMBDecodeUTF8Strictly(request.baseData);
    if (!base || !isUTF8(request.data))
        return false;
    // Subtracting instead of adding keeps a huge length from wrapping past the check, and the
    // first comparison keeps the subtraction from going below zero. With a size of 10 and a start
    // of 8, length 2 passes and 3 is refused; start 10 with length 0 is a valid empty range at the
    // end.
    if (request.rangeStart > base->size() || request.rangeLength > base->size() - request.rangeStart)
        return false;
    // Neither end may split a character. The sum cannot overflow after the check above.
    if (!isScalarBoundary(*base, request.rangeStart) ||
        !isScalarBoundary(*base, request.rangeStart + request.rangeLength)) {
        return false;
    }
    return request.kind == "paragraph" || request.kind == "section";
}

// A key that names a place on this computer, or a bookmark of one.
bool isLocalKey(std::string_view key)
{
    // Only ASCII letters are lowered, so the result does not depend on the locale and other bytes
    // stay as they are.
    const std::string lower = [&] {
        std::string text(key);
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return text;
    }();
    const auto endsWith = [&](std::string_view tail) {
        // The size test has to come first: for a key shorter than the tail the subtraction would
        // wrap.
        return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    // "bookmark" counts anywhere in the key, the others only at its end: "exportPath" and
    // "baseURLs" are local, "pathStyle" is not. Letters are matched, not words, so "curl" is local
    // too.
    return lower.find("bookmark") != std::string::npos || endsWith("path") || endsWith("paths") || endsWith("url") ||
           endsWith("urls");
}

} // namespace

namespace detail {

// Looks at dictionary keys at every depth, also through arrays, so {"theme": {"logoPath": ...}} is
// refused for its inner key. Other values pass by their type alone, and so do empty dictionaries
// and arrays.
bool isPortablePublishValue(const TMBPlistValue& value)
{
    // Settings nest only as deep as a property list may.
    if (const auto* dictionary = value.get<TMBPlistDictionary>()) {
        return std::all_of(dictionary->begin(), dictionary->end(), [](const auto& entry) {
            return !isLocalKey(entry.first) && isPortablePublishValue(entry.second);
        });
    }
    if (const auto* array = value.get<TMBPlistArray>()) {
        return std::all_of(array->begin(), array->end(), isPortablePublishValue);
    }
    return true;
}

} // namespace detail

// Both checks come before the lock, so a refused request does not reach the database. Every
// accepted call adds a row under a new UUID; recording the same request twice gives two
// alternatives.
std::string TMBDocumentStore::recordVariant(const TMBWritingAlternativeRequest& request)
{
    if (!validVariant(request))
        throw TMBStoreError(TMBDocumentStoreError::invalidVariant, invalidVariantText);
    if (!parseUUID(request.documentUUID)) {
        throw TMBStoreError(TMBDocumentStoreError::invalidIdentity, invalidIdentityText);
    }
    const std::string identity = newUUID();
    // Declared before the transaction, so that on return or on an exception the transaction ends
    // while the mutex is still held.
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    // The values are bound by position and must stay in the order of the column list. The document
    // is stored under documentKey, the same form the queries look it up by.
    state_->connection
        .prepare("INSERT INTO WritingVariant (uuid, documentUUID, name, kind, data, baseData, rangeStart, rangeLength, "
                 "createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(identity)
        .bind(documentKey(request.documentUUID))
        .bind(request.name)
        .bind(request.kind)
        .bindBlob(request.data)
        .bindBlob(request.baseData)
        .bind(static_cast<std::int64_t>(request.rangeStart))
        .bind(static_cast<std::int64_t>(request.rangeLength))
        .bind(currentDate())
        .run();
    transaction.commit();
    return identity;
}

std::vector<TMBWritingAlternative> TMBDocumentStore::variantsForDocumentUUID(std::string_view documentUUID)
{
    std::lock_guard lock(state_->mutex);
    // Newest first, with rowid settling equal dates. The column numbers read below follow this
    // SELECT list, so a change in one needs the same change in the other.
    auto query = state_->connection.prepare(
        "SELECT uuid, name, kind, data, baseData, rangeStart, rangeLength, createdAt FROM WritingVariant "
        "WHERE documentUUID = ? ORDER BY createdAt DESC, rowid DESC");
    query.bind(documentKey(documentUUID));
    std::vector<TMBWritingAlternative> alternatives;
    while (query.step()) {
        alternatives.push_back({.uuid = query.text(0),
                                .name = query.text(1),
                                .kind = query.text(2),
                                .data = query.blob(3),
                                .baseData = query.blob(4),
                                .rangeStart = query.integer(5),
                                .rangeLength = query.integer(6),
                                .createdAt = query.real(7)});
    }
    return alternatives;
}

// Replaces the document's settings as a whole; keys missing from the new dictionary are not kept
// from the old one.
void TMBDocumentStore::savePublishSettings(const TMBPlistValue& settings, std::string_view documentUUID)
{
    if (!parseUUID(documentUUID))
        throw TMBStoreError(TMBDocumentStoreError::invalidIdentity, invalidIdentityText);
    // The dictionary test is needed besides the portable one, which also accepts a bare string or
    // an array.
    if (!settings.get<TMBPlistDictionary>() || !isPortablePublishValue(settings)) {
        throw TMBStoreError(TMBDocumentStoreError::invalidPublishPreferences,
                            "Publish preferences must be portable settings without local file paths or bookmarks.");
    }
    // Encoded before the lock is taken, so a failure here opens no transaction and other callers
    // do not wait for the encoding.
    const std::string data = encodePlist(settings);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    // The conflict clause relies on documentUUID being unique in the table, which keeps one row
    // per document.
    state_->connection
        .prepare("INSERT INTO PublishPreferences (documentUUID, data) VALUES (?, ?) "
                 "ON CONFLICT (documentUUID) DO UPDATE SET data = excluded.data")
        .bind(documentKey(documentUUID))
        .bindBlob(data)
        .run();
    transaction.commit();
}

// A document with nothing saved gives nullopt, which differs from a saved empty dictionary; stored
// data of another type is an error.
std::optional<TMBPlistDictionary> TMBDocumentStore::publishSettingsForDocumentUUID(std::string_view documentUUID)
{
    std::lock_guard lock(state_->mutex);
    auto query = state_->connection.prepare("SELECT data FROM PublishPreferences WHERE documentUUID = ? LIMIT 1");
    query.bind(documentKey(documentUUID));
    if (!query.step())
        return std::nullopt;
    const TMBPlistValue settings = decodePlist(query.blob(0));
    const auto* dictionary = settings.get<TMBPlistDictionary>();
    if (!dictionary) {
        throw TMBStoreError(TMBDocumentStoreError::invalidPublishPreferences,
                            "The stored Publish preferences are not a dictionary.");
    }
    // Returned as a copy, since the pointer leads into the local settings value.
    return *dictionary;
}

} // namespace TMB::Loftra
