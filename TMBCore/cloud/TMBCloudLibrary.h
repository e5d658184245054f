#pragma once
// The cloud documents list: the catalog heads, the recovery copies and the history items of an
// account merged into one entry per document identity, with the decisions the window shows.

#include "TMBCore/platform/plist/TMBPlist.h"

#include <string>

namespace TMB::Loftra {

// One entry per upper-case document identity, ordered by it: the catalog entry (or a placeholder
// titled "Recovered document <id>" or "Cloud document <id>") with "metadataAvailable",
// "textBackupCount", "revisionCount" and "variantCount".
Plist::TMBPlistArray TMBLibraryEntries(const Plist::TMBPlistArray& catalog, const Plist::TMBPlistArray& backups,
                                       const Plist::TMBPlistArray& historyItems);

// The proposed name of a restored copy: the title's last path component without its extension
// ("Untitled" when empty), then " — restored.md".
std::string TMBRestoredCopyName(std::string_view title);

} // namespace TMB::Loftra
