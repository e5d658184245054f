// Export and publishing from a writing document. Export writes the document's HTML page or its PDF
// to a chosen file, off the main thread. Publishing opens the publish window on the document alone, on its
// folder's chapters in the folder's order, or on chapters the writer chooses, with the settings kept
// for the document (in the document store) or for the folder (in its project settings file); a folder
// with a saved publish profile publishes again into the profile's output folder without asking
// anything. Every command commits the windows' pending text first.

#include "TMBCore/layout/TMBWritingHTML.h"
#include "TMBCore/publish/TMBPublish.h"
#include "TMBCore/publish/TMBPublishFolderAgain.h"
#include "TMBCore/views/widgets/TMBPictureReader.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/platform/plist/TMBPlist.h"
#include "TMBCore/workspace/TMBPublishWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "TMBCore/workspace/TMBWritingOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <filesystem>
#include <stdexcept>

namespace TMB {

namespace {

namespace fs = std::filesystem;

// toStdString gives UTF-8, which Linux takes as the bytes of the path without conversion.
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
    // The suffix is what follows the last dot, in lower case: "Notes.MD" passes as "md", while
    // "notes.md.bak" gives "bak" and is refused.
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
    // Without a controller, or when the open document is not a TMBWritingDocument, the chapter is
    // read from disk.
    if (auto* open = controller ? dynamic_cast<TMBWritingDocument*>(controller->documentForFile(path)) : nullptr) {
        // An open document that cannot give its text fails the chapter, with the error
        // currentMarkdownData filled in. There is no fall back to the file, whose older text would
        // otherwise be published unnoticed.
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
    // The title drops the last suffix and no more: "part.one.md" becomes "part.one". The path is
    // made absolute, so it no longer depends on the working directory.
    return Loftra::TMBPublishChapterInput{.data = std::move(*data),
                                          .title = QFileInfo(path).completeBaseName().toStdString(),
                                          .url = fs::absolute(pathOf(path)),
                                          .uuid = std::nullopt};
}

std::optional<std::vector<Loftra::TMBPublishChapterInput>>
chaptersOf(const TMBDocumentController* controller, const std::vector<fs::path>& files, TMBDocumentError* error)
{
    // All or nothing: the first file that cannot be read ends the loop with its error, so a book
    // is not built with a chapter left out. The result keeps the order of the files.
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

// Publish settings travel to the document store as a property list: strings, numbers and arrays.
Plist::TMBPlistValue settingsPlist(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Integers are tested before numbers in general, because is_number is true for them too: in
    // the other order 3 would be stored as the real 3.0 and come back as one.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_array()) {
        Plist::TMBPlistArray array;
        for (const nlohmann::json& element : value)
            array.push_back(settingsPlist(element));
        return array;
    }
    // What is left is an object or null. A null becomes an empty dictionary, so it does not
    // survive the round trip: settingsJSON reads it back as an empty object.
    Plist::TMBPlistDictionary dictionary;
    if (value.is_object()) {
        for (const auto& [key, element] : value.items())
            dictionary.emplace(key, settingsPlist(element));
    }
    return dictionary;
}

nlohmann::json settingsJSON(const Plist::TMBPlistValue& value)
{
    // The reverse of settingsPlist: get returns a pointer when the value holds that type and null
    // otherwise, so the first match decides. Arrays and dictionaries recurse, and a value of
    // another type ends as JSON null.
    if (const auto* text = value.get<std::string>())
        return *text;
    if (const auto* integer = value.get<std::int64_t>())
        return *integer;
    if (const auto* real = value.get<double>())
        return *real;
    if (const auto* flag = value.get<bool>())
        return *flag;
    if (const auto* array = value.get<Plist::TMBPlistArray>()) {
        nlohmann::json elements = nlohmann::json::array();
        for (const Plist::TMBPlistValue& element : *array)
            elements.push_back(settingsJSON(element));
        return elements;
    }
    if (const auto* dictionary = value.get<Plist::TMBPlistDictionary>()) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, element] : *dictionary)
            object[key] = settingsJSON(element);
        return object;
    }
    return nullptr;
}

QString publishedSentence(const QString& name, const QString& folder)
{
    // Both values go in through one arg call, so a name that itself contains "%2" is not filled in
    // a second time. "Sea" and "/out" give "Published Sea.pdf, Sea and Sea.epub in /out."
    return QStringLiteral("Published %1.pdf, %1 and %1.epub in %2.").arg(name, folder);
}

} // namespace

