// Where new documents and projects are made, and how: the default folder (the current project, a
// folder the writer chose, else Documents/Tambrel), a new Markdown file that never replaces a file,
// a new project folder with its README.md, and the sample project copied once into the default
// folder at the first launch or on request.

#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "TMBCore/history/TMBHistoryError.h"
#include "TMBCore/history/TMBNewMarkdownFile.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBHistoryStore.h"
#include "TMBCore/workspace/TMBProjectFiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace TMB {

namespace {

// Decides where new files and projects go, creates them, and connects a new file to its history.
// The panel callbacks for a new document or project go through createDocumentAt, which can leave a
// good file on disk and still return false; it then records what it wrote in creationRecoveries_,
// and presentCreationError uses that record to offer a retry. The sample project takes a separate
// path: copyFolder copies it and openProject shows it. The settings keys here remember the chosen
// default folder and the sample copied at launch. Callbacks hold the controller through a
// QPointer, since it may be gone by the time a panel or sheet closes.
const QString defaultDirectoryKey = QStringLiteral("TMBDefaultDocumentDirectory");
const QString sampleProjectKey = QStringLiteral("TMBSampleProjectBookmark");
const QString automaticFolderName = QStringLiteral("Tambrel");
const QString readmeName = QStringLiteral("README.md");
// The document store's code for a new file kept without its history.
constexpr int historyUnconnectedCode = 9;

TMBDocumentError cocoaError(int code, const QString& text)
{
    return {.domain = TMBFileErrorDomain, .code = code, .description = text};
}

// Copies a folder with everything in it; never replaces an item, never follows a symbolic link.
bool copyFolder(const QString& source, const QString& destination, TMBDocumentError* error)
{
    // Names only the last part of the path in the message, and accepts a null error, which
    // openSampleProjectAtLaunch passes.
    const auto failed = [&](const QString& path) {
        if (error)
            *error = cocoaError(TMBFileWriteUnknownError,
                                QStringLiteral("“%1” could not be copied.").arg(QFileInfo(path).fileName()));
        return false;
    };
    // mkdir makes a single level, so the parent has to exist; both ways into this function call
    // mkpath on it first.
    if (QFileInfo::exists(destination) || !QDir().mkdir(destination))
        return failed(destination);
    // Hidden brings in dot files as well. Without FollowSymlinks the walk does not descend into
    // linked folders. The loop relies on meeting a folder before its contents, because each mkdir
    // needs its parent in place.
    QDirIterator walk(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo item(walk.next());
        // Rebases the item: /s/part/a.md copied from /s to /d becomes /d/part/a.md.
        const QString target = QDir(destination).filePath(QDir(source).relativeFilePath(item.filePath()));
        // This has to come before the isDir() test, which follows links and would turn a link to a
        // folder into an empty folder.
        if (item.isSymLink())
            continue;
        if (item.isDir() ? !QDir().mkdir(target) : !QFile::copy(item.filePath(), target))
            return failed(item.filePath());
    }
    return true;
}

// Whether a folder lies in a Trash: the freedesktop Trash's "files" folder, or a volume's ".Trash".
bool isInTrash(const QString& path)
{
    const QString trash = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                          QStringLiteral("/Trash/"));
    // The first test has no closing slash, so it also matches volume folders such as /.Trash-1000.
    // The second adds one, so that a sibling called Trashcan does not count as the Trash.
    return path.contains(QStringLiteral("/.Trash")) || QDir::cleanPath(path).startsWith(trash + u'/');
}

// A file's identity on its volume, (device, inode); nothing when it cannot be read.
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(status.st_dev, status.st_ino);
}

} // namespace

// The first rule that fits wins: the open folder itself, the folder of the current file if it lies
// in a project, the open project when there is no current document or it has no path yet, the
// chosen folder, then the automatic one. For /p/part/a.md in project /p the answer is /p/part, not
// /p. A current file saved outside any project skips the open project. The result may be a folder
// that does not exist yet.
QString TMBWorkspaceController::defaultNewDocumentDirectory()
{
    TMBDocument* current = currentDocument();
    if (dynamic_cast<TMBFolderDocument*>(current))
        return current->filePath();
    if (current && !projectPathForDocumentPath(current->filePath()).isEmpty())
        return QFileInfo(current->filePath()).path();
    if (!projectPath_.isEmpty() && (!current || current->filePath().isEmpty()))
        return projectPath_;
    // A chosen folder that no longer exists is skipped, and stays chosen.
    if (const QString chosen = chosenDocumentDirectory(); !chosen.isEmpty())
        return chosen;
    return automaticDocumentDirectory();
}

