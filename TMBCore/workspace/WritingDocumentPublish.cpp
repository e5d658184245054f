// Export and publishing from a writing document. Export writes the document's HTML page or its PDF
// straight to a chosen file. Publishing makes the PDF, the HTML site and the EPUB of one snapshot
// (of the document alone, of its folder's chapters, or of chapters the writer chooses) in a chosen
// folder; a folder with a saved publish profile publishes again into the profile's output folder
// without asking anything. Every command commits the windows' pending text first.

#include "TMBCore/layout/TMBWritingHTML.h"
#include "TMBCore/publish/TMBPublish.h"
#include "TMBCore/publish/TMBPublishFolderAgain.h"
#include "TMBCore/views/widgets/TMBPictureReader.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "TMBCore/workspace/TMBWritingOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <filesystem>
#include <stdexcept>

namespace TMB {

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const QString& path)
{
    return fs::path(path.toStdString());
}

TMBDocumentError outputError(const QString& sentence)
{
    return {.domain = TMBFileErrorDomain, .code = TMBFileWriteUnknownError, .description = sentence};
}

bool isMarkdownFile(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("md") || extension == QLatin1String("markdown") ||
           extension == QLatin1String("txt");
}

// A chapter of a file: the text of its open document (its windows' pending text committed), else
// the file's bytes.
std::optional<Loftra::TMBPublishChapterInput> chapterOf(const TMBDocumentController* controller, const QString& path,
                                                        TMBDocumentError* error)
{
    std::optional<std::string> data;
    if (auto* open = controller ? dynamic_cast<TMBWritingDocument*>(controller->documentForFile(path)) : nullptr) {
        if (const std::optional<QByteArray> text = open->currentMarkdownData(error))
            data = text->toStdString();
    } else {
        data = Loftra::TMBReadFileBytes(pathOf(path));
        if (!data && error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadUnknownError,
                      .description = QStringLiteral("Could not read %1.").arg(QFileInfo(path).fileName())};
    }
    if (!data)
        return std::nullopt;
    return Loftra::TMBPublishChapterInput{.data = std::move(*data),
                                          .title = QFileInfo(path).completeBaseName().toStdString(),
                                          .url = fs::absolute(pathOf(path)),
                                          .uuid = std::nullopt};
}

std::optional<std::vector<Loftra::TMBPublishChapterInput>>
chaptersOf(const TMBDocumentController* controller, const std::vector<fs::path>& files, TMBDocumentError* error)
{
    std::vector<Loftra::TMBPublishChapterInput> chapters;
    for (const fs::path& file : files) {
        std::optional<Loftra::TMBPublishChapterInput> chapter =
            chapterOf(controller, QString::fromStdString(file.string()), error);
        if (!chapter)
            return std::nullopt;
        chapters.push_back(std::move(*chapter));
    }
    return chapters;
}

QString publishedSentence(const QString& name, const QString& folder)
{
    return QStringLiteral("Published %1.pdf, %1 and %1.epub in %2.").arg(name, folder);
}

} // namespace

QString TMBWritingDocument::exportName() const
{
    return QFileInfo(displayName()).completeBaseName();
}

void TMBWritingDocument::exportHTML()
{
    TMBDocumentError error;
    if (!currentMarkdownData(&error))
        return presentError(error);
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().chooseSaveLocation(
        windowForSheet(), exportName() + QStringLiteral(".html"), [self](std::optional<QString> path) {
            if (!self || !path)
                return;
            self->writeExport(*path, [&] {
                return Loftra::TMBWritingHTMLData(*self->session_, self->exportName().toStdString());
            });
        });
}

void TMBWritingDocument::exportPDF()
{
    TMBDocumentError error;
    if (!currentMarkdownData(&error))
        return presentError(error);
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().chooseSaveLocation(
        windowForSheet(), exportName() + QStringLiteral(".pdf"), [self](std::optional<QString> path) {
            if (!self || !path)
                return;
            self->writeExport(*path, [&] {
                return TMBWritingPDF(*self->session_, TMBOutputPage(), TMBDocumentURL(self->filePath())).toStdString();
            });
        });
}

void TMBWritingDocument::writeExport(const QString& path, const std::function<std::string()>& bytes)
{
    try {
        Loftra::TMBWriteFileAtomically(pathOf(path), bytes());
    } catch (const std::exception& failure) {
        presentError(outputError(QString::fromUtf8(failure.what())));
    }
}

void TMBWritingDocument::publishDocument()
{
    TMBDocumentError error;
    const std::optional<QByteArray> text = currentMarkdownData(&error);
    if (!text)
        return presentError(error);
    Loftra::TMBPublicationSource source;
    source.chapters.push_back({.data = text->toStdString(),
                               .title = displayName().toStdString(),
                               .url = filePath().isEmpty() ? std::nullopt : std::optional(pathOf(filePath())),
                               .uuid = documentUUID_ ? std::optional(documentUUID_->toStdString()) : std::nullopt});
    if (!filePath().isEmpty())
        source.resourceRoots.push_back(pathOf(QFileInfo(filePath()).absolutePath()));
    publishInChosenFolder(std::move(source), exportName());
}

