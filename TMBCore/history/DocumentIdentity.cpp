// Document identity: the identity attribute on the file, the binding row that remembers the
// file's path and its device and inode, the checks that keep two files from sharing one history,
// and the list of documents known on this computer.
//
// The binding's "bookmark" is a property list {path, device, inode}: enough to tell whether the
// file at a path is still the file that was bound, which is all the rules below ask of it.

#include "TMBCore/history/HistoryInternal.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace TMB::Loftra {

using namespace detail;

namespace {

// Linux lets ordinary processes set extended attributes on regular files in the "user." namespace,
// so the prefix is part of what makes this write possible.
constexpr const char* identityAttribute = "user.com.tambrel.document-id";
constexpr size_t identityAttributeLimit = 128; // bytes; anything longer is not an identity
constexpr std::string_view fileURLPrefix = "file://";
constexpr std::string_view untitledDocumentTitle = "Saved document";

constexpr std::string_view invalidAttributeText = "This file has an invalid Tambrel document identity.";
constexpr std::string_view notMarkdownFileText = "The document must be an existing Markdown file.";

// What bindRow does when the file already carries another identity: keep refuses the binding with
// a conflict, replace overwrites the attribute with the new identity.
enum class InheritedIdentity { keep, replace };

TMBError posixError(int number)
{
    return TMBError(TMBPOSIXErrorDomain, number, std::strerror(number));
}

// Being [[noreturn]], it lets callers end a branch with a refusal and go on as if the rule held.
[[noreturn]] void conflict(std::string_view text)
{
    throw TMBStoreError(TMBDocumentStoreError::identityConflict, text);
}

// --- File URLs of bindings

std::string fileURL(const std::filesystem::path& file)
{
    std::string path = file.lexically_normal().string();
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    static const char digits[] = "0123456789ABCDEF";
    std::string url(fileURLPrefix);
    for (const char character : path) {
        // The classification functions take values of unsigned char; a negative char from a
        // non-ASCII name would be undefined behaviour in isalnum.
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || std::strchr("/-._~!$&'()*+,;=:@", character)) {
            url.push_back(character);
        } else {
            // The high four bits pick the first digit and the low four the second: a space, 0x20,
            // gives "%20". A literal percent sign is not in the list above, so it becomes "%25"
            // and cannot be taken for an escape when read back.
            url.push_back('%');
            url.push_back(digits[byte >> 4]);
            url.push_back(digits[byte & 0xF]);
        }
    }
    return url;
}

std::optional<std::filesystem::path> pathOfFileURL(std::string_view url)
{
    if (url.substr(0, fileURLPrefix.size()) != fileURLPrefix)
        return std::nullopt;
    std::string path;
    for (size_t index = fileURLPrefix.size(); index < url.size(); ++index) {
        // An escape needs two characters after the percent sign; a shorter tail such as "%2" at
        // the end is taken literally. The loop's own increment passes the percent sign, the extra
        // two pass its digits.
        if (url[index] == '%' && index + 2 < url.size()) {
            path.push_back(static_cast<char>(std::stoi(std::string(url.substr(index + 1, 2)), nullptr, 16)));
            index += 2;
        } else {
            path.push_back(url[index]);
        }
    }
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return std::filesystem::path(path);
}

// --- The identity attribute

std::optional<std::string> readIdentityAttribute(const std::filesystem::path& file)
{
    // A zero-sized call asks for the attribute's length without reading it. Without this test an
    // overlong value would make the read below fail for lack of room, and the file would pass as
    // having no identity instead of an invalid one.
    if (::getxattr(file.c_str(), identityAttribute, nullptr, 0) > static_cast<ssize_t>(identityAttributeLimit)) {
        throw TMBStoreError(TMBDocumentStoreError::invalidIdentity, invalidAttributeText);
    }
    char buffer[identityAttributeLimit];
    const ssize_t length = ::getxattr(file.c_str(), identityAttribute, buffer, sizeof buffer);
    // No attribute, or a file system that keeps none: the binding rows speak for the file.
    if (length < 0)
        return std::nullopt;
    // getxattr adds no terminating zero, so the returned length alone marks the end of the text.
    const std::string_view text(buffer, static_cast<size_t>(length));
    const auto identity = isUTF8(text) ? parseUUID(text) : std::nullopt;
    if (!identity)
        throw TMBStoreError(TMBDocumentStoreError::invalidIdentity, invalidAttributeText);
    return identity;
}

