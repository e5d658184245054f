#pragma once
// The status line's disk status: "File changed on disk" while the shown document holds a proposal
// made from a change of its file on disk. It takes the status line unless a notice of the current
// revision holds it, and it clears only itself, never another message.

#include "TMBCore/window/TMBWindowRules.h"

namespace TMB {

inline const QString TMBFileChangedOnDiskStatus = QStringLiteral("File changed on disk");

// The status line's new text, or nothing when it stays as it is.
std::optional<QString> TMBStatusForDiskStatus(const std::optional<TMBWindowNotice>& notice, std::uint64_t revision,
                                              const QString& diskStatus, const QString& currentStatus);

} // namespace TMB
