#pragma once
// Where a link written in a project document leads. An ordinary link's destination is a path beside
// the document, a path from the project folder (a leading "/"), a file URL or any other URL; a wiki
// link [[Name]] names a document found anywhere in the project: beside the document first, then from
// the project folder, then by name (the document's own folder first, then the shortest path, Markdown
// before plain text). Plain functions over what the caller knows of the project; the workspace
// controller (ProjectLinks.cpp) supplies it.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace TMB {

// A link's target: a sentence when it cannot be followed (with `creatable` for a missing wiki target),
// an address the desktop opens (`external`), or a document (empty `path`: this document) with the
// heading slug to show.
struct TMBProjectLinkTarget {
    QString path;
    std::optional<QString> fragment = std::nullopt;
    QString error = {};
    bool external = false;
    bool creatable = false;
    QUrl url = {}; // of an external target
};

// [[Notes/Idea|my idea]] and [[Notes/Idea#Plan]] both name "Notes/Idea".
QString TMBWikiTargetPath(QStringView text);
// The last path component, lower-cased, without its extension when that is a text extension.
QString TMBWikiBaseName(QStringView path);

// What a wiki link is looked up in: the project (empty: none), the folder of the linking document
// (empty: none), the project's text documents in natural order and their case-insensitive lookup.
struct TMBWikiLookup {
    QString project;
    QString documentFolder;
    QStringList files;
    std::function<std::optional<QString>(const QString& lowerPath)> caseLookup;
};
std::optional<QString> TMBWikiLinkPath(QStringView text, const TMBWikiLookup& lookup);

// A destination the desktop opens (a web or mail address, a folder, a file that is not a text
// document), or nothing for a destination that is resolved inside the project. Wiki links never are.
std::optional<TMBProjectLinkTarget> TMBExternalLinkTarget(QStringView destination, bool wiki);

// What the resolution needs of the workspace.
struct TMBLinkContext {
    QString documentPath; // the linking document's file; empty when it has none
    QString project;      // the project of that file; empty when none
    std::function<std::optional<QString>(QStringView wikiText)> wikiLinkPath;
};
TMBProjectLinkTarget TMBResolveProjectLink(QStringView destination, bool wiki, const TMBLinkContext& context);

// The heading slug of a fragment's text, as the heading ids of rendered documents.
QString TMBFragmentSlug(QStringView fragment);

} // namespace TMB