// The system error number of a failed write, 0 on success.
int writeIdentityAttribute(const std::filesystem::path& file, std::string_view identity)
{
    return ::setxattr(file.c_str(), identityAttribute, identity.data(), identity.size(), 0) == 0 ? 0 : errno;
}

// --- Bookmarks: path, device and inode

struct FileIdentifiers {
    // Fixed 64-bit integers are the form in which the bookmark's property list stores both
    // numbers. Neither suffices alone, because inode numbers are unique just within one device.
    std::int64_t device = 0;
    std::int64_t inode = 0;
    bool operator==(const FileIdentifiers&) const = default;
};

// stat follows symbolic links, so a link and its target give the same pair. Nothing comes back
// when the file cannot be examined.
std::optional<FileIdentifiers> identifiersOf(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentifiers{.device = static_cast<std::int64_t>(status.st_dev),
                           .inode = static_cast<std::int64_t>(status.st_ino)};
}

std::optional<std::string> makeBookmark(const std::filesystem::path& file)
{
    const auto identifiers = identifiersOf(file);
    if (!identifiers)
        return std::nullopt;
    // The path is stored as data, not as a string, because a Linux file name is a run of bytes
    // that need not be valid UTF-8.
    return encodePlist(TMBPlistDictionary{{"path", TMBPlistData{file.lexically_normal().string()}},
                                          {"device", identifiers->device},
                                          {"inode", identifiers->inode}});
}

struct Bookmark {
    std::filesystem::path path;
    FileIdentifiers identifiers;
};

// Accepts a bookmark whole or not at all: a missing key, a wrong type or undecodable bytes give
// nothing. reachableFile then falls back to the row's URL, while documentUUIDForFile refuses a
// match it cannot confirm.
std::optional<Bookmark> readBookmark(const std::optional<std::string>& bytes)
{
    if (!bytes)
        return std::nullopt;
    try {
        const TMBPlistValue bookmark = decodePlist(*bytes);
        const auto* path = bookmark.find("path");
        const auto* device = bookmark.find("device");
        const auto* inode = bookmark.find("inode");
        if (!path || !path->get<TMBPlistData>() || !device || !device->get<std::int64_t>() || !inode ||
            !inode->get<std::int64_t>()) {
            return std::nullopt;
        }
        return Bookmark{.path = path->get<TMBPlistData>()->bytes,
                        .identifiers = {.device = *device->get<std::int64_t>(), .inode = *inode->get<std::int64_t>()}};
    } catch (const TMBError&) {
        return std::nullopt;
    }
}

// --- Files

bool isRegularFile(const std::filesystem::path& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Precondition of the public calls that bind a file; they run it before taking the store's lock.
// Relative paths, missing files and anything but a regular file count as an invalid location.
void validateFile(const std::filesystem::path& file)
{
    if (file.empty() || !file.is_absolute()) {
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation, notMarkdownFileText);
    }
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        // A missing file or parent is the caller's wrong location; other failures, such as denied
        // access, keep their system error number so the cause is not hidden.
        if (errno != ENOENT && errno != ENOTDIR)
            throw posixError(errno);
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation, notMarkdownFileText);
    }
    if (!S_ISREG(status.st_mode))
        throw TMBStoreError(TMBDocumentStoreError::invalidLocation, notMarkdownFileText);
}

