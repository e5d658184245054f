// The workspace controller: document types, folders and their windows, the project of a file, and
// image previews.

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBCloudLibraryController.h"
#include "TMBCore/workspace/TMBFindInFolderController.h"
#include "TMBCore/workspace/TMBLocalDocumentsController.h"
#include "TMBCore/workspace/TMBMenuBar.h"
#include "TMBCore/workspace/TMBProjectFilesSidebar.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBQuickOpenController.h"
#include "TMBCore/workspace/TMBSettingsPane.h"
#include "TMBCore/workspace/TMBWorkspaceAssistant.h"
#include "TMBCore/workspace/TMBWorkspaceNavigator.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QUrl>

#include <cmath>

namespace TMB {

namespace {

// Room left around an image preview on the screen, and its smallest size.
constexpr int previewHorizontalMargin = 80;
constexpr int previewVerticalMargin = 120;
constexpr int previewMinimumWidth = 240;
constexpr int previewMinimumHeight = 160;

TMBSampleProjectSheetFactory& sheetFactory()
{
    // One factory serves both the setter and the getter below. It is built at the first call, so
    // it does not depend on the order in which statics are set up.
    static TMBSampleProjectSheetFactory factory;
    return factory;
}

} // namespace

bool TMBDirectoryExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString TMBRootKey(const QString& path)
{
    // Makes paths comparable: "/w/notes/../book/" becomes "/w/book". Symbolic links are not
    // resolved, so a folder reached through a link has a different key. An empty path stays empty,
    // which callers use as the sign for no folder.
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QSize TMBImagePreviewSize(QSize image, QSize visibleScreen)
{
    // The tighter side decides. An image of 2000 by 1000 on a screen of 1440 by 900 gives 1360 /
    // 2000 = 0.68 and 780 / 1000 = 0.78, so it becomes 1360 by 680. The 1.0 keeps the scale from
    // enlarging a small image, and the inner max avoids dividing by zero.
    const double scale =
        std::min({(visibleScreen.width() - previewHorizontalMargin) / double(std::max(image.width(), 1)),
                  (visibleScreen.height() - previewVerticalMargin) / double(std::max(image.height(), 1)), 1.0});
    // The minimum applies to each side by itself, so the result can have other proportions than
    // the image: 100 by 50 gives 240 by 160.
    return {std::max(int(std::lround(image.width() * scale)), previewMinimumWidth),
            std::max(int(std::lround(image.height() * scale)), previewMinimumHeight)};
}

TMBWorkspaceController::TMBWorkspaceController() : navigator_(std::make_unique<TMBWorkspaceNavigator>(*this))
{
    onMCPPreferencesChange([this] { mcpPreferencesDidChange(); });
    // Publishes the navigator for code that has no controller at hand. The destructor withdraws it
    // again.
    TMBSetSharedWorkspace(navigator_.get());
    // Coming back to the application, every project is listed again: files may have changed meanwhile
    // where no watch reaches (a network folder).
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            for (const auto& [root, index] : indexes_)
                index->scan();
    });
}

TMBWorkspaceController::~TMBWorkspaceController()
{
    // Withdrawn only if it is still this controller's navigator, so that one published later by
    // another controller stays in place.
    if (TMBSharedWorkspace() == navigator_.get())
        TMBSetSharedWorkspace(nullptr);
    // The server stops while the documents it reaches are still open.
    assistant_.reset();
    delete settingsWindow_.data();
}

TMBWorkspaceController* TMBWorkspaceController::shared()
{
    // Null when there is no shared controller or when it is not a workspace controller.
    return dynamic_cast<TMBWorkspaceController*>(TMBDocumentController::shared());
}

void TMBWorkspaceController::setSampleProjectSheetFactory(TMBSampleProjectSheetFactory factory)
{
    sheetFactory() = std::move(factory);
}

const TMBSampleProjectSheetFactory& TMBWorkspaceController::sampleProjectSheetFactory()
{
    return sheetFactory();
}

std::optional<QString> TMBWorkspaceController::typeForContentsOfFile(const QString& path, TMBDocumentError* error) const
{
    // Directories are settled here first, so the base class is asked only about paths that are not
    // folders.
    if (TMBDirectoryExists(path))
        return TMBFolderDocumentType;
    return TMBDocumentController::typeForContentsOfFile(path, error);
}

std::unique_ptr<TMBDocument> TMBWorkspaceController::makeDocumentOfType(const QString& type) const
{
    if (type == TMBFolderDocumentType)
        return std::make_unique<TMBFolderDocument>();
    if (type == TMBMarkdownDocumentType)
        return std::make_unique<TMBWritingDocument>();
    return nullptr;
}

