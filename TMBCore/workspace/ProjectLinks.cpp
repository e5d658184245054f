// Link and wiki-link resolution inside a project. Only web and mail addresses go to the desktop: any
// other scheme may name a handler that starts a program with the address, and a link never starts a
// program, so an executable file or a desktop launcher is refused too.

#include "TMBCore/workspace/TMBProjectLinks.h"

#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/workspace/TMBProjectFiles.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <limits>

namespace TMB {

namespace {

// Turns the text of a link into one target: a document path with an optional fragment, a URL for
// the desktop, or a failure sentence. TMBResolveProjectLink first offers the destination to
// TMBExternalLinkTarget, where an empty optional means "not mine, carry on" and not a failure. It
// then splits off the fragment and finds the item, through the context's wikiLinkPath callback for
// a wiki link and through the file system otherwise. TMBWikiLinkPath looks up a wiki name in two
// rounds: exact candidate paths first, then a scored search by base name over the project's files.
constexpr std::array desktopSchemes = {QLatin1StringView("http"), QLatin1StringView("https"),
                                       QLatin1StringView("mailto")};
// The order is a priority: within one folder a .md file is tried before .markdown and .txt.
constexpr std::array wikiSuffixes = {QLatin1StringView(".md"), QLatin1StringView(".markdown"),
                                     QLatin1StringView(".txt")};
// By name, a file outside the linking document's folder always loses to one inside it.
constexpr qint64 otherFolderPenalty = 1'000'000;
// One character of path length outweighs the extension penalty of 1, so the extension only decides
// between paths of equal length: "ab/x.md" scores 28 and "a/x.txt" 29.
constexpr qint64 perPathUnit = 4;
constexpr qint64 plainTextPenalty = 1;

// Only the failed wiki lookup in TMBResolveProjectLink passes creatable as true; other failures
// cannot be mended by making a document.
TMBProjectLinkTarget failure(const QString& sentence, bool creatable = false)
{
    return {.path = {}, .fragment = std::nullopt, .error = sentence, .external = false, .creatable = creatable, .url = {}};
}

// An empty path stands for the document that holds the link.
TMBProjectLinkTarget document(const QString& path, const std::optional<QString>& fragment)
{
    return {.path = path, .fragment = fragment, .error = {}, .external = false, .creatable = false, .url = {}};
}

TMBProjectLinkTarget external(const QUrl& url)
{
    return {.path = {}, .fragment = std::nullopt, .error = {}, .external = true, .creatable = false, .url = url};
}

QString folderPart(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash).toString();
}

QString lastComponent(QStringView path)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is returned.
    return path.mid(path.lastIndexOf(u'/') + 1).toString();
}

// A file the desktop would run rather than show.
bool isProgram(const QFileInfo& file)
{
    // A launcher counts by its name, even without the execute bit. The isFile test is needed
    // because folders usually carry that bit on Unix.
    return file.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 ||
           (file.isFile() && file.isExecutable());
}

// Both callers deal with folders before they come here.
TMBProjectLinkTarget externalFile(const QString& path)
{
    if (isProgram(QFileInfo(path)))
        return failure(QStringLiteral("Links never start programs."));
    return external(QUrl::fromLocalFile(path));
}

} // namespace

// Cuts at the first "|" or "#", whichever comes first, and the brackets are optional:
// "[[notes/Plan#Goals|the plan]]" and "notes/Plan" both give "notes/Plan".
QString TMBWikiTargetPath(QStringView text)
{
    QStringView target = text;
    if (target.startsWith(u"[["))
        target = target.mid(2);
    if (target.endsWith(u"]]"))
        target.chop(2);
    if (const qsizetype bar = target.indexOf(u'|'); bar >= 0)
        target = target.left(bar);
    if (const qsizetype hash = target.indexOf(u'#'); hash >= 0)
        target = target.left(hash);
    return target.trimmed().toString();
}

// Both sides of the name search pass through here, so it ignores case and text extensions. A dot
// that does not start a text extension stays in the name.
QString TMBWikiBaseName(QStringView path)
{
    QString name = lastComponent(path);
    if (TMBHasTextExtension(name))
        name.truncate(name.lastIndexOf(u'.'));
    return name.toLower();
}