void TMBWritingDocument::publishProject()
{
    const TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
    const QString project =
        workspace && !filePath().isEmpty() ? workspace->projectPathForDocumentPath(filePath()) : QString();
    TMBDocumentError error;
    if (!project.isEmpty()) {
        const Loftra::TMBProjectSettingsFile settings(pathOf(project));
        std::optional<std::vector<Loftra::TMBPublishChapterInput>> chapters =
            chaptersOf(controller(), settings.chapterURLs(), &error);
        if (!chapters)
            return presentError(error);
        publishInChosenFolder({.chapters = std::move(*chapters),
                               .resourceRoots = {pathOf(project)},
                               .settings = Loftra::TMBPublishSettingsFromProfile(settings.publishProfile())},
                              QFileInfo(project).fileName());
        return;
    }
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().chooseOpenLocations(windowForSheet(), TMBOpenKind::files, [self](const QStringList& paths) {
        if (!self || paths.isEmpty())
            return;
        std::vector<fs::path> files;
        Loftra::TMBPublicationSource source;
        for (const QString& path : paths) {
            if (!isMarkdownFile(path))
                return self->reportStatus(QStringLiteral("Choose Markdown documents for the project."));
            files.push_back(pathOf(path));
            source.resourceRoots.push_back(pathOf(QFileInfo(path).absolutePath()));
        }
        TMBDocumentError failure;
        std::optional<std::vector<Loftra::TMBPublishChapterInput>> chapters =
            chaptersOf(self->controller(), files, &failure);
        if (!chapters)
            return self->presentError(failure);
        source.chapters = std::move(*chapters);
        self->publishInChosenFolder(std::move(source), self->exportName());
    });
}

void TMBWritingDocument::publishInChosenFolder(Loftra::TMBPublicationSource source, const QString& name)
{
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().chooseOpenLocations(
        windowForSheet(), TMBOpenKind::folder, [self, source = std::move(source), name](const QStringList& folders) {
            if (!self || folders.isEmpty())
                return;
            try {
                Loftra::TMBPublicationSource readable = source;
                readable.pictures = TMBMakePictureLoader(TMBPictureDecoding::inPlace);
                Loftra::TMBWritePublications(readable, pathOf(folders.front()), name.toStdString());
                self->reportStatus(publishedSentence(name, QDir::toNativeSeparators(folders.front())));
            } catch (const std::exception& failure) {
                self->presentError(outputError(QString::fromUtf8(failure.what())));
            }
        });
}

std::optional<QString> TMBWritingDocument::publishProfileRoot() const
{
    const TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
    if (!workspace || filePath().isEmpty())
        return std::nullopt;
    const QString project = workspace->projectPathForDocumentPath(filePath());
    if (project.isEmpty() || !Loftra::TMBProjectSettingsFile(pathOf(project)).publishProfile())
        return std::nullopt;
    return project;
}

void TMBWritingDocument::publishProjectAgain()
{
    const std::optional<QString> project = publishProfileRoot();
    const Loftra::TMBProjectSettingsFile settings(pathOf(project.value_or(QString())));
    const std::optional<Loftra::TMBPublishProfile> profile =
        project ? settings.publishProfile() : std::optional<Loftra::TMBPublishProfile>();
    if (!profile)
        return reportStatus(QStringLiteral("Publish this folder once with Publish Folder… to save its profile."));
    TMBDocumentError error;
    std::optional<std::vector<Loftra::TMBPublishChapterInput>> chapters =
        chaptersOf(controller(), settings.chapterURLs(), &error);
    if (!chapters)
        return reportStatus(QStringLiteral("Publish Folder Again could not finish."));
    const QString name = QFileInfo(*project).fileName();
    const QString output = QString::fromStdString(profile->profile.value("output", std::string()));
    try {
        Loftra::TMBPublishFolderAgain({.chapters = std::move(*chapters),
                                       .resourceRoots = {pathOf(*project)},
                                       .settings = Loftra::TMBPublishSettingsFromProfile(profile),
                                       .pictures = TMBMakePictureLoader(TMBPictureDecoding::inPlace)},
                                      pathOf(*project), output.toStdString());
        reportStatus(publishedSentence(name, output));
    } catch (const std::exception& failure) {
        const QString sentence = QString::fromUtf8(failure.what());
        reportStatus(sentence.isEmpty() ? QStringLiteral("Publish Folder Again could not finish.") : sentence);
    }
}

} // namespace TMB
