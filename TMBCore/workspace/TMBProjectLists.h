#pragma once
// The three lists a project keeps in the user settings: favourite items, recently opened documents
// (newest first, at most 20) and the saved searches of the files sidebar. Paths are stored relative
// to the project folder, so a project keeps its lists when it is opened again from the same place;
// the lists follow a move or rename made through the application and lose a trashed item.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace TMB {

inline const QString TMBProjectFavoritesKey = QStringLiteral("TMBProjectFavorites");
inline const QString TMBProjectRecentsKey = QStringLiteral("TMBProjectRecents");
inline const QString TMBProjectSavedSearchesKey = QStringLiteral("TMBProjectSavedSearches");
inline constexpr qsizetype TMBProjectRecentsLimit = 20;

// The files sidebar's file filter.
enum class TMBFileFilter : int {
    allFiles = 0,
    documents = 1,
    images = 2,
};

struct TMBSavedSearch {
    QString name;
    QString query;
    TMBFileFilter kind = TMBFileFilter::allFiles;

    friend bool operator==(const TMBSavedSearch&, const TMBSavedSearch&) = default;
};

class TMBProjectLists {
public:
    // Stored relative paths of a project under one of the two path lists.
    QStringList storedPaths(const QString& key, const QString& project) const;
    // The items of a path list that exist now, as absolute paths, in stored order.
    QStringList existingItems(const QString& key, const QString& project) const;

    bool isFavorite(const QString& item, const QString& project) const;
    // Marking puts the item last; unmarking removes it.
    void setFavorite(bool favorite, const QString& item, const QString& project);
    // Records a document as the most recent of its project.
    void noteRecent(const QString& document, const QString& project);
    std::vector<TMBSavedSearch> savedSearches(const QString& project) const;
    void setSavedSearches(const std::vector<TMBSavedSearch>& searches, const QString& project);

    // After the item at `from` (project-relative) moved to `to`, or was deleted (no `to`): favourites and
    // recents at or below it follow it or are dropped. Answers whether anything changed.
    void rebaseStoredPaths(const QString& from, const std::optional<QString>& to, const QString& project);

    // Called with the project's root key after every store of one of its lists.
    void onChanged(QObject* context, std::function<void(const QString& rootKey)> observer);

private:
    void store(const QString& key, const QString& project, const QVariantList& list);
    QVariantList stored(const QString& key, const QString& project) const;

    std::vector<std::pair<QPointer<QObject>, std::function<void(const QString&)>>> observers_;
};

// The stored path `path` after the item at `from` moved to `to` (nothing: deleted); unchanged when the
// path is neither `from` nor below it, nothing when it is and the item was deleted.
std::optional<QString> TMBRebasedPath(const QString& path, const QString& from, const std::optional<QString>& to);

} // namespace TMB