// Tries three tests in turn: equal spelling, equal path after resolving links, and equal device
// and inode. The last catches hard links, whose paths stay different however they are resolved.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a.lexically_normal() == b.lexically_normal())
        return true;
    std::error_code ignored;
    const auto canonicalA = std::filesystem::weakly_canonical(a, ignored);
    const auto canonicalB = std::filesystem::weakly_canonical(b, ignored);
    // weakly_canonical answers an empty path on failure. Without the emptiness test, two paths
    // that both failed to resolve would compare as the same file.
    if (!canonicalA.empty() && canonicalA == canonicalB)
        return true;
    const auto identifiersA = identifiersOf(a);
    const auto identifiersB = identifiersOf(b);
    return identifiersA && identifiersB && *identifiersA == *identifiersB;
}

std::string fileContents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // EIO stands in when the stream fails without leaving an error number, so the error thrown
    // never carries zero.
    if (!in)
        throw posixError(errno ? errno : EIO);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Binding rows

struct Binding {
    std::string uuid;
    std::string url;
    std::optional<std::string> bookmark;
};

std::optional<Binding> fetchBinding(SQLiteConnection& connection, std::string_view identity)
{
    auto query = connection.prepare("SELECT uuid, url, bookmark FROM DocumentBinding WHERE uuid = ? LIMIT 1");
    query.bind(identity);
    if (!query.step())
        return std::nullopt;
    return Binding{.uuid = query.text(0), .url = query.text(1), .bookmark = query.optionalBlob(2)};
}

// Reads the rows into memory before returning, so callers can update the table while they loop
// over the result. Ordering by rowid makes the first match the same on each run.
std::vector<Binding> allBindings(SQLiteConnection& connection)
{
    auto query = connection.prepare("SELECT uuid, url, bookmark FROM DocumentBinding ORDER BY rowid");
    std::vector<Binding> bindings;
    while (query.step()) {
        bindings.push_back({.uuid = query.text(0), .url = query.text(1), .bookmark = query.optionalBlob(2)});
    }
    return bindings;
}

// The binding's file when it exists as a regular file; a disconnected binding reaches nothing.
std::optional<std::filesystem::path> reachableFile(const Binding& binding)
{
    const auto bookmark = readBookmark(binding.bookmark);
    // The bookmark's path wins over the URL, which counts only when no bookmark can be read.
    // Whoever disconnects a row must therefore clear its bookmark too.
    const auto candidate = bookmark ? std::optional(bookmark->path) : pathOfFileURL(binding.url);
    if (!candidate || !isRegularFile(*candidate))
        return std::nullopt;
    return candidate;
}

// What is left to do to the file once the binding's save has succeeded or failed.
struct AttributeWrite {
    // Built by bindRow and consumed by commitBinding. previous is empty when the file had no
    // identity; writtenBeforeSave tells whether a failed save has an attribute to undo.
    std::filesystem::path file;
    std::string identity;
    std::optional<std::string> previous;
    bool writtenBeforeSave = false;
};