TMBFolderDocument* TMBWorkspaceController::folderDocumentAt(const QString& path, bool inside) const
{
    // Both sides are compared as root keys. With "/w" and "/w/book" open, "/w/book/a.md" and
    // inside set gives "/w/book", the deepest match. "/w/book" itself gives "/w" with inside set,
    // and "/w/book" without it.
    const QString wanted = TMBRootKey(path);
    if (wanted.isEmpty())
        return nullptr;
    TMBFolderDocument* deepest = nullptr;
    qsizetype deepestLength = -1;
    for (TMBDocument* document : documents()) {
        auto* folder = dynamic_cast<TMBFolderDocument*>(document);
        if (!folder)
            continue;
        const QString root = TMBRootKey(folder->filePath());
        if (!inside) {
            if (root == wanted)
                return folder;
            continue;
        }
        // Strictly inside: the folder's path and a separator begin the path.
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        // The separator in the prefix keeps "/w/bookshelf/a.md" out of "/w/book". The test against
        // the root matters for "/", whose prefix is the root itself.
        if (wanted.startsWith(prefix) && wanted != root && root.size() > deepestLength) {
            deepest = folder;
            deepestLength = root.size();
        }
    }
    return deepest;
}

QString TMBWorkspaceController::projectPathForDocumentPath(const QString& path) const
{
    if (path.isEmpty())
        return {};
    // The project is the deepest open folder around the path, so a file outside the open folders
    // has none and gives an empty string.
    const TMBFolderDocument* folder = folderDocumentAt(path, true);
    return folder ? folder->filePath() : QString();
}

QString TMBWorkspaceController::activeProjectPath() const
{
    // A folder document is its own project; another document belongs to the open folder that
    // contains it.
    const auto projectOf = [this](const TMBDocument* document) -> QString {
        if (!document)
            return {};
        if (dynamic_cast<const TMBFolderDocument*>(document))
            return document->filePath();
        return projectPathForDocumentPath(document->filePath());
    };
    // The current document decides first, then the first visible window whose document has a
    // project. The folder last passed to openFolder is the last resort.
    if (const QString current = projectOf(currentDocument()); !current.isEmpty())
        return current;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (const QString found = projectOf(documentForWindow(window)); !found.isEmpty())
            return found;
    }
    return projectPath_;
}

void TMBWorkspaceController::openDocumentWithContentsOfFile(const QString& path, bool display,
                                                            TMBOpenCompletion completion)
{
    if (TMBDirectoryExists(path)) {
        // Has to be asked before openFolder, which adds the folder to the open documents and would
        // make the answer true for a new one.
        const bool alreadyOpen = folderDocumentAt(path, false) != nullptr;
        TMBDocumentError error;
        TMBFolderDocument* folder = openFolder(path, &error);
        if (completion)
            completion(folder, alreadyOpen, folder ? std::nullopt : std::optional<TMBDocumentError>(error));
        return;
    }
    // From here on the path is not a directory. A file outside the open folders takes the ordinary
    // way of the base class; one inside is handed to its folder's window.
    TMBFolderDocument* folder = folderDocumentAt(path, true);
    if (!folder) {
        TMBDocumentController::openDocumentWithContentsOfFile(path, display, std::move(completion));
        return;
    }
    // The completion may run after the folder or the controller has gone, so both are held as
    // guarded pointers and tested there.
    const QPointer<TMBFolderDocument> owner(folder);
    const QPointer<TMBWorkspaceController> self(this);
    // The base class is told not to display the file, because the folder's window shows it in the
    // completion below. Passing display on would have the base class present it as well.
    TMBDocumentController::openDocumentWithContentsOfFile(
        path, false,
        [self, owner, display, completion](TMBDocument* document, bool alreadyOpen,
                                           std::optional<TMBDocumentError> error) {
            auto* writing = dynamic_cast<TMBWritingDocument*>(document);
            if (owner && writing && self)
                self->projectLists_.noteRecent(writing->filePath(), owner->filePath());
            if (owner && writing) {
                // Without display, a document joins the folder only if it has neither a folder nor
                // a window yet, so one that is already open elsewhere stays where it is.
                if (display)
                    owner->showMember(writing);
                else if (!writing->folder() && writing->windowControllers().isEmpty())
                    owner->addMember(writing);
            }
            // The caller hears of the result even if the folder was closed in the meantime.
            if (completion)
                completion(document, alreadyOpen, error);
        });
}

