// Which project documents link to a document, from the wiki links the project index found.

#include "TMBCore/workspace/TMBBacklinks.h"

#include "TMBCore/workspace/TMBProjectFiles.h"

#include <algorithm>

namespace TMB {

namespace {

// The last path component, without a text extension, lower-cased.
QString wikiBaseName(QStringView path)
{
    QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && TMBHasTextExtension(name))
        name = name.left(dot);
    return name.toString().toLower();
}

// The folders a path writes before its name, lower-cased ("" for none).
QString folderPart(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash).toString().toLower();
}

// A link from the project's root ("/Notes/Idea") names its folders in full; any other link names the
// document by its name, with the folders it writes ending the document's own.
bool linkNamesDocument(QStringView link, const QString& baseName, const QString& folder)
{
    const bool rooted = link.startsWith(u'/');
    while (link.startsWith(u'/'))
        link = link.mid(1);
    if (wikiBaseName(link) != baseName)
        return false;
    const QString hint = folderPart(link);
    return rooted ? hint == folder : hint.isEmpty() || folder.endsWith(hint);
}

} // namespace

QStringList TMBBacklinksToDocument(const TMBProjectIndexSnapshot& snapshot, const QString& relativePath)
{
    const QString baseName = wikiBaseName(relativePath);
    const QString folder = folderPart(relativePath);
    QStringList linking;
    for (qsizetype index = 0; index < snapshot.entryCount(); ++index) {
        const TMBProjectEntry entry = snapshot.entry(index);
        if (entry.path == relativePath)
            continue;
        if (std::any_of(entry.links.begin(), entry.links.end(),
                        [&](const QString& link) { return linkNamesDocument(link, baseName, folder); }))
            linking.append(entry.path);
    }
    const TMBNaturalOrder order;
    std::sort(linking.begin(), linking.end(),
              [&order](const QString& left, const QString& right) { return order.compare(left, right) < 0; });
    return linking;
}

} // namespace TMB
