// Day groups, date lines and status messages of the versions pane.

#include "TMBCore/workspace/TMBVersionGroups.h"

#include <QLocale>

#include <array>

namespace TMB {

namespace {

QDateTime localDate(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
}

bool sameWeek(const QDate& first, const QDate& second)
{
    int firstYear = 0;
    int secondYear = 0;
    return first.weekNumber(&firstYear) == second.weekNumber(&secondYear) && firstYear == secondYear;
}

} // namespace

std::vector<TMBVersionGroup> TMBGroupVersionsByDay(const std::vector<Loftra::TMBVersionEntry>& entries,
                                                   const QDateTime& now)
{
    std::array<TMBVersionGroup, 4> groups{{{QStringLiteral("Today"), {}},
                                           {QStringLiteral("Yesterday"), {}},
                                           {QStringLiteral("This week"), {}},
                                           {QStringLiteral("Earlier"), {}}}};
    const QDate today = now.toLocalTime().date();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const QDate day = localDate(entries[index].date).date();
        const std::size_t group = day == today                ? 0
                                  : day == today.addDays(-1) ? 1
                                  : sameWeek(day, today)     ? 2
                                                             : 3;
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
    return hasEntries ? reason : noVersions + reason;
}

} // namespace TMB