QString TMBWritingDocument::exportName() const
{
    // Removes the last suffix, so that "notes.md" is offered as "notes.html" rather than
    // "notes.md.html".
    return QFileInfo(displayName()).completeBaseName();
}

void TMBWritingDocument::exportHTML()
{
    TMBDocumentError error;
    if (!currentMarkdownData(&error))
        return presentError(error);
    // The panel answers through a callback, by which time the document may be closed; the QPointer
    // is then null and the answer is dropped. A cancelled panel arrives as an empty path.
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().chooseSaveLocation(
        windowForSheet(), exportName() + QStringLiteral(".html"), [self](std::optional<QString> path) {
            if (!self || !path)
                return;
            // The session and the name are copied here, when the path arrives, and not on the
            // worker thread. The worker can then render while the writer goes on editing.
            self->writeExport(*path, [session = *self->session_, name = self->exportName().toStdString()] {
                return Loftra::TMBWritingHTMLData(session, name);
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
            // Works like the HTML export, with the document's URL also taken before the worker
            // starts. The page is a default TMBOutputPage, since no printer is involved.
            self->writeExport(*path, [session = *self->session_, url = TMBDocumentURL(self->filePath())] {
                return TMBWritingPDF(session, TMBOutputPage(), url).toStdString();
            });
        });
}

void TMBWritingDocument::writeExport(const QString& path, std::function<std::string()> bytes)
{
    // A long document takes a while to lay out or render: the export runs on a thread of its own, from a
    // copy of the session as it is now, and only a failure comes back to the document. One export at a
    // time, so two exports to the same file never write it at once.
    static QThreadPool exports;
    // The pool is static, so the limit of one holds across the exports of all documents, not just
    // this one.
    exports.setMaxThreadCount(1);
    // The worker carries the QPointer but does not look through it; that is left to the queued
    // call below, which runs on the application's thread.
    exports.start([self = QPointer<TMBWritingDocument>(this), file = pathOf(path), bytes = std::move(bytes)] {
        QString failure;
        try {
            // bytes() runs to its end before the write begins, so a failed layout or rendering
            // leaves an existing file at this path untouched. Exceptions from either step are
            // caught here, as they must not leave the worker thread.
            Loftra::TMBWriteFileAtomically(file, bytes());
        } catch (const std::exception& problem) {
            failure = QString::fromUtf8(problem.what());
        }
        if (failure.isEmpty())
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self, failure] {
                if (self)
                    self->presentError(outputError(failure));
            },
            Qt::QueuedConnection);
    });
}

void TMBWritingDocument::publishDocument()
{
    TMBDocumentError error;
    const std::optional<QByteArray> text = currentMarkdownData(&error);
    if (!text)
        return presentError(error);
    // A named version can be recorded once the document has an identity, a file and a history
    // store. It holds the current text, which may be newer than the file. If recording fails, the
    // status says so and publishing goes on.
    if (documentUUID_ && !filePath().isEmpty() && historyStore_) {
        std::optional<TMBDocumentError> failure;
        if (!historyStore_->recordSavedData(*text, *documentUUID_, filePath(), QStringLiteral("Before Publish"), failure))
            reportStatus(QStringLiteral("Publishing without a Before Publish version: ") +
                         (failure ? failure->description : QStringLiteral("history unavailable")));
    }
    // The chapter is the document's own text rather than its file, so unsaved edits are published
    // too. A document not yet saved has no URL, and one without an identity has no uuid.
    std::vector<Loftra::TMBPublishChapterInput> chapters{
        {.data = text->toStdString(),
         .title = displayName().toStdString(),
         .url = filePath().isEmpty() ? std::nullopt : std::optional(pathOf(filePath())),
         .uuid = documentUUID_ ? std::optional(documentUUID_->toStdString()) : std::nullopt}};
    // The document's folder is the one resource root. An untitled document has no folder, so the
    // list stays empty.
    std::vector<fs::path> roots;
    if (!filePath().isEmpty())
        roots.push_back(pathOf(QFileInfo(filePath()).absolutePath()));
    showPublishChapters(std::move(chapters), std::move(roots), std::nullopt);
}

