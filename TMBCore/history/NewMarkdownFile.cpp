// The writer of new Markdown files. The bytes go to ".tambrel-new-<UUID>.tmp" (0600, created
// exclusively, never through a symbolic link) beside the destination, are flushed, and the file
// then takes its name with renameat2(RENAME_NOREPLACE), or with link() where the file system
// cannot rename exclusively; the folder is flushed before success is reported, so after a crash
// the name either does not exist or holds every byte.

#include "TMBCore/history/HistoryInternal.h"
#include "TMBCore/history/NewMarkdownFileInternal.h"
#include "TMBCore/history/TMBNewMarkdownFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace TMB::Loftra {

using namespace detail;

namespace {

// Larger writes gain nothing and keep one call from holding the file system for long.
constexpr size_t largestWrite = 1024 * 1024;
constexpr mode_t newFileMode = 0600;

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    // Closes now, answering the system error number of a failed close, 0 otherwise.
    int close()
    {
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int descriptor_;
};

int writeAll(int descriptor, std::string_view bytes, const NewFileSystemCalls& calls)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const size_t piece = std::min(largestWrite, bytes.size() - written);
        const ssize_t result = calls.write(descriptor, bytes.data() + written, piece);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (result == 0)
            return EIO; // no progress would loop for ever
        written += static_cast<size_t>(result);
    }
    return 0;
}

// Gives the temporary file its final name without replacing anything there.
int publish(int folder, const std::string& temporary, const std::string& name, const NewFileSystemCalls& calls)
{
    if (calls.renameNoReplace(folder, temporary.c_str(), folder, name.c_str()) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No exclusive rename here: link() refuses an existing name just the same.
    return ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
}

} // namespace

namespace detail {

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to)
{
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE));
}

const NewFileSystemCalls& systemCalls()
{
    static const NewFileSystemCalls calls{.write = ::write, .renameNoReplace = renameNoReplace};
    return calls;
}

void writeNewMarkdownFile(std::string_view bytes, const std::filesystem::path& destination,
                          const NewFileSystemCalls& calls)
{
    if (destination.empty() || !destination.is_absolute() || !destination.has_filename() || !isUTF8(bytes)) {
        throw TMBError(TMBGeneralErrorDomain, TMBInvalidFileNameError,
                       "Choose a file destination for valid UTF-8 Markdown.");
    }
    const auto fail = [](int error) {
        throw TMBError(TMBPOSIXErrorDomain, error,
                       error == EEXIST ? "A file already exists at that location. Choose a new name."
                                       : "The Markdown file could not be published at the selected location.");
    };
    Descriptor folder(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        fail(errno);

    const std::string temporary = ".tambrel-new-" + newUUID() + ".tmp";
    const std::string name = destination.filename().string();
    Descriptor file(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode));
    if (file.get() < 0)
        fail(errno);

    int error = writeAll(file.get(), bytes, calls);
    if (!error && ::fsync(file.get()) != 0)
        error = errno;
    const int closeError = file.close();
    if (!error)
        error = closeError;
    if (!error)
        error = publish(folder.get(), temporary, name, calls);
    // After a rename this name is gone; after a link the destination stays as the only name.
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    if (!error && ::fsync(folder.get()) != 0)
        error = errno;
    if (error)
        fail(error);
}

} // namespace detail

void TMBWriteNewMarkdownFile(std::string_view bytes, const std::filesystem::path& destination)
{
    writeNewMarkdownFile(bytes, destination, systemCalls());
}

} // namespace TMB::Loftra
