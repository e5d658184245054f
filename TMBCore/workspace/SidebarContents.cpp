// The files sidebar's contents as plain lists.

#include "TMBCore/workspace/TMBSidebarContents.h"

#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace TMB {

namespace {

// The name without diacritics, for comparing ignoring them: decomposed, combining marks dropped.
QString withoutDiacritics(const QString& text)
{
    // Decomposing splits “é” into “e” and a combining accent, and the loop then drops the accent:
    // “Résumé” becomes “Resume”. Letters that have no decomposition, such as “ø”, stay as they
    // are.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar unit : decomposed)
        if (unit.category() != QChar::Mark_NonSpacing)
            plain.append(unit);
    return plain;
}

} // namespace

// Decides by name alone, without opening the file. The widest filter still means documents and
// images together, not every file on the disk.
bool TMBSidebarAdmitsFile(QStringView name, TMBFileFilter filter)
{
    switch (filter) {
    case TMBFileFilter::documents:
        return TMBHasTextExtension(name);
    case TMBFileFilter::images:
        return TMBIsImage(name);
    case TMBFileFilter::allFiles:
        break;
    }
    return TMBHasTextExtension(name) || TMBIsImage(name);
}

// Finds the filter anywhere in the name, ignoring case and accents on both sides: “resume” matches
// “My Résumé.md”. An empty filter matches every name.
bool TMBSidebarNameMatches(const QString& name, const QString& filter)
{
    return filter.isEmpty() || withoutDiacritics(name).contains(withoutDiacritics(filter), Qt::CaseInsensitive);
}

// Sorts in place: folders first, then newest first if asked for, then by name in natural order.
// The file facts are read once per path beforehand, so the comparison doesn't touch the disk and
// sees the same values throughout, which a sort needs to stay consistent.
void TMBSidebarSort(QStringList& paths, TMBSidebarListing listing)
{
    struct Row {
        QString path;
        QString name;
        bool folder;
        qint64 modified;
    };
    std::vector<Row> rows;
    rows.reserve(std::size_t(paths.size()));
    for (QString& path : paths) {
        // Made before the path is moved into the row; it keeps its own copy, so the fields after
        // the move can still read from it.
        const QFileInfo info(path);
        rows.push_back({.path = std::move(path),
                        .name = info.fileName(),
                        .folder = info.isDir(),
                        .modified = info.lastModified().toMSecsSinceEpoch()});
    }
    const TMBNaturalOrder order;
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& left, const Row& right) {
        if (left.folder != right.folder)
            return left.folder;
        // Dates decide only when they differ, to the millisecond. Equal dates fall through to the
        // name, and this applies among folders as well as among files.
        if (listing.byDate && left.modified != right.modified)
            return left.modified > right.modified;
        return order.compare(left.name, right.name) < 0;
    });
    paths.clear();
    for (Row& row : rows)
        paths.append(std::move(row.path));
}

// Lists one level of a folder, sorted. Folders are kept whatever the filter says, so files deeper
// down stay reachable; a missing or unreadable folder gives an empty list.
QStringList TMBSidebarFolderChildren(const QString& folder, TMBSidebarListing listing)
{
    QStringList children;
    // Hidden entries aren't asked for, so names that start with a period don't appear on Unix.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        // Links are left out, both to files and to folders.
        if (info.isSymLink())
            continue;
        if (info.isDir() || TMBSidebarAdmitsFile(info.fileName(), listing.filter))
            children.append(info.filePath());
    }
    TMBSidebarSort(children, listing);
    return children;
}

// Searches the whole tree below root for files whose names match. Folders are walked but not
// returned, even if their own names match. The result is sorted only after the walk, so when the
// limit cuts it short, the files kept are those met first, not those that would sort first.
QStringList TMBSidebarNameMatchList(const QString& root, const QString& filter, TMBSidebarListing listing)
{
    QStringList matches;
    // Folders still to be read, used as a stack in place of recursion, so deep trees don't use up
    // the call stack. The folder found last is read next.
    std::vector<QString> folders{root};
    while (!folders.empty() && matches.size() < TMBSidebarNameMatchLimit) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        // The limit is tested here too, so that a single huge folder can't exceed it.
        while (entries.hasNext() && matches.size() < TMBSidebarNameMatchLimit) {
            entries.next();
            const QFileInfo info = entries.fileInfo();
            // Following links could lead back to a folder above and keep the walk going round.
            if (info.isSymLink())
                continue;
            if (info.isDir())
                folders.push_back(info.filePath());
            else if (TMBSidebarAdmitsFile(info.fileName(), listing.filter) &&
                     TMBSidebarNameMatches(info.fileName(), filter))
                matches.append(info.filePath());
        }
    }
    TMBSidebarSort(matches, listing);
    return matches;
}