// Checks and writes the binding of an identity to a file inside the caller's transaction.
AttributeWrite bindRow(SQLiteConnection& connection, std::string_view identityText, const std::filesystem::path& file,
                       InheritedIdentity inherited)
{
    const auto identity = parseUUID(identityText);
    if (!identity)
        throw TMBStoreError(TMBDocumentStoreError::invalidIdentity, "The document identity is not a UUID.");
    const auto attribute = readIdentityAttribute(file);
    // A file without an attribute, or with the same identity, passes. Under replace a different
    // identity is expected and is overwritten further down.
    if (inherited == InheritedIdentity::keep && attribute && *attribute != *identity) {
        conflict("This file belongs to a different Tambrel document. Reconnect it explicitly.");
    }
    const auto binding = fetchBinding(connection, *identity);
    if (binding) {
        const auto reached = reachableFile(*binding);
        // Tells a move from a copy. If a file moved from /a to /b, the row's old path reaches
        // nothing and the row may follow it to /b. If it was copied, /a is still there as another
        // file, and rebinding would take the history away from it.
        if (reached && !sameFile(*reached, file)) {
            conflict("Two reachable files share this Tambrel identity. Choose which file to reconnect before using "
                     "its history.");
        }
    } else {
        // The identity has no row yet, so the file must not be reachable through another row;
        // otherwise one file would have two histories. This applies to replace as well.
        for (const Binding& other : allBindings(connection)) {
            const auto reached = reachableFile(other);
            if (reached && sameFile(*reached, file)) {
                conflict("This file is already connected to another Tambrel identity. Reconnect it explicitly.");
            }
        }
    }
    const auto bookmark = makeBookmark(file);
    // Both statements take their values in the order URL, bookmark, UUID, so the single chain of
    // binds below fits either. A file that cannot be examined at this moment gets a NULL bookmark.
    auto write = connection.prepare(binding ? "UPDATE DocumentBinding SET url = ?, bookmark = ? WHERE uuid = ?"
                                            : "INSERT INTO DocumentBinding (url, bookmark, uuid) VALUES (?, ?, ?)");
    write.bind(fileURL(file)).bindOptionalBlob(bookmark).bind(*identity).run();

    AttributeWrite pending{.file = file, .identity = *identity, .previous = attribute, .writtenBeforeSave = false};
    // The old attribute must give way before the save. Were the row saved and this write then to
    // fail, the file would still name its old identity and later lookups would follow that.
    // Throwing here leaves the transaction uncommitted.
    if (inherited == InheritedIdentity::replace && attribute) {
        if (const int error = writeIdentityAttribute(file, *identity))
            throw posixError(error);
        pending.writtenBeforeSave = true;
    }
    return pending;
}

// Saves the binding; on failure puts the file's previous identity back. After a save the
// attribute is written, and a failure to write it is left to the binding's bookmark.
void commitBinding(WriteTransaction& transaction, const AttributeWrite& pending)
{
    try {
        transaction.commit();
    } catch (...) {
        // Restores the attribute that bindRow overwrote, so file and database agree again on the
        // old identity. The result is ignored so that the failure of the save is the one reported.
        if (pending.writtenBeforeSave && pending.previous)
            writeIdentityAttribute(pending.file, *pending.previous);
        throw;
    }
    writeIdentityAttribute(pending.file, pending.identity);
}

// Orders titles as a file browser does: letters without regard to case, digit runs by value.
bool titleBefore(std::string_view a, std::string_view b)
{
    size_t indexA = 0;
    size_t indexB = 0;
    const auto isDigit = [](char character) { return character >= '0' && character <= '9'; };
    const auto lower = [](char character) {
        return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
    };
    while (indexA < a.size() && indexB < b.size()) {
        // Digit runs are compared as whole numbers of any length without converting them, so they
        // cannot overflow: "Draft 2" comes before "Draft 10" because one digit is fewer than two.
        if (isDigit(a[indexA]) && isDigit(b[indexB])) {
            const size_t startA = indexA;
            const size_t startB = indexB;
            while (indexA < a.size() && isDigit(a[indexA]))
                ++indexA;
            while (indexB < b.size() && isDigit(b[indexB]))
                ++indexB;
            std::string_view runA = a.substr(startA, indexA - startA);
            std::string_view runB = b.substr(startB, indexB - startB);
            // Leading zeros carry no value. A run of zeros alone has no other digit to find, so
            // min limits the cut to the run's length and leaves it empty, the smallest number.
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            // Equal values such as "01" and "1" decide nothing; the comparison goes on after both
            // runs.
            continue;
        }
        const char characterA = lower(a[indexA++]);
        const char characterB = lower(b[indexB++]);
        if (characterA != characterB) {
            // Compared as unsigned bytes, so the bytes of non-ASCII letters sort after ASCII ones
            // whether or not char is signed.
            return static_cast<unsigned char>(characterA) < static_cast<unsigned char>(characterB);
        }
    }
    // At least one title is used up here, so the one with nothing left comes first. Two used-up
    // titles are equal, and the answer is false in both directions, as sorting requires.
    return a.size() - indexA < b.size() - indexB;
}

} // namespace