void TMBWritingDocument::publishProject()
{
    const TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
    // The path is empty when there is no workspace or the document has no file, and these cases go
    // on to the file panel below, as does a file outside a project.
    const QString project =
        workspace && !filePath().isEmpty() ? workspace->projectPathForDocumentPath(filePath()) : QString();
    TMBDocumentError error;
    if (!project.isEmpty()) {
        std::optional<std::vector<Loftra::TMBPublishChapterInput>> chapters =
            chaptersOf(controller(), Loftra::TMBProjectSettingsFile(pathOf(project)).chapterURLs(), &error);
        if (!chapters)
            return presentError(error);
        // Passing the project makes showPublishChapters keep the settings and chapter order in the
        // folder's settings file instead of under this document's identity.
        showPublishChapters(std::move(*chapters), {pathOf(project)}, project);
        return;
    }
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().chooseOpenLocations(windowForSheet(), TMBOpenKind::files, [self](const QStringList& paths) {
        if (!self || paths.isEmpty())
            return;
        std::vector<fs::path> files;
        std::vector<fs::path> roots;
        for (const QString& path : paths) {
            // One file of another kind refuses the whole choice, before a chapter is read.
            if (!isMarkdownFile(path))
                return self->reportStatus(QStringLiteral("Choose Markdown documents for the project."));
            files.push_back(pathOf(path));
            // One root goes in per chosen file, so two chapters from the same folder list that
            // folder twice.
            roots.push_back(pathOf(QFileInfo(path).absolutePath()));
        }
        TMBDocumentError failure;
        std::optional<std::vector<Loftra::TMBPublishChapterInput>> chapters =
            chaptersOf(self->controller(), files, &failure);
        if (!chapters)
            return self->presentError(failure);
        // Chosen files have no project behind them: their publish settings are loaded from and
        // saved under this document's identity, and a changed chapter order is not written
        // anywhere by this class.
        self->showPublishChapters(std::move(*chapters), std::move(roots), std::nullopt);
    });
}

void TMBWritingDocument::showPublishChapters(std::vector<Loftra::TMBPublishChapterInput> chapters,
                                             std::vector<fs::path> roots, const std::optional<QString>& project)
{
    // The publisher is fully set up before the window takes it over. Its settings come from the
    // folder's profile, else from the document store, and with neither it keeps its defaults and
    // nothing is saved.
    auto publisher = std::make_unique<Loftra::TMBPublishController>(chapters);
    publisher->setAuthorizedResourceRoots(std::move(roots));
    publisher->setPictureLoader(TMBMakePictureLoader(TMBPictureDecoding::inPlace));
    const QPointer<TMBWritingDocument> self(this);
    if (project) {
        // Written through the workspace, so that a new order reaches the project outlines at once.
        TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
        const Loftra::TMBProjectSettingsFile file =
            workspace ? workspace->projectSettingsFile(*project) : Loftra::TMBProjectSettingsFile(pathOf(*project));
        // The callbacks own a copy of the settings file object. The write comes first in the
        // condition, so the order is still saved when the document is gone; the document is needed
        // just to report a failure.
        publisher->setChapterOrderDidChange([self, file](const std::vector<fs::path>& order) {
            if (!file.setChapterURLs(order) && self)
                self->reportStatus(QStringLiteral("The folder's chapter order could not be saved."));
        });
        nlohmann::json settings = Loftra::TMBPublishSettingsFromProfile(file.publishProfile());
        // A stored identifier is kept, so publishing again names the same book. A profile without
        // one gets a fresh UUID in lower case after "urn:uuid:".
        if (!settings.contains("identifier"))
            settings["identifier"] = "urn:uuid:" + QString::fromStdString(Loftra::TMBNewUUID()).toLower().toStdString();
        publisher->setSettings(settings);
        // The handler is installed after the stored settings are applied, so loading them cannot
        // trigger a save.
        publisher->setSettingsDidChange([self, file](const nlohmann::ordered_json& persisted) {
            // The logo travels inside the settings as Base64 text, while the profile takes its
            // bytes separately. A missing or empty entry means no logo.
            const std::string logo = persisted.value("logoBase64", std::string());
            const std::optional<std::string> logoData = logo.empty() ? std::nullopt : Loftra::TMBBase64Decode(logo);
            if (!file.setPublishProfile(nlohmann::json(persisted), logoData) && self)
                self->reportStatus(QStringLiteral("The folder's Publish profile could not be saved."));
        });
    } else if (const std::shared_ptr<Loftra::TMBDocumentStore> store = documentUUID_ ? documentStore() : nullptr) {
        // The identity is copied, so later changes are saved under the key the settings were
        // loaded from, even if the document is given another identity while the window is open.
        const std::string identity = documentUUID_->toStdString();
        try {
            if (const std::optional<Plist::TMBPlistDictionary> stored = store->publishSettingsForDocumentUUID(identity))
                publisher->setSettings(settingsJSON(*stored));
        } catch (const std::exception&) {
            // Damaged preferences: the window starts from its defaults.
        }
        // Capturing the shared pointer keeps the store alive as long as the callback. Exceptions
        // stop here and become a status line, so a failed save does not break into the publish
        // window's work.
        publisher->setSettingsDidChange([self, store, identity](const nlohmann::ordered_json& persisted) {
            try {
                store->savePublishSettings(settingsPlist(nlohmann::json(persisted)), identity);
            } catch (const std::exception& failure) {
                const QString sentence = QString::fromUtf8(failure.what());
                if (self)
                    self->reportStatus(sentence.isEmpty() ? QStringLiteral("Publish preferences could not be saved.")
                                                          : sentence);
            }
        });
    }
    // Assigning destroys the publish window of an earlier command, so a document has one at most.
    // A late callback from the old window finds its QPointer null and does nothing.
    publish_ = std::make_unique<TMBPublishWindow>(std::move(publisher), controller()->panels());
    const QPointer<TMBPublishWindow> window(publish_.get());
    // The window shows at once and fills in when the first snapshot is ready; without one it closes.
    publish_->rebuildPreview([self, window](std::optional<QString> failure) {
        if (!self || !window || !failure)
            return;
        window->close();
        self->presentError(outputError(*failure));
    });
    publish_->present();
}

