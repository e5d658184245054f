// The project lists in the user settings: one dictionary per list, keyed by the project's root key.

#include "TMBCore/workspace/TMBProjectLists.h"

#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace TMB {

namespace {

// Keeps each project's favorites, recent documents and saved searches in QSettings, with paths
// stored relative to the project. Nothing is cached: a reader fetches the list through stored, and
// a writer reads it, changes a copy and hands the whole list to store. That method writes it back
// and then tells the observers, which are the only state used here outside the settings. Paths
// read back are checked for ".." components before they are joined to the project folder, while a
// name such as "a..b" passes.
bool isStorablePath(const QString& path)
{
    return !path.isEmpty() && !path.split(u'/').contains(QStringLiteral(".."));
}

} // namespace

// Moves a path along with a renamed file or folder; an empty "to" means it was removed. From "a"
// to "b", "a/x.md" becomes "b/x.md", while "ab/x.md" stays because the prefix is compared with its
// slash.
std::optional<QString> TMBRebasedPath(const QString& path, const QString& from, const std::optional<QString>& to)
{
    if (path == from)
        return to;
    if (!path.startsWith(from + u'/'))
        return path;
    if (!to)
        return std::nullopt;
    // The cut leaves the slash at the front of the remainder, so none is added.
    return *to + path.mid(from.size());
}

QVariantList TMBProjectLists::stored(const QString& key, const QString& project) const
{
    const QString root = TMBRootKey(project);
    if (root.isEmpty())
        return {};
    // A value of another type than the list was stored under is read as empty.
    return QSettings().value(key).toMap().value(root).toList();
}

void TMBProjectLists::store(const QString& key, const QString& project, const QVariantList& list)
{
    const QString root = TMBRootKey(project);
    if (root.isEmpty())
        return;
    QSettings settings;
    // The dictionary holds every project's list under this key, so it is read and written back
    // whole to keep the others.
    QVariantMap projects = settings.value(key).toMap();
    // An empty list removes the project's entry, which reads back the same as an empty one.
    if (list.isEmpty())
        projects.remove(root);
    else
        projects.insert(root, list);
    settings.setValue(key, projects);
    // Observers whose context object is gone are dropped here, at the next write.
    std::erase_if(observers_, [](const auto& observer) { return observer.first.isNull(); });
    // The loop runs over a copy, since an observer that calls onChanged would otherwise change the
    // vector under it. The context is tested again in the loop because one observer may destroy
    // the context of a later one.
    const auto observers = observers_;
    for (const auto& [context, observer] : observers)
        if (context)
            observer(root);
}

QStringList TMBProjectLists::storedPaths(const QString& key, const QString& project) const
{
    QStringList paths;
    for (const QVariant& entry : stored(key, project))
        if (entry.typeId() == QMetaType::QString)
            paths.append(entry.toString());
    return paths;
}

// Files missing from disk are left out of the result but stay in the settings, so they show up
// again if the file comes back.
QStringList TMBProjectLists::existingItems(const QString& key, const QString& project) const
{
    QStringList items;
    const QDir root(project);
    for (const QString& path : storedPaths(key, project)) {
        if (!isStorablePath(path))
            continue;
        const QString item = root.filePath(path);
        if (QFileInfo::exists(item))
            items.append(item);
    }
    return items;
}

bool TMBProjectLists::isFavorite(const QString& item, const QString& project) const
{
    const QString relative = TMBRelativePath(item, project);
    return !relative.isEmpty() && storedPaths(TMBProjectFavoritesKey, project).contains(relative);
}

void TMBProjectLists::setFavorite(bool favorite, const QString& item, const QString& project)
{
    const QString relative = TMBRelativePath(item, project);
    if (relative.isEmpty())
        return;
    QStringList favorites = storedPaths(TMBProjectFavoritesKey, project);
    // Removing first keeps one entry per path. Marking an existing favorite again moves it to the
    // end.
    favorites.removeAll(relative);
    if (favorite)
        favorites.append(relative);
    store(TMBProjectFavoritesKey, project, QVariant(favorites).toList());
}

void TMBProjectLists::noteRecent(const QString& document, const QString& project)
{
    const QString relative = TMBRelativePath(document, project);
    if (relative.isEmpty())
        return;
    QStringList recents = storedPaths(TMBProjectRecentsKey, project);
    // Noting the document already in front neither writes the settings nor wakes the observers.
    if (!recents.isEmpty() && recents.front() == relative)
        return;
    // With a, b, c stored, noting c gives c, a, b.
    recents.removeAll(relative);
    recents.prepend(relative);
    while (recents.size() > TMBProjectRecentsLimit)
        recents.removeLast();
    store(TMBProjectRecentsKey, project, QVariant(recents).toList());
}

// An entry whose name or query is not a string is skipped, and the rest of the list still loads.
std::vector<TMBSavedSearch> TMBProjectLists::savedSearches(const QString& project) const
{
    std::vector<TMBSavedSearch> searches;
    for (const QVariant& entry : stored(TMBProjectSavedSearchesKey, project)) {
        const QVariantMap search = entry.toMap();
        const QVariant name = search.value(QStringLiteral("name"));
        const QVariant query = search.value(QStringLiteral("query"));
        if (name.typeId() != QMetaType::QString || query.typeId() != QMetaType::QString)
            continue;
        const QVariant kind = search.value(QStringLiteral("kind"));
        // The stored number is forced into 0 to 2 before the cast: 7 becomes 2, and a missing kind
        // becomes 0.
        searches.push_back({.name = name.toString(),
                            .query = query.toString(),
                            .kind = TMBFileFilter(kind.canConvert<int>() ? std::clamp(kind.toInt(), 0, 2) : 0)});
    }
    return searches;
}

// Replaces the whole list; an empty vector removes the project's entry.
void TMBProjectLists::setSavedSearches(const std::vector<TMBSavedSearch>& searches, const QString& project)
{
    QVariantList list;
    for (const TMBSavedSearch& search : searches)
        list.append(QVariantMap{{QStringLiteral("name"), search.name},
                                {QStringLiteral("query"), search.query},
                                {QStringLiteral("kind"), int(search.kind)}});
    store(TMBProjectSavedSearchesKey, project, list);
}

// Both paths must be relative to the project, as the stored ones are.
void TMBProjectLists::rebaseStoredPaths(const QString& from, const std::optional<QString>& to, const QString& project)
{
    for (const QString& key : {TMBProjectFavoritesKey, TMBProjectRecentsKey}) {
        bool matched = false;
        QVariantList rebased;
        for (const QVariant& entry : stored(key, project)) {
            const QString path = entry.toString();
            const std::optional<QString> moved =
                entry.typeId() == QMetaType::QString ? TMBRebasedPath(path, from, to) : std::optional(path);
            // An empty optional differs from any path, so a removed entry counts as a change too.
            if (entry.typeId() == QMetaType::QString && moved != path)
                matched = true;
            // Entries of another type are carried over untouched.
            if (entry.typeId() != QMetaType::QString)
                rebased.append(entry);
            else if (moved)
                rebased.append(*moved);
        }
        // A list without a matching path is not written, so its observers stay quiet.
        if (matched)
            store(key, project, rebased);
    }
}

// The observer is called on later writes, not now, and only while the context object lives.
void TMBProjectLists::onChanged(QObject* context, std::function<void(const QString&)> observer)
{
    observers_.emplace_back(context, std::move(observer));
}

} // namespace TMB
