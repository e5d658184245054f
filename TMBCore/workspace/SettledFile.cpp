// Settling a file before reading it: a writer that pauses longer than the settle moment, or
// writes for longer than the longest wait, is read as it stands then; the next change notice
// reads it again.

#include "TMBCore/workspace/TMBSettledFile.h"

#include <QFile>

#include <sys/stat.h>
#include <thread>

namespace TMB {

namespace {

using Clock = std::chrono::system_clock;

// The change notice waits no longer than this for a file that keeps changing.
constexpr auto longestWait = std::chrono::seconds(2);

struct FileSignature {
    off_t size = 0;
    timespec modified{};
    ino_t inode = 0;
    bool operator==(const FileSignature& other) const
    {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && inode == other.inode;
    }
};

std::optional<FileSignature> signatureOf(const QByteArray& path)
{
    struct stat status {};
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return FileSignature{.size = status.st_size, .modified = status.st_mtim, .inode = status.st_ino};
}

Clock::time_point timeOf(const timespec& moment)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(moment.tv_sec) +
                                                                         std::chrono::nanoseconds(moment.tv_nsec)));
}

} // namespace

std::optional<QByteArray> TMBReadSettledFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const Clock::time_point deadline = Clock::now() + longestWait;
    for (;;) {
        const std::optional<FileSignature> before = signatureOf(encoded);
        if (!before)
            return std::nullopt;
        const Clock::duration age = Clock::now() - timeOf(before->modified);
        if (age < TMBFileSettleMoment && Clock::now() < deadline) {
            std::this_thread::sleep_for(TMBFileSettleMoment - age);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray bytes = file.readAll();
        if (signatureOf(encoded) == before || Clock::now() >= deadline)
            return bytes;
    }
}

} // namespace TMB
