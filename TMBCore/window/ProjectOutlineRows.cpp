// The rows of the outline's project scope.

#include "TMBCore/window/TMBOutline.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace TMB {

std::vector<TMBProjectOutlineRow>
TMBProjectOutlineRows(const QString& projectPath, const QStringList& chapters, const QString& shownPath,
                      const std::vector<TMBOutlineHeading>& shownHeadings,
                      const std::function<std::vector<TMBOutlineHeading>(const QString& path)>& headingsOf)
{
    // The closing slash keeps a neighbour with a longer name out: "/book/" does not match
    // "/bookshelf/a.md".
    const QString prefix = QDir::cleanPath(projectPath) + QLatin1Char('/');
    const QString shown = shownPath.isEmpty() ? QString() : QDir::cleanPath(shownPath);
    std::vector<TMBProjectOutlineRow> rows;
    for (const QString& chapter : chapters) {
        const QString path = QDir::cleanPath(chapter);
        const bool current = !shown.isEmpty() && path == shown;
        // The shown chapter uses the headings passed in by the window, so headingsOf is not called
        // for it.
        const std::vector<TMBOutlineHeading> headings = current ? shownHeadings : headingsOf(chapter);
        // The first heading of level 1 gives the chapter its title and gets no row of its own;
        // later ones of level 1 stay as rows. Without one the file name stands in, so "intro.md"
        // becomes "intro".
        const auto titleHeading = std::find_if(headings.begin(), headings.end(),
                                               [](const TMBOutlineHeading& heading) { return heading.level == 1; });
        QString folder;
        if (path.startsWith(prefix)) {
            const QString relative = path.mid(prefix.size());
            // With the project "/book", "/book/part1/notes/a.md" gives "part1/notes" and
            // "/book/a.md" gives an empty folder. A chapter outside the project also keeps an
            // empty folder.
            folder = relative.contains(QLatin1Char('/')) ? relative.left(relative.lastIndexOf(QLatin1Char('/'))) : QString();
        }
        rows.push_back({.chapter = true,
                        .path = chapter,
                        .title = titleHeading != headings.end() ? titleHeading->title : QFileInfo(path).completeBaseName(),
                        .folder = folder});
        for (auto heading = headings.begin(); heading != headings.end(); ++heading) {
            if (heading == titleHeading)
                continue;
            rows.push_back({.chapter = false,
                            .path = chapter,
                            .title = {},
                            .folder = {},
                            .heading = *heading,
                            .shownHeading = current ? std::optional<std::size_t>(std::size_t(heading - headings.begin()))
                                                    : std::nullopt});
        }
    }
    return rows;
}

} // namespace TMB
