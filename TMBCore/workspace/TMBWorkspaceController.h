#pragma once
// The application's one document controller. Beyond the framework's controller it knows folders:
// a directory opens as a folder document, a file inside an open folder is shown in the window of
// the deepest such folder instead of a window of its own, and the active project follows the
// current document. It also gives every window its menu bar and previews images.

#include "TMBCore/assistant/TMBMCPServer.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBProjectLinks.h"
#include "TMBCore/workspace/TMBProjectLists.h"
#include "TMBCore/workspace/TMBSidebarPrompts.h"

#include <QMap>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace TMB::Loftra {
class TMBProjectSettingsFile;
}

namespace TMB {

class TMBLocalDocumentsController;
class TMBCloudLibraryController;
class TMBProjectIndex;
class TMBQuickOpenController;
class TMBWorkspaceNavigator;
class TMBFindInFolderController;
class TMBSettingsModel;
class TMBWorkspaceAssistant;

// The sample-project sheet: made by the program (it owns the sheet's look) and shown by the
// workspace when it offers the sample project.
using TMBSampleProjectSheetFactory =
    std::function<QWidget*(const QString& directoryPath, const QString& locationLabel,
                           std::function<void(const QString&)> onConfirm, std::function<void()> onCancel)>;

// Whether a path names an existing directory.
bool TMBDirectoryExists(const QString& path);
// The key of a project: the cleaned absolute path of its folder, or empty.
QString TMBRootKey(const QString& path);

// The content size of an image preview window: shrunk to fit the visible screen with room to spare,
// never enlarged, and never smaller than 240 by 160.
QSize TMBImagePreviewSize(QSize image, QSize visibleScreen);

class TMBWorkspaceController final : public TMBDocumentController {
public:
    TMBWorkspaceController();
    ~TMBWorkspaceController() override;

    static TMBWorkspaceController* shared();
    static void setSampleProjectSheetFactory(TMBSampleProjectSheetFactory factory);
    static const TMBSampleProjectSheetFactory& sampleProjectSheetFactory();

    std::optional<QString> typeForContentsOfFile(const QString& path, TMBDocumentError* error) const override;
    std::unique_ptr<TMBDocument> makeDocumentOfType(const QString& type) const override;
    void openDocumentWithContentsOfFile(const QString& path, bool display, TMBOpenCompletion completion) override;
    void removeDocument(TMBDocument* document) override;
    void windowCreated(TMBWritingWindow* window) override;

    QString projectPath() const { return projectPath_; }
    // The open folder at exactly this path, or (inside) the deepest one strictly containing it.
    TMBFolderDocument* folderDocumentAt(const QString& path, bool inside) const;
    QString projectPathForDocumentPath(const QString& path) const;
    QString activeProjectPath() const;
    TMBFolderDocument* openFolder(const QString& path, TMBDocumentError* error);
    void openProject(const QString& path);
    void openCreatedFile(const QString& path);
    void previewImage(const QString& path);

    // Assistant access (WorkspaceSettings.cpp). The MCP server runs exactly while access is on and
    // its start succeeded.
    Loftra::TMBMCPServer* mcpServer() const;
    // Makes the server match the stored access level, then announces the preferences to every observer
    // (also when nothing changed); a failed start is presented after that.
    void applyMCPPreferences();
    void setMCPAccess(Loftra::TMBAssistantAccess access);
    // Turning access on starts at read and propose; turning it off also clears direct edits.
    void updateMCPEnabled(bool enabled);
    void updateMCPDirectEdits(bool directEdits);
    // Observers of "TMBMCPPreferencesDidChangeNotification".
    void onMCPPreferencesChange(std::function<void()> observer);
    // Observers of the server's announcements, dropped with their context: clients came, went or
    // initialized, or its proposals changed (no document), or a journal record about a document was
    // appended (that document's identity).
    using TMBAssistantObserver = std::function<void(const std::optional<std::string>& documentUUID)>;
    void onAssistantActivity(QObject* context, TMBAssistantObserver observer);
    // Where the server keeps its socket and journal; only before the first apply (tests).
    void setMCPServerSettings(Loftra::TMBMCPServerSettings settings);
    const Loftra::TMBMCPServerSettings& mcpServerSettings() const { return mcpSettings_; }
    void showSettings();
    // The Cloud Documents window, made on first use and kept.
    void showCloudDocuments();
    TMBCloudLibraryController* cloudLibrary() const { return cloudLibrary_.get(); }
    QWidget* settingsWindow() const { return settingsWindow_; }
    TMBSettingsModel* settingsModel() const { return settingsModel_.get(); }

    // Folder projects (ProjectFileOperations.cpp): one index per open project folder, made and scanned
    // on first request; the project lists; moving, renaming and trashing items of an open project.
    TMBProjectIndex* indexForProject(const QString& project);
    TMBProjectLists& projectLists() { return projectLists_; }
    TMBSidebarPrompts& sidebarPrompts() { return *sidebarPrompts_; }
    void setSidebarPrompts(std::unique_ptr<TMBSidebarPrompts> prompts) { sidebarPrompts_ = std::move(prompts); }
    // A new files sidebar for a folder window of the project.
    QWidget* makeFilesSidebar(const QString& project);
    // Completions run on the main thread: at once for a refused request, else when the work is done.
    using TMBProjectCompletion = std::function<void(std::optional<TMBDocumentError>)>;
    void moveProjectItem(const QString& source, const QString& destination, TMBProjectCompletion completion);
    void trashProjectItem(const QString& item, TMBProjectCompletion completion);
    // Open documents at or below `from` now edit their files below `to`.
    void followMovedItem(const QString& from, const QString& to);
    // Every folder window's sidebar lists its folder again.
    void refreshProjectViews();
    // A project's chapters may have changed: its index saw files, entries or the settings file's date
    // change, or the project settings file was written with new bytes (ProjectChapters.cpp). Observers
    // get the project's root key, until `context` goes.
    void onProjectChaptersChanged(QObject* context, std::function<void(const QString& root)> observer);
    void projectChaptersChanged(const QString& project);
    // The project's settings file; each write that changes it announces the project's chapters.
    Loftra::TMBProjectSettingsFile projectSettingsFile(const QString& project);

