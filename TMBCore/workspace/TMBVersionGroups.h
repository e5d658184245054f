#pragma once
// The versions pane's decisions, as plain functions that tests drive without widgets: which day
// group a version falls in, how its date reads under its title, and what the pane says about the
// state of the history.

#include "TMBCore/history/TMBVersionTimeline.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace TMB {

struct TMBVersionGroup {
    QString title;                      // "Today", "Yesterday", "This week" or "Earlier"
    std::vector<std::size_t> entries;   // positions in the timeline's entries, in its order
};

// The non-empty groups of the entries in that order, by the local calendar at `now`.
std::vector<TMBVersionGroup> TMBGroupVersionsByDay(const std::vector<Loftra::TMBVersionEntry>& entries,
                                                   const QDateTime& now);

// The line under a version's title: the time for today and yesterday, else the date and time, then
// " · " and the author when there is one.
QString TMBVersionDateLine(const Loftra::TMBVersionEntry& entry, const QDateTime& now);

// The pane's message for the state of the Git side; empty when there is nothing to say.
QString TMBVersionsStatusMessage(Loftra::TMBProjectHistoryStatus status, bool hasEntries, bool gitFound);

} // namespace TMB