// Takes the identity from the file's attribute, else from a row that reaches the file, else makes
// a new one. Whichever it is, the row is then written again, which refreshes its URL and bookmark
// after a move.
std::string TMBDocumentStore::documentUUIDForFile(const std::filesystem::path& file)
{
    validateFile(file);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    std::optional<std::string> identity = readIdentityAttribute(file);
    if (!identity) {
        for (const Binding& binding : allBindings(state_->connection)) {
            const auto reached = reachableFile(binding);
            if (!reached || !sameFile(*reached, file))
                continue;
            const auto bookmark = readBookmark(binding.bookmark);
            // sameFile can succeed on the path alone, so the device and inode must agree as well.
            // If the row recorded inode 41 and the path now holds inode 57, another file took the
            // place, and its history is not handed over silently. A file that cannot be examined
            // also counts as a mismatch.
            if (!bookmark || identifiersOf(file.lexically_normal()) != bookmark->identifiers) {
                conflict("This file cannot be matched to its retained history. Use Local Documents → Locate File to "
                         "reconnect the original, or Save As to keep an independent copy.");
            }
            identity = binding.uuid;
            break;
        }
    }
    if (!identity)
        identity = newUUID();
    commitBinding(transaction, bindRow(state_->connection, *identity, file, InheritedIdentity::keep));
    return *identity;
}

// Connects a file to an identity the caller already has. The file may carry that identity or none;
// the row may be new, point to this file or point to one no longer reachable.
void TMBDocumentStore::bindDocumentUUID(std::string_view documentUUID, const std::filesystem::path& file)
{
    validateFile(file);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    commitBinding(transaction, bindRow(state_->connection, documentUUID, file, InheritedIdentity::keep));
}

// For a copy that brought its original's attribute along: the copy gets its own identity and the
// original's row is left alone. A file that some row already reaches is refused by bindRow.
std::string TMBDocumentStore::assignNewDocumentUUID(const std::filesystem::path& file)
{
    validateFile(file);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    const std::string identity = newUUID();
    commitBinding(transaction, bindRow(state_->connection, identity, file, InheritedIdentity::replace));
    return identity;
}

// For a file just created where an earlier document may have been. Rows reaching that path are
// disconnected before the new row is bound, since bindRow would otherwise report them as a
// conflict.
std::string TMBDocumentStore::assignCreatedDocumentUUID(const std::filesystem::path& file)
{
    validateFile(file);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    if (readIdentityAttribute(file)) {
        conflict("This file already has a document identity. Create a separate new file before assigning new "
                 "history.");
    }
    // The histories that reached this place stay in the store, no longer connected to it.
    for (const Binding& binding : allBindings(state_->connection)) {
        const auto reached = reachableFile(binding);
        if (!reached || !sameFile(*reached, file))
            continue;
        // The UUID in the placeholder URL gives each disconnected row a URL of its own. The update
        // shares the transaction with the new binding, so neither is saved without the other.
        state_->connection.prepare("UPDATE DocumentBinding SET url = ?, bookmark = NULL WHERE uuid = ?")
            .bind(std::string(TMBDisconnectedURLPrefix) + binding.uuid)
            .bind(binding.uuid)
            .run();
    }
    const std::string identity = newUUID();
    commitBinding(transaction, bindRow(state_->connection, identity, file, InheritedIdentity::keep));
    return identity;
}