QString TMBFragmentSlug(QStringView fragment)
{
    // A string view need not end in a null character, so the size is passed along with the
    // pointer.
    const std::u16string slug =
        Loftra::TMBHeadingSlug(std::u16string_view(reinterpret_cast<const char16_t*>(fragment.utf16()), std::size_t(fragment.size())));
    return QString::fromStdU16String(slug);
}

std::optional<QString> TMBWikiLinkPath(QStringView text, const TMBWikiLookup& lookup)
{
    QString target = TMBWikiTargetPath(text);
    // Noted before the loop strips the slashes. A leading slash leaves out the linking document's
    // folder as a base, though the search by name below still covers the whole project.
    const bool absolute = target.startsWith(u'/');
    while (target.startsWith(u'/'))
        target.remove(0, 1);
    if (target.isEmpty())
        return std::nullopt;

    // The linking document's folder comes first, so a neighbour wins over a file of the same name
    // at the project's root.
    QStringList bases;
    if (!lookup.documentFolder.isEmpty() && !absolute)
        bases.append(lookup.documentFolder);
    if (!lookup.project.isEmpty())
        bases.append(lookup.project);
    // A target with a text extension is tried as written. Otherwise it is tried only with the
    // suffixes: "Plan" becomes Plan.md, Plan.markdown and Plan.txt.
    QStringList suffixes{QString()};
    if (!TMBHasTextExtension(target)) {
        suffixes.clear();
        for (const QLatin1StringView suffix : wikiSuffixes)
            suffixes.append(suffix);
    }
    const QString relativeTo = lookup.project.isEmpty() ? lookup.documentFolder : lookup.project;
    QStringList kept;
    for (const QString& base : bases) {
        for (const QString& suffix : suffixes) {
            const QString candidate = QDir::cleanPath(base + u'/' + target + suffix);
            // cleanPath has already folded any "..", so a target that climbs out of the folder
            // gets an empty relative path and is dropped.
            const QString relative = TMBRelativePath(candidate, relativeTo);
            if (relative.isEmpty())
                continue;
            // The lookup takes a lower-case relative path and gives back the real spelling. A hit
            // returns at once, even if an earlier candidate would have been found on disk below.
            if (!lookup.project.isEmpty() && lookup.caseLookup) {
                if (const std::optional<QString> spelled = lookup.caseLookup(relative.toLower()))
                    return QDir(lookup.project).filePath(*spelled);
            }
            kept.append(candidate);
        }
    }
    for (const QString& candidate : std::as_const(kept))
        if (QFileInfo(candidate).isFile())
            return candidate;
    if (lookup.project.isEmpty())
        return std::nullopt;

    const QString baseName = TMBWikiBaseName(target);
    // The folder part of the target narrows the search: "docs/Plan" accepts "old/docs/plan.md",
    // because only the end of the folder has to match.
    const QString hint = folderPart(target).toLower();
    const QString documentFolder = TMBRelativePath(lookup.documentFolder, lookup.project);
    std::optional<QString> best;
    qint64 bestScore = std::numeric_limits<qint64>::max();
    for (const QString& path : lookup.files) {
        if (TMBWikiBaseName(path) != baseName)
            continue;
        const QString folder = folderPart(path);
        if (!hint.isEmpty() && !folder.toLower().endsWith(hint))
            continue;
        const QString extension = QFileInfo(path).suffix().toLower();
        // The lowest score wins. For a link from the folder "guide", "guide/plan.md" scores 4 × 13
        // = 52 and a root "plan.md" scores 1,000,028.
        const qint64 score = (folder == documentFolder ? 0 : otherFolderPenalty) + perPathUnit * path.size() +
                             (extension == u"md" || extension == u"markdown" ? 0 : plainTextPenalty);
        // The strict comparison keeps the first of equal scores, so ties follow the order of
        // lookup.files.
        if (score < bestScore) {
            bestScore = score;
            best = path;
        }
    }
    if (!best)
        return std::nullopt;
    return QDir(lookup.project).filePath(*best);
}