TMBFolderDocument* TMBWorkspaceController::openFolder(const QString& path, TMBDocumentError* error)
{
    // Returns null and leaves the error untouched, so a caller that needs a message has to check
    // whether the description is empty.
    if (!TMBDirectoryExists(path))
        return nullptr;
    // Remembered as the fallback for activeProjectPath; removeDocument clears it when this folder
    // closes.
    projectPath_ = path;
    TMBFolderDocument* folder = folderDocumentAt(path, false);
    if (!folder) {
        std::unique_ptr<TMBDocument> made = makeDocumentWithContentsOfFile(path, TMBFolderDocumentType, error);
        folder = dynamic_cast<TMBFolderDocument*>(made.get());
        if (!folder)
            return nullptr;
        // Gives up ownership, as the document has to live on after this function. The cast above
        // has already succeeded, so made and folder are the same document.
        made.release();
        // The folder must be among the open documents before its README is opened below:
        // openDocumentWithContentsOfFile looks it up there to show the file in this window.
        addDocument(folder);
        indexForProject(path);
        folder->makeWindowControllers();
    }
    folder->showWindows();
    // A folder that already shows a member keeps it, so opening the same folder again does not
    // change the page.
    if (!folder->shownMember()) {
        // The folder's README is its natural first page; the first chapter comes with the project index.
        const QString readme = QDir(path).filePath(QStringLiteral("README.md"));
        if (QFileInfo::exists(readme))
            openCreatedFile(readme);
    }
    return folder;
}

void TMBWorkspaceController::openProject(const QString& path)
{
    TMBDocumentError error;
    // openFolder can fail without a description, for example for a path that is not a directory;
    // then no message is shown.
    if (!openFolder(path, &error) && !error.description.isEmpty())
        presentError(error);
}

void TMBWorkspaceController::openCreatedFile(const QString& path)
{
    const QPointer<TMBWorkspaceController> self(this);
    openDocumentWithContentsOfFile(path, true, [self](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
        if (self && error)
            self->presentError(*error);
    });
}

void TMBWorkspaceController::removeDocument(TMBDocument* document)
{
    const auto* folder = dynamic_cast<TMBFolderDocument*>(document);
    // The root is taken before the base class removes the document. After that call, folder is
    // used only as a flag and is not dereferenced.
    const QString root = folder ? TMBRootKey(folder->filePath()) : QString();
    if (folder && !projectPath_.isEmpty() && root == TMBRootKey(projectPath_))
        projectPath_.clear();
    TMBDocumentController::removeDocument(document);
    // The index goes with the last folder window of its project.
    if (folder && !folderDocumentAt(root, false))
        indexes_.erase(root);
}

TMBProjectIndex* TMBWorkspaceController::indexForProject(const QString& project)
{
    const QString root = TMBRootKey(project);
    if (root.isEmpty())
        return nullptr;
    // The lookup inserts an empty entry for a new root, which is filled right below. Using the
    // root key lets different spellings of one path share an index.
    std::unique_ptr<TMBProjectIndex>& index = indexes_[root];
    if (!index) {
        index = std::make_unique<TMBProjectIndex>(root);
        // The callback is set before the first scan, so that the chapters found by that scan are
        // reported as well.
        index->onChaptersChanged(this, [this, root] { projectChaptersChanged(root); });
        index->scan();
    }
    // The map keeps ownership. The pointer is good until removeDocument erases the entry with the
    // project's last folder document, so it should not be stored beyond that.
    return index.get();
}

QWidget* TMBWorkspaceController::makeFilesSidebar(const QString& project)
{
    return new TMBProjectFilesSidebar(project, *this);
}

void TMBWorkspaceController::windowCreated(TMBWritingWindow* window)
{
    TMBInstallMenu(window, *this);
    // A new window starts out with the stored access level.
    window->assistantPreferencesChanged(TMBMCPCurrentAccess());
}