// Recovers a file that lost its attribute and was replaced at its old path, the case
// documentUUIDForFile refuses. Its full text must equal a version saved under a row reaching that
// path; otherwise nothing is changed and nothing returned.
std::optional<std::string> TMBDocumentStore::reconnectFileByText(const std::filesystem::path& file)
{
    validateFile(file);
    // Reading and hashing come before the lock, so a large file does not hold up other users of
    // the store.
    const std::string text = fileContents(file);
    const std::string hash = TMBContentHash(text);
    std::lock_guard lock(state_->mutex);
    WriteTransaction transaction(state_->connection);
    if (readIdentityAttribute(file))
        return std::nullopt;
    for (const Binding& binding : allBindings(state_->connection)) {
        const auto reached = reachableFile(binding);
        if (!reached || !sameFile(*reached, file))
            continue;
        auto versions =
            state_->connection.prepare("SELECT data FROM SavedVersion WHERE documentUUID = ? AND contentHash = ?");
        versions.bind(binding.uuid).bind(hash);
        while (versions.step()) {
            // The hash narrows the rows in the query; the bytes themselves decide the match.
            if (versions.blob(0) == text) {
                // Binding again records the present device and inode, so the next
                // documentUUIDForFile accepts the file even if its attribute could not be written.
                commitBinding(transaction, bindRow(state_->connection, binding.uuid, file, InheritedIdentity::keep));
                return binding.uuid;
            }
        }
    }
    return std::nullopt;
}

// Nothing comes back both for an identity without a row and for one whose file is gone; the caller
// cannot tell these apart.
std::optional<std::filesystem::path> TMBDocumentStore::resolvedFileForDocumentUUID(std::string_view documentUUID)
{
    std::lock_guard lock(state_->mutex);
    const auto binding = fetchBinding(state_->connection, documentKey(documentUUID));
    return binding ? reachableFile(*binding) : std::nullopt;
}

std::vector<TMBLocalDocument> TMBDocumentStore::localDocuments()
{
    std::lock_guard lock(state_->mutex);
    // One read transaction around the queries keeps them on a single state of the database, so a
    // document saved meanwhile is not half listed.
    ReadTransaction transaction(state_->connection);
    std::map<std::string, TMBLocalDocument> entries;
    for (const Binding& binding : allBindings(state_->connection)) {
        TMBLocalDocument entry{.uuid = binding.uuid, .title = std::string(untitledDocumentTitle), .file = {}};
        // The name comes from the URL without looking at the disk, so a document whose file is
        // missing or on an absent drive still appears under its last known name.
        if (const auto file = pathOfFileURL(binding.url)) {
            entry.file = *file;
            entry.title = file->filename().string();
        }
        entries.insert_or_assign(binding.uuid, std::move(entry));
    }
    for (const char* table : {"SavedVersion", "WritingVariant", "PublishPreferences"}) {
        // SQLite cannot bind a table name as a parameter; the names joined in here come from the
        // fixed list above.
        auto query = state_->connection.prepare("SELECT DISTINCT documentUUID FROM " + std::string(table));
        while (query.step()) {
            const std::string identity = query.text(0);
            // try_emplace leaves an existing entry alone, so the title and path taken from a
            // binding are not replaced by the placeholder.
            entries.try_emplace(
                identity, TMBLocalDocument{.uuid = identity, .title = std::string(untitledDocumentTitle), .file = {}});
        }
    }
    std::vector<TMBLocalDocument> documents;
    for (auto& entry : entries)
        documents.push_back(std::move(entry.second));
    // Titles that tie, such as "Notes 01" and "notes 1", are ordered by UUID, so the list keeps
    // the same order from call to call.
    std::stable_sort(documents.begin(), documents.end(), [](const TMBLocalDocument& a, const TMBLocalDocument& b) {
        if (titleBefore(a.title, b.title))
            return true;
        if (titleBefore(b.title, a.title))
            return false;
        return a.uuid < b.uuid;
    });
    return documents;
}

} // namespace TMB::Loftra
