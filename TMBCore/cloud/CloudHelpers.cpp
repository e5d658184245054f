// Identity text, hashes, random tags, files and private staging folders shared by the cloud
// services and the backup folder store.

#include "TMBCore/cloud/CloudInternal.h"

#include "TMBCore/history/HistoryInternal.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

namespace TMB::Loftra::detail {

// Small helpers that hold no state between calls, apart from StagingFolder, which owns its folder
// from construction to destruction. File failures are reported as TMBError in the POSIX domain,
// while randomHex throws a std::runtime_error that runCloudWork turns into a general error.
// writeFileAtomically uses randomHex for its temporary name. prepareZone has to run before record
// calls, as it checks the account and creates a missing zone.
std::optional<std::string> cloudUUID(std::string_view text)
{
    return parseUUID(text);
}

std::string newCloudUUID()
{
    return newUUID();
}

std::string upperCasedText(std::string_view text)
{
    return upperCased(text);
}

// The text is twice as long as count: 8 bytes give 16 digits.
std::string randomHex(size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("The system could not make a random identity.");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        // char may be signed, and a negative value would index outside digits. Byte 0xA7 becomes
        // 167, whose halves 10 and 7 give "a7".
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0F]);
    }
    return text;
}

bool isContentHash(std::string_view text)
{
    // Upper-case digits are refused, so equal hashes are also equal texts.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

double cloudNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double roundedToMilliseconds(double seconds)
{
    // For example, 0.0625 becomes 62.5, then 63, then 0.063; -0.0625 gives -0.063.
    return std::round(seconds * 1000.0) / 1000.0; // std::round rounds halves away from zero
}

std::string readWholeFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw TMBError(TMBPOSIXErrorDomain, ENOENT, "The file “" + file.filename().string() + "” could not be read.");
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    // Only a read failure counts. An empty file makes the insertion above set a fail state on
    // bytes, not on stream, and yields an empty string.
    if (stream.bad())
        throw TMBError(TMBPOSIXErrorDomain, EIO, "The file “" + file.filename().string() + "” could not be read.");
    return std::move(bytes).str();
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // "a.json" the name is ".a.json." followed by 16 hex digits.
    const auto temporary = file.parent_path() / ("." + file.filename().string() + "." + randomHex(8));
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const auto failure = [&](int code) {
        return TMBError(TMBPOSIXErrorDomain, code, "The file “" + file.filename().string() + "” could not be written.");
    };
    if (descriptor < 0)
        throw failure(errno);
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from what was accepted and
    // retries when a signal interrupts it.
    while (written < bytes.size()) {
        const auto count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // errno is saved first because close and unlink may change it.
            const int code = errno;
            ::close(descriptor);
            ::unlink(temporary.c_str());
            throw failure(code);
        }
        written += static_cast<size_t>(count);
    }
    // The order matters: the contents are flushed before the rename gives them the final name, so
    // readers of that name find the old file or the complete new one.
    if (::fsync(descriptor) != 0 || ::close(descriptor) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw failure(code);
    }
}

StagingFolder::StagingFolder(std::string_view prefix)
{
    std::error_code ignored;
    auto pattern = (std::filesystem::temp_directory_path(ignored) / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters inside pattern itself, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw TMBError(TMBPOSIXErrorDomain, errno, "A private staging folder could not be created.");
    path_ = pattern;
}

StagingFolder::~StagingFolder()
{
    std::error_code ignored;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void prepareZone(TMBCloudRecordStore& store, std::string_view zone, const ZoneTexts& texts)
{
    if (store.accountStatus() != TMBCloudAccountStatus::available)
        throw TMBError(texts.domain, 2, texts.unavailable);
    try {
        if (store.fetchZone(zone))
            return;
    } catch (const TMBError& error) {
        // Only a missing zone leads to creating one; other store errors pass through. A fetch that
        // returns nothing without an error is reported as notReturned and creates nothing.
        if (!TMBIsCloudStoreError(error, TMBCloudStoreError::zoneNotFound))
            throw;
        if (!store.createZone(zone))
            throw TMBError(texts.domain, 4, texts.notConfirmed);
        return;
    }
    throw TMBError(texts.domain, 4, texts.notReturned);
}

} // namespace TMB::Loftra::detail