std::optional<QString> TMBWritingDocument::publishProfileRoot() const
{
    const TMBWorkspaceController* workspace = TMBWorkspaceController::shared();
    if (!workspace || filePath().isEmpty())
        return std::nullopt;
    // The settings file is read on each call, so the menu state follows a profile saved or removed
    // in the meantime.
    const QString project = workspace->projectPathForDocumentPath(filePath());
    if (project.isEmpty() || !Loftra::TMBProjectSettingsFile(pathOf(project)).publishProfile())
        return std::nullopt;
    return project;
}

void TMBWritingDocument::publishProjectAgain()
{
    const std::optional<QString> project = publishProfileRoot();
    const Loftra::TMBProjectSettingsFile settings(pathOf(project.value_or(QString())));
    // With no project the settings object stands on an empty path and is not read. The profile is
    // fetched anew, because publishProfileRoot returns the folder and not the profile it found.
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
    // A book takes seconds to minutes to publish: the work runs on a thread of its own while the window goes
    // on, and the sentence comes back to the document when it is done. One publication at a time, so two
    // commands in a row never write the same folder at once.
    static QThreadPool publications;
    publications.setMaxThreadCount(1);
    // The chapters are gathered before the worker starts, because open documents are asked for
    // their text. The shared pointer keeps them alive until the task ends, and copies of the task
    // share them.
    auto source = std::make_shared<Loftra::TMBPublicationSource>(
        Loftra::TMBPublicationSource{.chapters = std::move(*chapters),
                                     .resourceRoots = {pathOf(*project)},
                                     .settings = Loftra::TMBPublishSettingsFromProfile(profile),
                                     .pictures = TMBMakePictureLoader(TMBPictureDecoding::inPlace)});
    publications.start([self = QPointer<TMBWritingDocument>(this), source, root = pathOf(*project), name, output] {
        QString sentence;
        try {
            Loftra::TMBPublishFolderAgain(*source, root, output.toStdString());
            sentence = publishedSentence(name, output);
        } catch (const std::exception& failure) {
            sentence = QString::fromUtf8(failure.what());
            if (sentence.isEmpty())
                sentence = QStringLiteral("Publish Folder Again could not finish.");
        }
        // Success and failure both come back as one sentence, queued to the application's thread.
        // The QPointer is tested there, so a document closed during the work gets no report,
        // though the publication itself still runs to its end.
        QMetaObject::invokeMethod(
            qApp,
            [self, sentence] {
                if (self)
                    self->reportStatus(sentence);
            },
            Qt::QueuedConnection);
    });
}

} // namespace TMB
