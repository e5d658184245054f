// Safe replacement of a file's contents through a new file renamed over the old one.

#include "TMBCore/workspace/TMBFileReplacement.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace TMB {

namespace {

// Writes go out in pieces no larger than this, retried when a signal interrupts them.
constexpr std::size_t writePiece = 1 << 20;

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

TMBDocumentError writeError(int number)
{
    return {
        .domain = TMBFileErrorDomain,
        .code = TMBFileWriteUnknownError,
        .description =
            QStringLiteral("The document could not be saved: %1.").arg(QString::fromLocal8Bit(std::strerror(number)))};
}

bool writeAll(int descriptor, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, std::min(left, writePiece));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= std::size_t(written);
    }
    return true;
}

// Copies every user extended attribute of `from` onto the open file; an attribute that cannot be
// carried over fails the save, because losing the identity would cut the file off its history.
bool copyUserAttributes(const std::string& from, int to)
{
    const ssize_t listSize = ::listxattr(from.c_str(), nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP || errno == ENODATA;
    std::vector<char> names(std::size_t(listSize) + 1, '\0');
    const ssize_t filled = ::listxattr(from.c_str(), names.data(), names.size());
    if (filled < 0)
        return false;
    for (const char* name = names.data(); name < names.data() + filled; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t valueSize = ::getxattr(from.c_str(), name, nullptr, 0);
        if (valueSize < 0)
            return false;
        std::vector<char> value(static_cast<std::size_t>(valueSize));
        const ssize_t read = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (read < 0 || ::fsetxattr(to, name, value.data(), std::size_t(read), 0) != 0)
            return false;
    }
    return true;
}

} // namespace

std::optional<TMBDocumentError> TMBReplaceFileContents(const QString& path, const QByteArray& bytes)
{
    // Replace the target of a link, not the link itself.
    const QFileInfo given(path);
    const QString target = given.isSymLink() && given.exists() ? given.canonicalFilePath() : given.absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    const std::string targetPath = QFile::encodeName(target).toStdString();
    const std::string temporaryPath =
        QFile::encodeName(
            QDir(folder).filePath(
                QStringLiteral(".tambrel-save-%1.tmp").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))))
            .toStdString();

    struct stat existing {};
    const bool replacing = ::stat(targetPath.c_str(), &existing) == 0;
    FileDescriptor file(::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return writeError(errno);
    const auto fail = [&](int number) {
        ::unlink(temporaryPath.c_str());
        return writeError(number);
    };
    if (!writeAll(file.get(), bytes))
        return fail(errno);
    if (replacing) {
        if (::fchmod(file.get(), existing.st_mode & 07777) != 0)
            return fail(errno);
        // Keeping the owner only works for a privileged writer; the writer's own files need nothing.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)!::fchown(file.get(), existing.st_uid, existing.st_gid);
        if (!copyUserAttributes(targetPath, file.get()))
            return fail(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(file.get(), 0666 & ~mask) != 0)
            return fail(errno);
    }
    if (::fsync(file.get()) != 0)
        return fail(errno);
    if (::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
        return fail(errno);
    FileDescriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
    return std::nullopt;
}

std::optional<QByteArray> TMBReadFileAttribute(const QString& path, const char* name)
{
    const QByteArray encoded = QFile::encodeName(path);
    const ssize_t size = ::getxattr(encoded.constData(), name, nullptr, 0);
    if (size < 0)
        return std::nullopt;
    QByteArray value(size, '\0');
    const ssize_t read = ::getxattr(encoded.constData(), name, value.data(), std::size_t(value.size()));
    if (read < 0)
        return std::nullopt;
    value.truncate(read);
    return value;
}

bool TMBWriteFileAttribute(const QString& path, const char* name, const QByteArray& value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), std::size_t(value.size()), 0) == 0;
}

} // namespace TMB
