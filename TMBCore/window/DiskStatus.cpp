// The disk status rule.

#include "TMBCore/window/TMBDiskStatus.h"

namespace TMB {

// Turns a disk status into a status line change: nullopt keeps the current text, an empty string
// clears it.
std::optional<QString> TMBStatusForDiskStatus(const std::optional<TMBWindowNotice>& notice, std::uint64_t revision,
                                              const QString& diskStatus, const QString& currentStatus)
{
    if (notice && notice->revision == revision)
        return std::nullopt;
    if (!diskStatus.isEmpty())
        return diskStatus;
    // Just the sentence about the changed file is cleared; other text stays.
    if (currentStatus == TMBFileChangedOnDiskStatus)
        return QString();
    return std::nullopt;
}

} // namespace TMB