    // Links between project documents (WorkspaceLinks.cpp). `document` is the linking document's file
    // (empty for an untitled one).
    TMBProjectLinkTarget resolveLink(const QString& destination, const QString& document, bool wiki);
    std::optional<QString> pathForWikiLink(const QString& text, const QString& document);
    // Opens the wiki link's document, or offers to create it (never replacing a file).
    void openWikiLink(const QString& text, const QString& document);
    // The project documents whose wiki links lead to the document, in natural order.
    QStringList backlinksToDocument(const QString& document);

    // New documents and projects, and the sample project (ProjectCreation.cpp).
    QString defaultNewDocumentDirectory();
    // The folder the writer chose for new documents, while it exists; empty when automatic.
    static QString chosenDocumentDirectory();
    // The settings window's folder buttons: a folder chosen in an open panel becomes the default
    // folder; the automatic location forgets the choice. Both update the settings window.
    void chooseDefaultDirectory();
    void resetDefaultDirectory();
    // Documents/Tambrel in the writer's home (the XDG documents directory when set).
    static QString automaticDocumentDirectory();
    // Writes a new file (never replacing one) and gives it an identity of its own. A file written whose
    // identity could not be connected stays on disk and fails with the document store's code 9.
    bool createDocumentAt(const QString& path, const QByteArray& bytes, TMBDocumentError* error);
    // Presents a failed creation of the file at `path`: a file kept without history offers "Retry
    // History" and "Keep Saved File"; any other failure is a plain alert.
    void presentCreationError(const QString& path, const TMBDocumentError& error);
    // A new folder holding "README.md" titled with the folder's name.
    bool createProjectAt(const QString& path, TMBDocumentError* error);
    // New (a Markdown file, through a save panel in the folder) and New Project.
    void newDocumentInDirectory(const QString& folder);
    void newProject();
    // The folder a new-item panel starts in: made when missing, else its parent.
    static QString savePanelDirectory(const QString& folder);
    // The sample project shipped beside the program; empty when this copy has none.
    QString sampleProjectSource() const;
    void setSampleProjectSource(const QString& path) { sampleSource_ = path; }
    // Copies the sample unless a folder is there already, then opens the folder as a project.
    void copySampleProject(const QString& source, const QString& destination);
    void openSampleProject();
    // The first launch copies the sample into the default folder and remembers it; later launches
    // open that folder while it exists outside the Trash. False when there is nothing to open.
    bool openSampleProjectAtLaunch();

    // The Local Documents window, made on first use over the shared history store.
    TMBLocalDocumentsController* showLocalDocuments();
    // The Open Quickly panel for the active project, made on first use and kept.
    TMBQuickOpenController* showQuickOpen();
    // Searches text in the folder: in the files sidebar of the key window when it has one, else in the
    // Find in Folder window for the active project (made on first use and kept).
    void findInFolder();
    TMBFindInFolderController* findInFolderWindow() const { return findInFolder_.get(); }

    bool respondsToAction(const QString& action) const override;
    void performAction(const TMBActionRequest& request) override;

private:
    // A new file whose history could not be connected: the bytes written and the file's identity on its
    // volume (device, inode) right after writing; kept until the writer answers the alert.
    struct CreationRecovery {
        QByteArray bytes;
        std::optional<std::pair<quint64, quint64>> identity;
    };
    // Connects the history of a file kept by `createDocumentAt` when it is still the file written.
    void retryCreatedHistory(const QString& path, const CreationRecovery& recovery);

    void mcpPreferencesDidChange();
    // The settings window's description of the default folder: its path, or the automatic location.
    void showDefaultDirectoryInSettings();

    std::unique_ptr<TMBWorkspaceNavigator> navigator_;
    QString projectPath_;
    std::map<QString, std::unique_ptr<TMBProjectIndex>> indexes_;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const QString&)>>> chapterObservers_;
    TMBProjectLists projectLists_;
    std::unique_ptr<TMBSidebarPrompts> sidebarPrompts_ = std::make_unique<TMBStandardSidebarPrompts>();
    QString sampleSource_;
    std::map<QString, CreationRecovery> creationRecoveries_;
    QMap<QString, QPointer<QWidget>> imagePreviews_;
    Loftra::TMBMCPServerSettings mcpSettings_;
    std::unique_ptr<TMBWorkspaceAssistant> assistant_;
    std::vector<std::function<void()>> mcpObservers_;
    std::vector<std::pair<QPointer<QObject>, TMBAssistantObserver>> assistantObservers_;
    std::unique_ptr<TMBSettingsModel> settingsModel_;
    QPointer<QWidget> settingsWindow_;
    std::unique_ptr<TMBLocalDocumentsController> localDocuments_;
    std::unique_ptr<TMBCloudLibraryController> cloudLibrary_;
    std::unique_ptr<TMBQuickOpenController> quickOpen_;
    std::unique_ptr<TMBFindInFolderController> findInFolder_;
};

} // namespace TMB
