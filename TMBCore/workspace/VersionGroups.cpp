// Day groups, date lines and status messages of the versions pane.

#include "TMBCore/workspace/TMBVersionGroups.h"

#include <QLocale>

#include <array>

namespace TMB {

namespace {

// Sorts version entries into four groups by the local calendar, words an entry's date line and
// chooses the pane's status sentence. Groups hold positions in the given vector rather than
// entries, so they fit only that vector in that order. Entry dates are seconds since the epoch and
// are compared as milliseconds.
QDateTime localDate(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
}

qint64 startOf(const QDate& day)
{
    return day.startOfDay().toMSecsSinceEpoch();
}

} // namespace

std::vector<TMBVersionGroup> TMBGroupVersionsByDay(const std::vector<Loftra::TMBVersionEntry>& entries,
                                                   const QDateTime& now)
{
    std::array<TMBVersionGroup, 4> groups{{{QStringLiteral("Today"), {}},
                                           {QStringLiteral("Yesterday"), {}},
                                           {QStringLiteral("This week"), {}},
                                           {QStringLiteral("Earlier"), {}}}};
    // The local day boundaries once, then each entry by its instant: converting every entry's date
    // to the local calendar would cost a time-zone lookup per version.
    const QDate today = now.toLocalTime().date();
    // dayOfWeek runs from 1 for Monday to 7 for Sunday: a Wednesday moves back 2 days, a Sunday 6.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const qint64 todayStart = startOf(today);
    // The boundaries step by calendar day, not by 24 hours, because a day on which the clocks
    // change is shorter or longer.
    const qint64 tomorrowStart = startOf(today.addDays(1));
    const qint64 yesterdayStart = startOf(today.addDays(-1));
    const qint64 weekStart = startOf(monday);
    const qint64 nextWeekStart = startOf(monday.addDays(7));
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const qint64 instant = qint64(entries[index].date * 1000);
        // The first match wins, so the week group gets only what the day groups leave. On a
        // Monday, yesterday lies in the previous week and still counts as Yesterday. Each range
        // includes its start and excludes its end.
        const std::size_t group = instant >= todayStart && instant < tomorrowStart         ? 0
                                  : instant >= yesterdayStart && instant < todayStart      ? 1
                                  : instant >= weekStart && instant < nextWeekStart        ? 2
                                                                                           : 3;
        // Positions are added in ascending order, which the binary search in
        // TMBVersionListModel::indexOfEntry depends on.
        groups[group].entries.push_back(index);
    }
    std::vector<TMBVersionGroup> kept;
    for (TMBVersionGroup& group : groups) {
        if (!group.entries.empty())
            kept.push_back(std::move(group));
    }
    return kept;
}

QString TMBVersionDateLine(const Loftra::TMBVersionEntry& entry, const QDateTime& now)
{
    const QDateTime date = localDate(entry.date);
    const QDate today = now.toLocalTime().date();
    // Today and yesterday show the time alone, since their group titles already name the day;
    // older entries show date and time.
    const bool recent = date.date() == today || date.date() == today.addDays(-1);
    const QString when = recent ? QLocale().toString(date.time(), QLocale::ShortFormat)
                                : QLocale().toString(date, QLocale::ShortFormat);
    if (!entry.author)
        return when;
    return QStringLiteral("%1 · %2").arg(when, QString::fromStdString(*entry.author));
}

QString TMBVersionsStatusMessage(Loftra::TMBProjectHistoryStatus status, bool hasEntries, bool gitFound)
{
    using Status = Loftra::TMBProjectHistoryStatus;
    const QString noVersions = QStringLiteral("No versions yet. ");
    QString reason;
    switch (status) {
    case Status::reading:
        return hasEntries ? QString() : QStringLiteral("Loading history…");
    case Status::read:
    case Status::notRepository:
        return hasEntries ? QString() : QStringLiteral("No versions yet. Every save keeps one here.");
    case Status::noFile:
        return QStringLiteral("Save the document to start keeping its versions here.");
    case Status::unreadable:
        reason = gitFound ? QStringLiteral("This folder's project history could not be read.")
                          : QStringLiteral("Install Git to include this folder's project history.");
        break;
    case Status::notPermitted:
        reason = QStringLiteral("Open the folder that contains this document to include its project history.");
        break;
    }
    // Only the two access problems normally get here. With entries listed the reason stands alone;
    // without any it follows "No versions yet."
    return hasEntries ? reason : noVersions + reason;
}

} // namespace TMB
