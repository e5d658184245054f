#pragma once
// What the files sidebar lists, decided without widgets: the children of a folder under the file
// filter and sort, the flat list of files whose names match the name filter, and the rows of the
// Recent, Favorites and Tags scopes.

#include "TMBCore/workspace/TMBProjectLists.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace TMB {

class TMBProjectIndexSnapshot;

// The scopes of the sidebar, in the order of its scope buttons.
enum class TMBSidebarScope : int {
    folder = 0,
    recent = 1,
    favorites = 2,
    tags = 3,
    search = 4, // the text of every document (TMBFolderSearch.h)
};

// The name filter's flat list stops at this many files.
inline constexpr qsizetype TMBSidebarNameMatchLimit = 500;

struct TMBSidebarListing {
    TMBFileFilter filter = TMBFileFilter::allFiles;
    bool byDate = false;
};

// Whether the sidebar shows a file under the filter: documents, images, or either; nothing else ever.
bool TMBSidebarAdmitsFile(QStringView name, TMBFileFilter filter);
// Whether a name passes the name filter: contains it, ignoring case and diacritics.
bool TMBSidebarNameMatches(const QString& name, const QString& filter);

// A folder's direct contents: folders and admitted files, no hidden items and no symbolic links;
// folders first, then by date (newest first) when asked, else (and for equal dates) by name.
QStringList TMBSidebarFolderChildren(const QString& folder, TMBSidebarListing listing);
// Sorts absolute paths as the sidebar does.
void TMBSidebarSort(QStringList& paths, TMBSidebarListing listing);
// Every admitted file of the project whose name contains the filter, at most TMBSidebarNameMatchLimit.
QStringList TMBSidebarNameMatchList(const QString& root, const QString& filter, TMBSidebarListing listing);

// A row of the Recent, Favorites and Tags scopes.
struct TMBSidebarNode {
    enum class Kind { group, file, tag, savedSearch, message };
    Kind kind = Kind::message;
    QString title = {};
    QString path = {};          // file rows: absolute
    TMBSavedSearch search = {}; // saved-search rows
    std::vector<TMBSidebarNode> children = {};
    qsizetype count = 0;        // tag rows: the number of documents
};

struct TMBSidebarNodeSources {
    QString root;
    QStringList recents;   // existing items, stored order
    QStringList favorites; // existing items, stored order
    std::vector<TMBSavedSearch> savedSearches;
    const TMBProjectIndexSnapshot* index = nullptr;
};

std::vector<TMBSidebarNode> TMBSidebarNodes(TMBSidebarScope scope, const TMBSidebarNodeSources& sources,
                                            const QString& nameFilter);

} // namespace TMB