namespace {

TMBSidebarNode fileNode(const QString& path)
{
    return {.kind = TMBSidebarNode::Kind::file, .title = QFileInfo(path).fileName(), .path = path};
}

TMBSidebarNode message(const QString& text)
{
    return {.kind = TMBSidebarNode::Kind::message, .title = text};
}

// Keeps the order of the given paths and tests only the file name, so a match in a parent folder's
// name doesn't count.
std::vector<TMBSidebarNode> fileNodes(const QStringList& paths, const QString& nameFilter)
{
    std::vector<TMBSidebarNode> nodes;
    for (const QString& path : paths)
        if (TMBSidebarNameMatches(QFileInfo(path).fileName(), nameFilter))
            nodes.push_back(fileNode(path));
    return nodes;
}

// Makes one node per tag with its files as children. Until the index exists and has finished a
// scan, a single message stands in, so an unfinished scan isn't mistaken for a folder without
// tags.
std::vector<TMBSidebarNode> tagNodes(const TMBSidebarNodeSources& sources, const QString& nameFilter)
{
    std::vector<TMBSidebarNode> nodes;
    if (!sources.index || !sources.index->scanned())
        return {message(QStringLiteral("Scanning for tags…"))};
    std::vector<std::pair<QString, QStringList>> tags = sources.index->tags();
    const TMBNaturalOrder order;
    std::sort(tags.begin(), tags.end(),
              [&](const auto& left, const auto& right) { return order.compare(left.first, right.first) < 0; });
    for (auto& [tag, paths] : tags) {
        // The filter is compared with the tag as the index gives it, before “#” is put in front
        // for the title. It picks tags, not files: a matching tag keeps all its files and its full
        // count.
        if (!TMBSidebarNameMatches(tag, nameFilter))
            continue;
        order.sort(paths);
        TMBSidebarNode node{.kind = TMBSidebarNode::Kind::tag, .title = u'#' + tag, .count = paths.size()};
        // Index paths are joined to the root here, since the file nodes carry full paths.
        for (const QString& path : paths)
            node.children.push_back(fileNode(QDir(sources.root).filePath(path)));
        nodes.push_back(std::move(node));
    }
    if (nodes.empty())
        nodes.push_back(message(nameFilter.isEmpty() ? QStringLiteral("No #tags in this folder’s Markdown files.")
                                                     : QStringLiteral("No matching tags.")));
    return nodes;
}

} // namespace

// Builds the rows for the scopes that show a ready-made list: recent, favourites and tags. The
// folder and search scopes give an empty result, with no message node.
std::vector<TMBSidebarNode> TMBSidebarNodes(TMBSidebarScope scope, const TMBSidebarNodeSources& sources,
                                            const QString& nameFilter)
{
    switch (scope) {
    case TMBSidebarScope::recent: {
        std::vector<TMBSidebarNode> nodes = fileNodes(sources.recents, nameFilter);
        if (nodes.empty())
            nodes.push_back(message(QStringLiteral("No recent documents in this folder.")));
        return nodes;
    }
    case TMBSidebarScope::favorites: {
        std::vector<TMBSidebarNode> nodes = fileNodes(sources.favorites, nameFilter);
        // Added when no favourite file passes the name filter. The saved searches may still follow
        // below it, as they are filtered on their own names.
        if (nodes.empty())
            nodes.push_back(message(QStringLiteral("Right-click a file and choose Add to Favorites.")));
        TMBSidebarNode group{.kind = TMBSidebarNode::Kind::group, .title = QStringLiteral("Saved Searches")};
        for (const TMBSavedSearch& search : sources.savedSearches)
            if (TMBSidebarNameMatches(search.name, nameFilter))
                group.children.push_back(
                    {.kind = TMBSidebarNode::Kind::savedSearch, .title = search.name, .search = search});
        // The heading appears only if at least one saved search is left under it.
        if (!group.children.empty())
            nodes.push_back(std::move(group));
        return nodes;
    }
    case TMBSidebarScope::tags:
        return tagNodes(sources, nameFilter);
    case TMBSidebarScope::folder:
    case TMBSidebarScope::search:
        break;
    }
    return {};
}

} // namespace TMB