QString TMBWorkspaceController::chosenDocumentDirectory()
{
    const QString chosen = QSettings().value(defaultDirectoryKey).toString();
    return TMBDirectoryExists(chosen) ? chosen : QString();
}

void TMBWorkspaceController::chooseDefaultDirectory()
{
    const QPointer<TMBWorkspaceController> self(this);
    panels().chooseOpenLocations(settingsWindow(), TMBOpenKind::folder, [self](const QStringList& chosen) {
        if (!self || chosen.isEmpty())
            return;
        // An empty list returns before this line, so it leaves the earlier choice in place.
        QSettings().setValue(defaultDirectoryKey, QDir::cleanPath(chosen.front()));
        self->showDefaultDirectoryInSettings();
    });
}

void TMBWorkspaceController::resetDefaultDirectory()
{
    QSettings().remove(defaultDirectoryKey);
    showDefaultDirectoryInSettings();
}

// Only composes the path, for example Documents/Tambrel, and creates nothing. It is empty when the
// system reports no documents folder.
QString TMBWorkspaceController::automaticDocumentDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QString() : QDir(documents).filePath(automaticFolderName);
}

// Returns true when the file is written and its history connected, or when this process keeps no
// history. False has two meanings: the write failed, or the file exists but has no history. The
// code historyUnconnectedCode marks the second, and only then is a recovery record stored. Callers
// should pass a failure to presentCreationError, which tells the two apart.
bool TMBWorkspaceController::createDocumentAt(const QString& path, const QByteArray& bytes, TMBDocumentError* error)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    try {
        Loftra::TMBWriteNewMarkdownFile(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                        QFile::encodeName(file).toStdString());
    } catch (const std::exception& failure) {
        if (error)
            *error = cocoaError(TMBFileWriteUnknownError, QString::fromUtf8(failure.what()));
        return false;
    }
    // Taken straight after the write, so that a retry can later tell this file from another one
    // put at the same path.
    const std::optional<std::pair<quint64, quint64>> identity = fileIdentity(file);
    TMBHistoryStore* store = TMBSharedHistoryStore();
    // Without a store, and without one that failed to open, this process keeps no history at all.
    if (!store && TMBHistoryUnavailableReason().isEmpty())
        return true;
    std::optional<TMBDocumentError> historyError;
    if (store && store->assignNewDocumentUUID(file, historyError))
        return true;
    creationRecoveries_[file] = {.bytes = bytes, .identity = identity};
    if (error)
        *error = {.domain = TMBDocumentStoreErrorDomain,
                  .code = historyUnconnectedCode,
                  .description = QStringLiteral("The Markdown file was created at “%1”, but its history could not be "
                                                "connected. The saved file has been preserved.")
                                     .arg(file)};
    return false;
}

void TMBWorkspaceController::presentCreationError(const QString& path, const TMBDocumentError& error)
{
    // The key has to be built the same way as in createDocumentAt, from the absolute path, or the
    // record is not found.
    const auto entry = creationRecoveries_.find(QFileInfo(path).absoluteFilePath());
    if (entry == creationRecoveries_.end() || error.code != historyUnconnectedCode)
        return presentError(error);
    // Path and record are copied out because erase invalidates the entry. Erasing before the
    // prompt means the retry is offered once for each recorded failure; the callback works on its
    // own copies.
    const QString file = entry->first;
    const CreationRecovery recovery = entry->second;
    creationRecoveries_.erase(entry);
    const QPointer<TMBWorkspaceController> self(this);
    panels().presentRecoverableError(
        QApplication::activeWindow(), error,
        QStringLiteral("Retry its independent history connection, or keep the saved file and open it later."),
        {QStringLiteral("Retry History"), QStringLiteral("Keep Saved File")}, [self, file, recovery](int option) {
            // Keep Saved File leaves the file where it is, unopened and without history.
            if (self && option == 0)
                self->retryCreatedHistory(file, recovery);
        });
}

