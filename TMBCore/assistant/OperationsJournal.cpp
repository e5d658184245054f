// The operations journal "mcp-operations.jsonl": append-only, one record per line, hashes in place of
// texts. Each append opens the file without following links, checks that it is a private regular file
// of this user, writes one line and flushes it to the device, so a record is either whole on disk or
// reported as failed; the reader never fails and looks only at the file's tail.

#include "TMBCore/assistant/TMBMCPJournal.h"

#include "TMBCore/assistant/AssistantText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace TMB::Loftra {

namespace {

const char* const journalDirectoryRefused =
    "The operation journal directory must be a private directory owned by this user.";
const char* const journalFileRefused = "The operation journal is not a private regular file owned by this user.";

constexpr std::string_view textSuffix = "Data";
constexpr std::string_view hashSuffix = "Hash";
// A mode passes when none of these bits is set: 0600 & 077 is 0, while 0640 & 077 leaves 040 and
// is refused.
constexpr mode_t groupOrOtherBits = 077;
// The reader looks at no more than the journal's last 4 MiB, so a long history stays cheap to show.
constexpr off_t recentWindow = 4'194'304;

// Closes the descriptor on every path.
class OpenFile {
public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    // Copying is deleted because two objects holding one descriptor would close it twice, and the
    // second close could hit an unrelated file opened in between.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        // A failed open leaves -1 here, which must not reach close.
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// The append takes this status from fstat on the open descriptor, so the file checked is the one
// written, even if its name is replaced meanwhile.
bool isPrivateOwnedFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & groupOrOtherBits) == 0;
}

// A directory given by the caller is merely examined: it must already exist and be private, and
// `use` has no effect on it. Without one, TMBMCPDirectory picks the place and creates it if `use`
// allows.
std::filesystem::path journalDirectory(const std::optional<std::filesystem::path>& directory, TMBDirectoryUse use,
                                       const std::filesystem::path& home)
{
    if (!directory)
        return TMBMCPDirectory(TMBPrivateDirectory::journal, use, home);
    struct stat status {};
    // lstat describes a link itself, so a symbolic link to a good directory fails the S_ISDIR
    // test.
    if (::lstat(directory->c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & groupOrOtherBits) != 0) {
        throw TMBMCPError(journalDirectoryRefused);
    }
    return *directory;
}

