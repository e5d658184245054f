// Hashes, Base64, UUIDs and the careful file operations of publishing. Every file publishing writes
// goes through an atomic replace, and every folder it hands out is created new, so a reader never
// sees half a file and an existing folder of the writer is never overwritten.

#include "TMBCore/publish/PublishFiles.h"

#include "TMBCore/platform/crypto/TMBSHA256.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace TMB::Loftra {

namespace {

// Turns bytes into hashes, Base64 text and UUIDs, and reads, writes and moves files through POSIX
// calls. Both Base64 directions share this alphabet, where a character's position is its six-bit
// value. Reading and decoding report failure by returning nothing, while writing, moving and
// making a folder throw std::invalid_argument with a sentence built by describe. Open files sit in
// a FileDescriptor, so early returns and throws still close them.
constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes the error number as an argument so that callers can save errno before cleanup calls
// overwrite it.
std::string describe(std::string_view what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error) + ".";
}

// Sole owner of one descriptor; a negative value means the open failed and nothing is closed.
// Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }
    // Hands the descriptor to the caller, who must close it; the destructor then sees -1 and does
    // nothing.
    int release()
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

private:
    int descriptor_;
};

// An empty TMPDIR counts as unset; otherwise the folder would be made relative to the working
// directory.
std::filesystem::path temporaryRoot()
{
    const char* configured = std::getenv("TMPDIR");
    if (configured && *configured)
        return configured;
    return "/tmp";
}

} // namespace

std::string TMBPublishHash(std::string_view bytes)
{
    return TMBSHA256Hex(bytes);
}

std::string TMBBase64Encode(std::string_view bytes)
{
    std::string text;
    // The exact final length, as each started group of three bytes gives four characters: 4 bytes
    // give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        // The casts keep bytes above 127 from being sign-extended into the other bytes' bits where
        // char is signed.
        const std::uint32_t group =
            (std::uint8_t(bytes[index]) << 16) | (std::uint8_t(bytes[index + 1]) << 8) | std::uint8_t(bytes[index + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += base64Alphabet[(group >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        // One or two bytes remain and the missing ones count as zero. The single byte "M" (77)
        // gives the values 19 and 16, so the text is "TQ==".
        std::uint32_t group = std::uint8_t(bytes[index]) << 16;
        if (rest == 2)
            group |= std::uint8_t(bytes[index + 1]) << 8;
        text += base64Alphabet[(group >> 18) & 63];
        text += base64Alphabet[(group >> 12) & 63];
        text += rest == 2 ? base64Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// Rebuilds 24 bits from every four characters and drops one byte for each padding sign. Empty text
// gives an empty string, not nothing.
std::optional<std::string> TMBBase64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (int offset = 0; offset < 4; ++offset) {
            const char character = text[index + offset];
            if (character == '=') {
                // Padding only closes the last group, in its last one or two places.
                if (!last || offset < 2)
                    return std::nullopt;
                ++padding;
                // Padding still shifts, so the bytes stand at the same places in every group:
                // "TQ==" becomes 19, 16, 0, 0, whose top byte is 77, "M".
                group <<= 6;
                continue;
            }
            // Once padding has begun only more padding may follow, so "TQ=A" is refused.
            if (padding > 0)
                return std::nullopt;
            const std::size_t value = base64Alphabet.find(character);
            if (value == std::string_view::npos)
                return std::nullopt;
            group = (group << 6) | std::uint32_t(value);
        }
        bytes += char(group >> 16);
        if (padding < 2)
            bytes += char((group >> 8) & 255);
        if (padding < 1)
            bytes += char(group & 255);
    }
    return bytes;
}

std::string TMBNewUUID()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for a UUID");
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become binary
    // 10, the standard variant; the other 122 bits stay random.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Hyphens before these bytes give the 8-4-4-4-12 digit grouping.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 15];
    }
    return text;
}

// Checks the opened descriptor rather than the path, so the type and size belong to the very file
// being read. Symbolic links are followed, which callers passing a /proc/self/fd path rely on.
std::optional<std::string> TMBReadFileBytes(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::string bytes;
    bytes.resize(std::size_t(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += std::size_t(count);
    }
    // The size was taken before reading, so a file that shrank meanwhile is cut to the bytes that
    // arrived.
    bytes.resize(done);
    return bytes;
}

void TMBWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // The temporary file must share the target's folder, since rename cannot cross file systems.
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen name into the pattern, which from here on is the temporary file's
    // path for unlink and rename.
    FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0)
        throw std::invalid_argument(describe("Could not write", path, errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // Saved first because unlink may change errno.
            const int error = errno;
            ::unlink(pattern.c_str());
            throw std::invalid_argument(describe("Could not write", path, error));
        }
        done += std::size_t(count);
    }
    // Published files are for the writer to share: the usual mode of a new file, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.get(), 0666 & ~mask);
    // Closing comes before the rename because some file systems report write errors only at close;
    // a failure then leaves the old file untouched. The release keeps the destructor from closing
    // the descriptor again.
    if (::close(file.release()) != 0 || ::rename(pattern.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        throw std::invalid_argument(describe("Could not write", path, error));
    }
}

void TMBMoveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    // Only a move between file systems falls through to copying; any other error, such as an
    // existing destination, is final.
    if (error != EXDEV)
        throw std::invalid_argument(describe("Could not move to", destination, error));
    std::error_code failure;
    if (std::filesystem::exists(destination, failure)) {
        throw std::invalid_argument(describe("Could not move to", destination, EEXIST));
    }
    std::filesystem::copy(source, destination, std::filesystem::copy_options::recursive, failure);
    if (failure) {
        // Clears a partial copy so the destination is not left half filled; the source is still
        // whole.
        std::filesystem::remove_all(destination, failure);
        throw std::invalid_argument(describe("Could not move to", destination, EIO));
    }
    // The copy is complete by now, so a source that cannot be removed does not make the move fail.
    std::filesystem::remove_all(source, failure);
}

TMBTemporaryFolder::TMBTemporaryFolder(std::string_view prefix)
{
    std::string pattern = (temporaryRoot() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        throw std::invalid_argument(describe("Could not create the temporary folder", pattern, errno));
    }
    // mkdtemp has replaced the six X characters, so the pattern now holds the real folder name.
    path_ = pattern;
}

TMBTemporaryFolder::~TMBTemporaryFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace TMB::Loftra