void TMBWorkspaceController::retryCreatedHistory(const QString& path, const CreationRecovery& recovery)
{
    // The identity goes to the file only while it is the very file written, with the very bytes.
    QFile file(path);
    // Cheap checks come first: the file is opened only if its identity matches, and read only if
    // its size does. recovery.identity is tested separately because two empty optionals compare
    // equal, which would otherwise pass a file that could not be identified either time.
    const bool unchanged = recovery.identity && fileIdentity(path) == recovery.identity &&
                           file.open(QIODevice::ReadOnly) && file.size() == recovery.bytes.size() &&
                           file.readAll() == recovery.bytes;
    std::optional<TMBDocumentError> failure;
    bool connected = false;
    if (!unchanged)
        failure = TMBDocumentError{.domain = TMBDocumentStoreErrorDomain,
                                   .code = 2,
                                   .description = QStringLiteral("The saved file changed or is unavailable. Its "
                                                                 "history was not reassigned. Open the current file "
                                                                 "separately.")};
    else if (TMBHistoryStore* store = TMBSharedHistoryStore())
        connected = store->assignNewDocumentUUID(path, failure).has_value();
    if (connected)
        return openCreatedFile(path);
    // Shows the specific failure if there is one, and the general text if no store was available
    // or it gave no reason.
    presentError(failure.value_or(TMBDocumentError{
        .domain = TMBDocumentStoreErrorDomain,
        .code = historyUnconnectedCode,
        .description = QStringLiteral("The saved file is intact, but its history is still unavailable. You can open "
                                      "it later.")}));
}

// The folder's parent must exist, since mkdir creates one level. A false result can still leave a
// project behind: if only the history of README.md fails, both the folder and the file stay.
bool TMBWorkspaceController::createProjectAt(const QString& path, TMBDocumentError* error)
{
    if (QFileInfo::exists(path)) {
        if (error)
            *error = cocoaError(TMBFileChangedOnDiskError,
                                QStringLiteral("A folder or file already exists at this location. Choose another project name."));
        return false;
    }
    if (!QDir().mkdir(path)) {
        if (error)
            *error = cocoaError(TMBFileWriteUnknownError,
                                QStringLiteral("The folder “%1” could not be created.").arg(QFileInfo(path).fileName()));
        return false;
    }
    // A folder named Novel gets a README.md that starts with “# Novel” and an empty line.
    const QByteArray readme = QStringLiteral("# %1\n\n").arg(QFileInfo(path).fileName()).toUtf8();
    return createDocumentAt(QDir(path).filePath(readmeName), readme, error);
}

void TMBWorkspaceController::newDocumentInDirectory(const QString& folder)
{
    const QPointer<TMBWorkspaceController> self(this);
    panels().chooseNewItemLocation(
        nullptr,
        {.title = QStringLiteral("New Markdown Document"),
         .prompt = QStringLiteral("Create"),
         .message = QStringLiteral("Choose the name and location of your Markdown file. It will be edited in place."),
         .directory = savePanelDirectory(folder),
         .name = QStringLiteral("Untitled.md")},
        [self](std::optional<QString> chosen) {
            if (!self || !chosen)
                return;
            TMBDocumentError error;
            if (self->createDocumentAt(*chosen, QByteArray(), &error))
                self->openCreatedFile(*chosen);
            else
                self->presentCreationError(*chosen, error);
        });
}

void TMBWorkspaceController::newProject()
{
    const QPointer<TMBWorkspaceController> self(this);
    panels().chooseNewItemLocation(
        nullptr,
        {.title = QStringLiteral("New Project Folder"),
         .prompt = QStringLiteral("Create Project"),
         .message = QStringLiteral("Create a folder containing README.md. Existing folders are never replaced."),
         .directory = savePanelDirectory(defaultNewDocumentDirectory()),
         .name = QStringLiteral("New Project"),
         .markdownFile = false},
        [self](std::optional<QString> chosen) {
            if (!self || !chosen)
                return;
            TMBDocumentError error;
            if (self->createProjectAt(*chosen, &error)) {
                self->openProject(*chosen);
                return;
            }
            // An existing folder is opened as it is, never replaced.
            if (TMBDirectoryExists(*chosen))
                self->openProject(*chosen);
            // The error is shown even if the folder was just opened, so the writer learns that it
            // already existed or that its history is missing. The path is that of README.md
            // because createDocumentAt files its recovery record under it.
            self->presentCreationError(QDir(*chosen).filePath(readmeName), error);
        });
}

QString TMBWorkspaceController::savePanelDirectory(const QString& folder)
{
    // Creates the folder before the panel opens, so it remains even if the writer cancels. If it
    // cannot be made, the panel starts in its parent.
    QDir().mkpath(folder);
    return TMBDirectoryExists(folder) ? folder : QFileInfo(folder).path();
}

