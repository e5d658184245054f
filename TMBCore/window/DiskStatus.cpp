// The disk status rule and the window's use of it.

#include "TMBCore/window/TMBDiskStatus.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QLabel>

namespace TMB {

std::optional<QString> TMBStatusForDiskStatus(const std::optional<TMBWindowNotice>& notice, std::uint64_t revision,
                                              const QString& diskStatus, const QString& currentStatus)
{
    if (notice && notice->revision == revision)
        return std::nullopt;
    if (!diskStatus.isEmpty())
        return diskStatus;
    if (currentStatus == TMBFileChangedOnDiskStatus)
        return QString();
    return std::nullopt;
}

void TMBWritingWindow::refreshDiskStatus(const QString& diskStatus)
{
    if (const std::optional<QString> text =
            TMBStatusForDiskStatus(shown_.notice, session_->buffer.revision, diskStatus, status_->text()))
        status_->setText(*text);
}

} // namespace TMB
