// Writing another program's unreadable bytes into a sibling file that nothing else writes: created
// exclusively (never over an existing file), flushed, numbered when the first name is taken by
// other bytes.

#include "TMBCore/workspace/TMBDiskBytesKeeper.h"

#include "TMBCore/platform/files/TMBFileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace TMB {

namespace {

// Enough numbered names for any number of outside changes a writer meets in one sitting.
constexpr int maxSiblingNumber = 999;

QString siblingName(const QFileInfo& document, int number)
{
    const QString marker = number == 1 ? QStringLiteral(" (from disk)") : QStringLiteral(" (from disk %1)").arg(number);
    const QString suffix = document.suffix().isEmpty() ? QString() : QLatin1Char('.') + document.suffix();
    return document.completeBaseName() + marker + suffix + QStringLiteral(".orig");
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<QString> TMBKeepDiskBytesBeside(const QString& documentPath, const QByteArray& bytes)
{
    const QFileInfo document(documentPath);
    for (int number = 1; number <= maxSiblingNumber; ++number) {
        const QString sibling = document.absoluteDir().filePath(siblingName(document, number));
        TMBFileDescriptor file(
            ::open(QFile::encodeName(sibling).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.valid()) {
            if (errno != EEXIST)
                return std::nullopt;
            if (QFileInfo(sibling).isFile() && !QFileInfo(sibling).isSymLink() && contents(sibling) == bytes)
                return sibling;
            continue;
        }
        const bool written = TMBWriteAll(file.get(), std::string_view(bytes.constData(), std::size_t(bytes.size()))) &&
                             ::fsync(file.get()) == 0;
        if (!written) {
            ::unlink(QFile::encodeName(sibling).constData());
            return std::nullopt;
        }
        return sibling;
    }
    return std::nullopt;
}

} // namespace TMB