QString TMBWorkspaceController::sampleProjectSource() const
{
    // A source set in sampleSource_ wins and is returned unchecked; both callers test that the
    // folder exists.
    if (!sampleSource_.isEmpty())
        return sampleSource_;
    const QDir program(QCoreApplication::applicationDirPath());
    // Looks beside the program first, then in the installed layout: for a program in /usr/bin that
    // is /usr/share/tambrel/Samples.
    for (const QString& candidate : {program.filePath(QStringLiteral("Samples")),
                                     program.filePath(QStringLiteral("../share/tambrel/Samples"))})
        if (TMBDirectoryExists(candidate))
            return QDir::cleanPath(candidate);
    return {};
}

// A destination that already exists is opened as it stands, with nothing copied into it.
void TMBWorkspaceController::copySampleProject(const QString& source, const QString& destination)
{
    TMBDocumentError error;
    if (!TMBDirectoryExists(destination) && !copyFolder(source, destination, &error)) {
        presentError(error);
        return;
    }
    openProject(destination);
}

void TMBWorkspaceController::openSampleProject()
{
    const QString source = sampleProjectSource();
    if (!TMBDirectoryExists(source) || !sampleProjectSheetFactory()) {
        presentError(cocoaError(4, QStringLiteral("The sample project is missing from this copy of Tambrel.")));
        return;
    }
    const QString folder = defaultNewDocumentDirectory();
    const QString home = QDir::homePath();
    // Shortens the home folder for display: with home /home/me, /home/me/Documents/Tambrel reads
    // ~/Documents/Tambrel. The added slash keeps /home/me2 from matching.
    const QString label = !home.isEmpty() && folder.startsWith(home + u'/') ? u'~' + folder.mid(home.size()) : folder;
    // The sheet sits on the front writing window, else on any shown writing window, else on its own.
    QWidget* host = dynamic_cast<TMBWritingWindow*>(QApplication::activeWindow());
    // The !host test lets the first visible window win and keeps the active one if it was found
    // above.
    for (TMBDocument* document : documents())
        for (TMBWritingWindow* window : document->windowControllers())
            if (!host && window->isVisible())
                host = window;
    auto* sheet = new QDialog(host, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    sheet->setWindowTitle(QStringLiteral("Open Sample Project"));
    sheet->setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Shared between the form's callback, which writes the name, and the finished handler, which
    // reads it. The name is stored before accept(), because accept() emits finished. After a
    // reject it stays empty and nothing is copied.
    auto chosen = std::make_shared<std::optional<QString>>();
    QWidget* form = sampleProjectSheetFactory()(
        folder, label,
        [sheet = QPointer<QDialog>(sheet), chosen](const QString& name) {
            *chosen = name;
            if (sheet)
                sheet->accept();
        },
        [sheet = QPointer<QDialog>(sheet)] {
            if (sheet)
                sheet->reject();
        });
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    if (form)
        layout->addWidget(form);
    const QPointer<TMBWorkspaceController> self(this);
    QObject::connect(sheet, &QDialog::finished, this, [self, chosen, source, folder] {
        if (!self || !*chosen)
            return;
        // The folder is created only once a name was accepted, so cancelling the sheet makes
        // nothing. Source and folder were fixed when the sheet opened.
        if (!QDir().mkpath(folder)) {
            self->presentError(cocoaError(TMBFileWriteUnknownError,
                                          QStringLiteral("The folder “%1” could not be created.").arg(folder)));
            return;
        }
        self->copySampleProject(source, QDir(folder).filePath(**chosen));
    });
    sheet->open();
}

// Returns true only if it asked for a project to be opened. With a remembered copy it opens that
// or does nothing; otherwise it makes the first copy. Failures return false without a message,
// since the writer did not ask for anything.
bool TMBWorkspaceController::openSampleProjectAtLaunch()
{
    QSettings settings;
    const QString remembered = settings.value(sampleProjectKey).toString();
    if (!remembered.isEmpty()) {
        // Once copied, never again: a sample the writer deleted or trashed stays gone.
        if (!TMBDirectoryExists(remembered) || isInTrash(remembered))
            return false;
        openProject(remembered);
        return true;
    }
    const QString source = sampleProjectSource();
    const QString folder = defaultNewDocumentDirectory();
    // mkpath comes last, so no folder is created when there is no sample to put in it.
    if (!TMBDirectoryExists(source) || folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    const QString destination = QDir(folder).filePath(QStringLiteral("Tambrel Sample"));
    if (!TMBDirectoryExists(destination) && !copyFolder(source, destination, nullptr))
        return false;
    // Written only once the folder is in place, because a stored path stops any later launch from
    // copying again.
    settings.setValue(sampleProjectKey, QDir::cleanPath(destination));
    openProject(destination);
    return true;
}

} // namespace TMB
