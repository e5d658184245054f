// The application delegate.

#include "TMBCore/workspace/TMBLoftraAppDelegate.h"
#include "TMBCore/window/TMBCommands.h"

#include "TMBCore/workspace/TMBWelcomeText.h"
#include "TMBCore/workspace/TMBWindowRestoration.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>

namespace TMB {

TMBLoftraAppDelegate::TMBLoftraAppDelegate(TMBWorkspaceController& controller) : controller_(controller) {}

void TMBLoftraAppDelegate::applicationDidFinishLaunching(const QStringList& files)
{
    // The icon lies beside the program; without it the application simply has none.
    const QIcon icon(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TMBAppIcon.png")));
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        QApplication::setWindowIcon(icon);
    controller_.applyMCPPreferences();
    // A launch without files brings back the windows of the last quit.
    QSettings settings;
    if (files.isEmpty() && TMBRestoreWindows(controller_, TMBStoredRestorableWindows(settings)))
        return;
    openFiles(files);
}

void TMBLoftraAppDelegate::openFiles(const QStringList& files)
{
    if (files.isEmpty()) {
        applicationOpenUntitledFile();
        return;
    }
    for (const QString& file : files) {
        TMBWorkspaceController* controller = &controller_;
        controller_.openDocumentWithContentsOfFile(
            file, true, [controller](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
                if (error)
                    controller->presentError(*error);
            });
    }
}

bool TMBLoftraAppDelegate::applicationOpenUntitledFile()
{
    if (!controller_.documents().isEmpty())
        return true;
    if (controller_.openSampleProjectAtLaunch())
        return true;
    return openWelcomeText(TMBWelcomeDisplayName) != nullptr;
}

TMBDocument* TMBLoftraAppDelegate::openWelcomeText(const QString& displayName)
{
    TMBDocumentError error;
    std::unique_ptr<TMBDocument> document = controller_.makeUntitledDocumentOfType(controller_.defaultType(), &error);
    if (!document || !document->readFromData(TMBWelcomeMarkdown(), document->fileType(), &error)) {
        if (!error.description.isEmpty())
            controller_.presentError(error);
        return nullptr;
    }
    document->setDisplayName(displayName);
    TMBDocument* added = document.release();
    controller_.addDocument(added);
    added->makeWindowControllers();
    added->showWindows();
    return added;
}

bool TMBLoftraAppDelegate::respondsToAction(const QString& action) const
{
    return action == Command::showTambrelGuide || action == Command::terminate ||
           action == Command::about;
}

void TMBLoftraAppDelegate::performAction(const TMBActionRequest& request)
{
    if (request.action == Command::showTambrelGuide) {
        openWelcomeText(TMBGuideDisplayName);
    } else if (request.action == Command::terminate) {
        // The windows open now are the ones the next launch brings back (reviewing may close some).
        const QList<TMBRestorableWindow> windows = TMBRestorableWindows(controller_);
        controller_.reviewEditedDocuments([windows](bool mayQuit) {
            // Every edited document was reviewed: the program ends, with or without windows (a
            // quit request would ask the windows again and stop at the first that stays).
            if (!mayQuit)
                return;
            QSettings settings;
            TMBStoreRestorableWindows(settings, windows);
            QCoreApplication::exit(0);
        });
    } else if (request.action == Command::about) {
        QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Tambrel"),
                           QStringLiteral("Tambrel\n\nA Markdown writing application."));
    }
}

TMBResponder* TMBLoftraAppDelegate::nextResponder() const
{
    return &controller_;
}

} // namespace TMB
