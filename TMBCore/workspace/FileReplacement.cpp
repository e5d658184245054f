// Safe replacement of a file's contents through a new file renamed over the old one.

#include "TMBCore/workspace/TMBFileReplacement.h"

#include "TMBCore/platform/files/TMBFileDescriptor.h"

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

// The name of a save's temporary file beside the saved file.
const QString saveTemporaryPattern = QStringLiteral(".tambrel-save-%1.tmp");

const QString writeProtectedSentence = QStringLiteral(
    "\u201c%1\u201d is write-protected, so it was not saved. Remove the protection, or use Save As to keep your "
    "version in another file.");

TMBDocumentError writeError(int number)
{
    return {
        .domain = TMBFileErrorDomain,
        .code = TMBFileWriteUnknownError,
        .description =
            QStringLiteral("The document could not be saved: %1.").arg(QString::fromLocal8Bit(std::strerror(number)))};
}

// Extended attribute namespaces whose entries must travel with the text: the writer's own
// attributes (among them the document identity) and the access control list. Losing the identity
// would cut the file off its history, and losing an access entry would change who may read it.
bool mustKeepAttribute(const char* name)
{
    return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.posix_acl_", 17) == 0;
}

// Copies every extended attribute of `from` onto the open file. Attributes only the system may
// set (security labels, trusted entries) are given back by the system or cannot be copied by the
// writer; only those that must be kept fail the save.
bool copyAttributes(const std::string& from, int to)
{
    const ssize_t listSize = ::listxattr(from.c_str(), nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP || errno == ENODATA;
    std::vector<char> names(std::size_t(listSize) + 1, '\0');
    const ssize_t filled = ::listxattr(from.c_str(), names.data(), names.size());
    if (filled < 0)
        return false;
    for (const char* name = names.data(); name < names.data() + filled; name += std::strlen(name) + 1) {
        const ssize_t valueSize = ::getxattr(from.c_str(), name, nullptr, 0);
        std::vector<char> value(static_cast<std::size_t>(std::max<ssize_t>(valueSize, 0)));
        const ssize_t read = valueSize < 0 ? -1 : ::getxattr(from.c_str(), name, value.data(), value.size());
        const bool copied = read >= 0 && ::fsetxattr(to, name, value.data(), std::size_t(read), 0) == 0;
        if (!copied && mustKeepAttribute(name))
            return false;
    }
    return true;
}

// True when the permission bits let nobody write: a protection the writer set on purpose, which a
// privileged writer could override but must not.
bool writeProtected(const struct stat& status)
{
    return (status.st_mode & 0222) == 0;
}

bool writable(const std::string& path, const struct stat& status)
{
    return ::access(path.c_str(), W_OK) == 0 && !writeProtected(status);
}

// The file a save writes: the target of a link, not the link itself.
QString savedFile(const QString& path)
{
    const QFileInfo given(path);
    return given.isSymLink() && given.exists() ? given.canonicalFilePath() : given.absoluteFilePath();
}

std::optional<TMBDocumentError> replaceByRename(const QString& target, const QByteArray& bytes)
{
    const QString folder = QFileInfo(target).absolutePath();
    const std::string targetPath = QFile::encodeName(target).toStdString();
    const std::string temporaryPath =
        QFile::encodeName(
            QDir(folder).filePath(saveTemporaryPattern.arg(QUuid::createUuid().toString(QUuid::WithoutBraces))))
            .toStdString();

    struct stat existing {};
    const bool replacing = ::stat(targetPath.c_str(), &existing) == 0;
    TMBFileDescriptor file(::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return writeError(errno);
    const auto fail = [&](int number) {
        ::unlink(temporaryPath.c_str());
        return writeError(number);
    };
    // The new file takes on everything the writer set on the old one before it gets the text, so
    // that a copy left behind by a crash is known as the document's own.
    if (replacing) {
        // Keeping the owner only works for a privileged writer; the writer's own files need nothing.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)!::fchown(file.get(), existing.st_uid, existing.st_gid);
        if (::fchmod(file.get(), existing.st_mode & 07777) != 0)
            return fail(errno);
        if (!copyAttributes(targetPath, file.get()))
            return fail(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(file.get(), 0666 & ~mask) != 0)
            return fail(errno);
    }
    if (!TMBWriteAll(file.get(), std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        return fail(errno);
    if (::fsync(file.get()) != 0)
        return fail(errno);
    if (::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
        return fail(errno);
    TMBFileDescriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
    return std::nullopt;
}

// Writes over the old text from the start, then cuts what is left of it: the file is never
// emptied on the way.
std::optional<TMBDocumentError> writeInPlace(const QString& target, const QByteArray& bytes)
{
    TMBFileDescriptor file(::open(QFile::encodeName(target).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return writeError(errno);
    if (!TMBWriteAll(file.get(), std::string_view(bytes.constData(), std::size_t(bytes.size()))) ||
        ::ftruncate(file.get(), off_t(bytes.size())) != 0 || ::fsync(file.get()) != 0) {
        return writeError(errno);
    }
    return std::nullopt;
}

} // namespace

std::optional<TMBDocumentError> TMBCheckFileWritable(const QString& path)
{
    const std::string target = QFile::encodeName(savedFile(path)).toStdString();
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0 || writable(target, status))
        return std::nullopt;
    return TMBDocumentError{.domain = TMBFileErrorDomain,
                            .code = TMBFileWriteNoPermissionError,
                            .description = writeProtectedSentence.arg(QFileInfo(path).fileName())};
}

TMBSaveMethod TMBChooseSaveMethod(const QString& path)
{
    const QString target = savedFile(path);
    const std::string targetPath = QFile::encodeName(target).toStdString();
    const std::string folderPath = QFile::encodeName(QFileInfo(target).absolutePath()).toStdString();
    struct stat file {};
    struct stat folder {};
    if (::stat(targetPath.c_str(), &file) != 0 || ::stat(folderPath.c_str(), &folder) != 0)
        return TMBSaveMethod::replaceByRename;
    return file.st_nlink > 1 || !writable(folderPath, folder) ? TMBSaveMethod::writeInPlace
                                                              : TMBSaveMethod::replaceByRename;
}

std::optional<TMBDocumentError> TMBReplaceFileContents(const QString& path, const QByteArray& bytes,
                                                       TMBSaveMethod method)
{
    if (std::optional<TMBDocumentError> protection = TMBCheckFileWritable(path))
        return protection;
    const QString target = savedFile(path);
    return method == TMBSaveMethod::writeInPlace ? writeInPlace(target, bytes) : replaceByRename(target, bytes);
}

std::vector<TMBLeftoverSave> TMBLeftoverSaves(const QString& path)
{
    const std::optional<QByteArray> identity = TMBReadFileAttribute(path, TMBDocumentIdentityAttribute);
    if (!identity)
        return {};
    std::vector<TMBLeftoverSave> leftovers;
    const QFileInfoList candidates = QFileInfo(path).absoluteDir().entryInfoList(
        {saveTemporaryPattern.arg(QLatin1Char('*'))}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
        QDir::Time | QDir::Reversed);
    for (const QFileInfo& candidate : candidates) {
        if (TMBReadFileAttribute(candidate.absoluteFilePath(), TMBDocumentIdentityAttribute) != identity)
            continue;
        QFile file(candidate.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            leftovers.push_back({.path = candidate.absoluteFilePath(), .bytes = file.readAll()});
    }
    return leftovers;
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
