// Link destinations and what opening them may do. Only three schemes reach the desktop: any other
// scheme may name a handler that runs a program with the address as its argument.

#include "TMBCore/window/TMBLinkTargets.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include <array>

namespace TMB {
namespace {

// Finds the link under an offset in the writing text and decides what following it does. TMBLinkAt
// yields the destination, and TMBResolveLink turns it into one outcome: a URL for the desktop, a
// document Tambrel opens, a heading to jump to, or a sentence of refusal. Nothing is opened while
// resolving; opening is a separate step through TMBOpenOnDesktop, whose opener can be replaced.
constexpr std::array webSchemes = {QLatin1StringView("http"), QLatin1StringView("https"), QLatin1StringView("mailto")};
// The files Tambrel opens itself.
constexpr std::array markdownSuffixes = {QLatin1StringView("md"), QLatin1StringView("markdown"),
                                         QLatin1StringView("txt")};

std::function<void(const QUrl&)>& desktopOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

TMBLinkTarget refusal(const QString& sentence)
{
    return {.open = std::nullopt, .refusal = sentence, .document = {}, .heading = std::nullopt};
}

} // namespace

std::optional<TMBLinkAtOffset> TMBLinkAt(const Loftra::TMBLoftraSession& session, std::uint64_t offset)
{
    for (const Loftra::TMBVisualRun& run : session.visualMap()->runs) {
        // A run covers begin up to but not including end, so an offset on the border of two runs
        // belongs to the later one. Images are passed over even when they carry a link.
        if (run.visual.begin <= offset && offset < run.visual.end && !run.link().empty() && !run.image()) {
            const std::u16string_view destination = run.link().view();
            return TMBLinkAtOffset{
                .destination = QString(reinterpret_cast<const QChar*>(destination.data()), qsizetype(destination.size())),
                .wiki = run.wiki};
        }
    }
    return std::nullopt;
}

TMBLinkTarget TMBResolveLink(const TMBLinkAtOffset& link, const QString& documentPath)
{
    if (link.wiki)
        return refusal(TMBFollowLinksInFolderSentence);
    const QUrl url(link.destination);
    const std::optional<QString> heading =
        url.hasFragment() ? std::optional<QString>(url.fragment(QUrl::FullyDecoded)) : std::nullopt;
    // A bare fragment stays in the current document, so no path is needed. This has to come before
    // the path steps: its empty path would resolve to the document's own folder.
    if (link.destination.startsWith(u'#'))
        return {.open = std::nullopt, .refusal = {}, .document = {}, .heading = heading};
    const QString scheme = url.scheme().toLower();
    for (const QLatin1StringView web : webSchemes)
        if (scheme == web)
            return {.open = url, .refusal = {}, .document = {}, .heading = std::nullopt};
    const bool localFile = scheme.isEmpty() || (scheme == QLatin1String("file") && (url.host().isEmpty() ||
                                                                                    url.host() == QLatin1String("localhost")));
    if (!localFile)
        return refusal(QStringLiteral("Only web and mail links open outside Tambrel."));
    QString path = scheme.isEmpty() ? url.path(QUrl::FullyDecoded) : url.toLocalFile();
    if (QDir::isRelativePath(path)) {
        if (documentPath.isEmpty())
            return refusal(QStringLiteral("Save the document to follow links to files beside it."));
        // Relative paths start at the document's folder: b.md in /docs/a.md gives /docs/b.md.
        path = QFileInfo(documentPath).dir().filePath(path);
    }
    const QFileInfo file(path);
    if (!file.exists())
        return refusal(QStringLiteral("The linked file does not exist."));
    // Folders carry the execute bit on Unix too, so isFile() lets them through to the desktop.
    // Running this test before the suffix loop refuses an executable .md file as well.
    if (file.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 ||
        (file.isFile() && file.isExecutable()))
        return refusal(QStringLiteral("Links never start programs."));
    for (const QLatin1StringView suffix : markdownSuffixes)
        if (file.isFile() && file.suffix().compare(suffix, Qt::CaseInsensitive) == 0)
            return {.open = std::nullopt, .refusal = {}, .document = file.absoluteFilePath(), .heading = heading};
    return {.open = QUrl::fromLocalFile(file.absoluteFilePath()), .refusal = {}, .document = {}, .heading = std::nullopt};
}

} // namespace TMB

namespace TMB {

void TMBOpenOnDesktop(const QUrl& url)
{
    desktopOpener()(url);
}

// Replaces the opener for the whole process. It must hold a callable, since calling an empty
// std::function throws.
void TMBSetDesktopOpener(std::function<void(const QUrl&)> opener)
{
    desktopOpener() = std::move(opener);
}

} // namespace TMB