std::string readTail(int descriptor, off_t size)
{
    // For a journal of 5,242,880 bytes reading starts at offset 1,048,576; one of 4 MiB or less is
    // read from 0.
    const off_t start = size > recentWindow ? size - recentWindow : 0;
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count =
            ::pread(descriptor, bytes.data() + filled, bytes.size() - filled, start + static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 means the file ended before the size fstat reported. Like a read error it
        // ends the loop, and the resize below cuts off the zero bytes that were not filled.
        if (count <= 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    if (start > 0) {
        // The window began inside a record: drop that cut line.
        const std::size_t firstBreak = bytes.find('\n');
        // Without a line break no whole record is left, so everything goes. The cut also removes a
        // UTF-8 sequence split by the window's start, which would make the caller's validity check
        // discard the whole tail.
        bytes.erase(0, firstBreak == std::string::npos ? bytes.size() : firstBreak + 1);
    }
    return bytes;
}

} // namespace

// The binary type is the mark by which TMBMCPStoredRecord recognises a text to hash; the same
// bytes given as a JSON string would be stored as they are.
nlohmann::json TMBMCPBytes(std::string_view bytes)
{
    return nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

nlohmann::json TMBMCPStoredRecord(const nlohmann::json& record)
{
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [key, value] : record.items()) {
        const bool isText = key.size() >= textSuffix.size() && key.ends_with(textSuffix) && value.is_binary();
        if (!isText) {
            stored[key] = value;
            continue;
        }
        const auto& bytes = value.get_binary();
        // "baseData" loses its last four characters and becomes "baseHash".
        const std::string hashKey = key.substr(0, key.size() - textSuffix.size()) + std::string(hashSuffix);
        stored[hashKey] = TMBMCPHash({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    return stored;
}

void TMBMCPAppendOperation(const std::optional<std::filesystem::path>& directory, const nlohmann::json& record)
{
    const nlohmann::json stored = TMBMCPStoredRecord(record);
    const std::filesystem::path folder =
        journalDirectory(directory, TMBDirectoryUse::createWhenMissing, TMBMCPHomeDirectory());
    const std::filesystem::path file = folder / TMBJournalFileName;
    // Mode 0600 applies when this open creates the file; an existing one keeps its mode and is
    // judged by the fstat check below.
    OpenFile journal(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (journal.get() < 0)
        throw TMBMCPError::fromErrno(errno);
    struct stat status {};
    if (::fstat(journal.get(), &status) != 0 || !isPrivateOwnedFile(status))
        throw TMBMCPError(journalFileRefused);
    // Cleared so that an errno left by an earlier call is not reported as the cause; a failure
    // that sets none is reported as EIO.
    errno = 0;
    if (TMBWriteJSON(journal.get(), stored) != TMBLineWrite::written || ::fsync(journal.get()) != 0) {
        throw TMBMCPError::fromErrno(errno != 0 ? errno : EIO);
    }
}

std::vector<TMBRecentOperation> TMBMCPRecentOperations(const std::optional<std::filesystem::path>& directory,
                                                       std::string_view documentUUID, std::size_t limit,
                                                       const std::filesystem::path& home)
{
    std::vector<TMBRecentOperation> recent;
    if (limit == 0 || documentUUID.empty())
        return recent;
    std::filesystem::path folder;
    try {
        folder = journalDirectory(directory, TMBDirectoryUse::examineOnly, home);
    } catch (const TMBMCPError&) {
        return recent;
    }
    OpenFile journal(::open((folder / TMBJournalFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (journal.get() < 0 || ::fstat(journal.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::getuid()) {
        return recent;
    }
    const std::string bytes = readTail(journal.get(), status.st_size);
    if (!detail::isValidUTF8(bytes))
        return recent;
    // The stored UUID is compared as it stands, so a record must carry it in upper case to be
    // found.
    const std::string wanted = detail::upperASCII(documentUUID);

    // Walks backwards so that the newest records come first and the walk can stop at `limit`. For
    // "A\nB\n" `end` is 4: the first round finds the break at 3 and an empty line, the second the
    // break at 1 and "B", the third no break and "A", which sets `end` to 0.
    std::size_t end = bytes.size();
    while (end > 0 && recent.size() < limit) {
        const std::size_t lineStart = bytes.rfind('\n', end - 1);
        const std::size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
        const std::string_view line(bytes.data() + begin, end - begin);
        end = lineStart == std::string::npos ? 0 : lineStart;
        if (line.empty())
            continue;
        // With exceptions turned off, a malformed line gives a discarded value, which is not an
        // object and is skipped.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object())
            continue;
        const auto uuid = record.find("documentUUID");
        const auto kind = record.find("kind");
        const auto stage = record.find("stage");
        const auto at = record.find("at");
        const auto client = record.find("client");
        if (uuid == record.end() || !uuid->is_string() || uuid->get<std::string>() != wanted)
            continue;
        // An acceptance is journaled as prepared and later as applied or refused; skipping the
        // first entry keeps one operation from showing twice.
        if (stage != record.end() && stage->is_string() && stage->get<std::string>() == "prepared")
            continue;
        // A record without a usable kind or time is skipped, while a missing stage becomes an
        // empty string and a missing client nullopt.
        if (kind == record.end() || !kind->is_string() || at == record.end() || !at->is_number())
            continue;
        recent.push_back({.kind = kind->get<std::string>(),
                          .stage = stage != record.end() && stage->is_string() ? stage->get<std::string>() : "",
                          .at = at->get<double>(),
                          .client = client != record.end() && client->is_string()
                                        ? std::optional(client->get<std::string>())
                                        : std::nullopt});
    }
    return recent;
}

} // namespace TMB::Loftra