// An empty optional hands the destination back to the project resolver. Wiki text is handed back
// whatever it looks like.
std::optional<TMBProjectLinkTarget> TMBExternalLinkTarget(QStringView destination, bool wiki)
{
    if (wiki)
        return std::nullopt;
    const QUrl url(destination.trimmed().toString());
    // A plain relative path has no scheme and goes back to the resolver. A name with an early
    // colon, such as "notes:today.md", reads as a scheme and is refused at the end.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"file") {
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            return std::nullopt;
        if (QFileInfo(path).isDir())
            return external(QUrl::fromLocalFile(path));
        // Text files are handed back so that they open as documents and not on the desktop.
        if (TMBHasTextExtension(lastComponent(path)))
            return std::nullopt;
        return externalFile(path);
    }
    for (const QLatin1StringView allowed : desktopSchemes)
        if (scheme == allowed)
            return external(url);
    return failure(QStringLiteral("Only web and mail links open outside Tambrel."));
}

TMBProjectLinkTarget TMBResolveProjectLink(QStringView destination, bool wiki, const TMBLinkContext& context)
{
    const QString trimmed = destination.trimmed().toString();
    if (trimmed.isEmpty())
        return failure(QStringLiteral("This link has no destination."));
    if (std::optional<TMBProjectLinkTarget> outside = TMBExternalLinkTarget(trimmed, wiki))
        return *outside;

    // The split comes before percent-decoding, so "a%23b.md" keeps its "#" as part of the file
    // name.
    const qsizetype hash = trimmed.indexOf(u'#');
    const QString pathPart = hash < 0 ? trimmed : trimmed.left(hash);
    std::optional<QString> fragment;
    if (hash >= 0) {
        QString text = trimmed.mid(hash + 1);
        // Wiki text is taken literally; only ordinary links are percent-encoded.
        if (!wiki)
            text = QUrl::fromPercentEncoding(text.toUtf8());
        text = text.trimmed();
        if (!text.isEmpty())
            fragment = TMBFragmentSlug(text);
    }
    // A link such as "#goals" stays in the current document, so it works even before that document
    // is saved.
    if (pathPart.isEmpty())
        return document(QString(), fragment);

    // A file URL names its full path, so it needs neither a saved document nor an open project.
    const bool fileURL = !wiki && QUrl(pathPart).scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
    if (!fileURL && context.documentPath.isEmpty())
        return failure(QStringLiteral("Save the document to follow links."));
    if (!fileURL && context.project.isEmpty())
        return failure(QStringLiteral("Open the document's folder to follow links."));

    QString item;
    if (wiki) {
        // An unset callback counts as not found.
        const std::optional<QString> found = context.wikiLinkPath ? context.wikiLinkPath(pathPart) : std::nullopt;
        if (!found)
            return failure(QStringLiteral("“%1” doesn’t exist yet.").arg(TMBWikiTargetPath(pathPart)), true);
        item = *found;
    } else {
        QString decoded = pathPart;
        if (fileURL) {
            item = QUrl(pathPart).toLocalFile();
        } else {
            decoded = QUrl::fromPercentEncoding(pathPart.toUtf8());
            // A leading slash means the project's root, not the root of the disk.
            item = decoded.startsWith(u'/') ? QDir(context.project).filePath(decoded.mid(1))
                                            : QFileInfo(context.documentPath).dir().filePath(decoded);
        }
        item = QDir::cleanPath(item);
        // An existing folder or extensionless file wins. Only when neither exists does "guide"
        // become "guide.md".
        if (const QFileInfo bare(item); !bare.exists() && bare.suffix().isEmpty() &&
                                        QFileInfo(item + QStringLiteral(".md")).isFile())
            item += QStringLiteral(".md");
        const QFileInfo found(item);
        const QString name = lastComponent(decoded);
        // Tested before existence, so an outside path gets the same sentence whether or not a file
        // is there.
        if (!fileURL && TMBRelativePath(item, context.project).isEmpty())
            return failure(QStringLiteral("“%1” is outside the open folder.").arg(name));
        if (!found.exists())
            return failure(QStringLiteral("“%1” was not found.").arg(name));
        if (found.isDir() || !TMBHasTextExtension(found.fileName()))
            return found.isDir() ? external(QUrl::fromLocalFile(item)) : externalFile(item);
    }
    // A link to the document itself gets the same empty path as a bare fragment.
    if (!context.documentPath.isEmpty() && QDir::cleanPath(item) == QDir::cleanPath(context.documentPath))
        item.clear();
    return document(item, fragment);
}

} // namespace TMB