void TMBWorkspaceController::previewImage(const QString& path)
{
    // One preview per image: a second request for the same path brings the open window forward.
    const QString key = TMBRootKey(path);
    if (QWidget* open = imagePreviews_.value(key)) {
        open->raise();
        open->activateWindow();
        return;
    }
    QImageReader reader(path);
    // An image that Qt cannot read goes to the desktop's own application for it.
    const QImage image = reader.read();
    if (image.isNull()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    QWidget* active = QApplication::activeWindow();
    // The preview is measured against the screen of the active window, or the primary screen when
    // there is none. The fixed size covers the case of no screen.
    QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    const QSize visible = screen ? screen->availableSize() : QSize(1440, 900);
    auto* window = new QLabel;
    // Closing the preview deletes the label, and its destroyed signal then clears the entry in
    // imagePreviews_. Without that deletion, a later request would raise a closed window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QFileInfo(path).fileName());
    window->setAlignment(Qt::AlignCenter);
    // The picture keeps its proportions within the box: 100 by 50 in a box of 240 by 160 is drawn
    // at 240 by 120 and centred.
    window->setPixmap(QPixmap::fromImage(image).scaled(TMBImagePreviewSize(image.size(), visible), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
    window->resize(TMBImagePreviewSize(image.size(), visible));
    imagePreviews_.insert(key, window);
    // The label has no parent and can outlive the controller, hence the guarded pointer.
    const QPointer<TMBWorkspaceController> self(this);
    connect(window, &QObject::destroyed, this, [self, key] {
        if (self)
            self->imagePreviews_.remove(key);
    });
    window->show();
    window->raise();
    window->activateWindow();
}

TMBLocalDocumentsController* TMBWorkspaceController::showLocalDocuments()
{
    if (!localDocuments_) {
        TMBHistoryStore* history = TMBSharedHistoryStore();
        // Made at the first request and kept. Without a history store, the controller is built
        // with a null document store.
        localDocuments_ =
            std::make_unique<TMBLocalDocumentsController>(history ? history->documentStore() : nullptr, this);
    }
    localDocuments_->showWindow();
    return localDocuments_.get();
}

TMBQuickOpenController* TMBWorkspaceController::showQuickOpen()
{
    if (!quickOpen_)
        quickOpen_ = std::make_unique<TMBQuickOpenController>(*this);
    // The project is worked out at each call, so the kept controller follows the window in use.
    quickOpen_->showForProject(activeProjectPath());
    return quickOpen_.get();
}

void TMBWorkspaceController::findInFolder()
{
    auto* key = dynamic_cast<TMBWritingWindow*>(QApplication::activeWindow());
    // The search goes to the sidebar of the active window if that is a project files sidebar. In
    // other cases the separate find window opens for the active project.
    if (auto* sidebar = key ? dynamic_cast<TMBProjectFilesSidebar*>(key->filesSidebar()) : nullptr) {
        // A hidden panel has to be expanded first, or the search would appear where it cannot be
        // seen.
        if (sidebar->isHidden())
            key->expandPanel(TMBPanelKind::files);
        sidebar->showSearch();
        return;
    }
    if (!findInFolder_)
        findInFolder_ = std::make_unique<TMBFindInFolderController>(*this);
    findInFolder_->showForProject(activeProjectPath());
}

bool TMBWorkspaceController::respondsToAction(const QString& action) const
{
    // The commands named here each have a branch in performAction, and a new one needs both.
    // newDocument has a branch there too, but the answer for it is left to the base class.
    return action == Command::openProject || action == Command::showSettings || action == Command::showCloudDocuments ||
           action == Command::showQuickOpen || action == Command::findInFolder ||
           action == Command::showLocalDocuments || action == Command::newProject || action == Command::openSampleProject ||
           TMBDocumentController::respondsToAction(action);
}

void TMBWorkspaceController::performAction(const TMBActionRequest& request)
{
    if (request.action == Command::showSettings) {
        showSettings();
        return;
    }
    if (request.action == Command::showLocalDocuments) {
        showLocalDocuments();
        return;
    }
    if (request.action == Command::showCloudDocuments) {
        showCloudDocuments();
        return;
    }
    if (request.action == Command::showQuickOpen) {
        showQuickOpen();
        return;
    }
    if (request.action == Command::findInFolder) {
        findInFolder();
        return;
    }
    // Taken before the base class sees it, so that the new document goes to the default directory.
    if (request.action == Command::newDocument) {
        newDocumentInDirectory(defaultNewDocumentDirectory());
        return;
    }
    if (request.action == Command::newProject) {
        newProject();
        return;
    }
    if (request.action == Command::openSampleProject) {
        openSampleProject();
        return;
    }
    // What is left after this test is openProject, which is why its code follows outside a branch.
    if (request.action != Command::openProject) {
        TMBDocumentController::performAction(request);
        return;
    }
    const QPointer<TMBWorkspaceController> self(this);
    // The answer arrives through a callback, so the controller is guarded. An empty list opens
    // nothing, and of several paths the first is used.
    panels().chooseOpenLocations(nullptr, TMBOpenKind::folder, [self](const QStringList& paths) {
        if (self && !paths.isEmpty())
            self->openProject(paths.front());
    });
}

} // namespace TMB
