// The framework's entry: relay or application, and the application's start-up in its fixed order.

#include "TMBCore/workspace/TMBApplicationMain.h"

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBLoftraAppDelegate.h"
#include "TMBCore/workspace/TMBSingleInstance.h"
#include "TMBCore/workspace/TMBUserDefaults.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TMB {

namespace {

// The observer sits in a function-local static, made on first use, so it can be set before
// start-up whatever the order of static initialisation. The reference lets the setter and the
// launch timer share one object.
std::function<void(TMBWorkspaceController&)>& launchObserver()
{
    static std::function<void(TMBWorkspaceController&)> observer;
    return observer;
}

const QString setAsideSentence =
    QStringLiteral("The history database was damaged. It was set aside unchanged as \u201c%1\u201d in the history "
                   "folder, and a new one was started.");

// A variable set to an empty string counts as unset. QT_QPA_PLATFORM counts too, because Qt can
// run on a platform such as "offscreen" with no display server.
bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The files named on the command line, as absolute paths. Options (words beginning with "-", such
// as "--mcp" among other arguments) are not files; "./-name" opens a file so named.
QStringList launchFiles(const QStringList& arguments)
{
    QStringList files;
    // Index 0 is the program's own name, so files start at 1.
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        if (!arguments[index].startsWith(QLatin1Char('-')))
            files.append(QFileInfo(arguments[index]).absoluteFilePath());
    }
    return files;
}

} // namespace

TMBLaunchMode TMBChooseLaunchMode(int argc, const char* const* argv)
{
    // The relay needs "--mcp" as the sole argument. With "--mcp notes.txt" argc is 3, so the
    // application starts, skips the option and opens notes.txt.
    return argc == 2 && std::strcmp(argv[1], "--mcp") == 0 ? TMBLaunchMode::relay : TMBLaunchMode::application;
}

void TMBSetLaunchObserver(std::function<void(TMBWorkspaceController&)> observer)
{
    launchObserver() = std::move(observer);
}

int TMBLoftraApplicationMain(int argc, char** argv)
{
    if (TMBChooseLaunchMode(argc, argv) == TMBLaunchMode::relay)
        return TMBMCPRunStdioBridge();
    // QApplication ends the process itself when it finds no usable platform, so the check comes
    // first to give a plain sentence and exit status 1.
    if (!hasDisplay()) {
        std::fputs("Tambrel needs a graphical display, and none is set (DISPLAY or WAYLAND_DISPLAY).\n", stderr);
        return 1;
    }
    TMBRegisterDefaults({{QStringLiteral("NSShowAppCentricOpenPanelInsteadOfUntitledFile"), false}});
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tambrel"));
    QApplication::setApplicationName(QStringLiteral("Tambrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Read from QApplication, which has already removed the options Qt handles itself. The value
    // in "-platform offscreen" is therefore not taken for a file.
    const QStringList files = launchFiles(QApplication::arguments());
    // Comes before the history store is opened, so a process that hands its files over exits
    // without touching the database.
    if (TMBSingleInstance::handOff(files))
        return 0;

    // Documents keep their history in the user's store; without one they work and say so.
    std::unique_ptr<TMBHistoryStore> history;
    std::string failure;
    std::optional<TMBDocumentError> setAside;
    if (std::shared_ptr<Loftra::TMBDocumentStore> store = Loftra::TMBDocumentStore::sharedStore(&failure)) {
        if (store->setAsideDatabase())
            setAside = TMBDocumentError{.domain = TMBDocumentStoreErrorDomain,
                                        .code = 3,
                                        .description = setAsideSentence.arg(
                                            QFile::decodeName(store->setAsideDatabase()->filename().string().c_str()))};
        try {
            history = std::make_unique<TMBDocumentStoreHistory>(std::move(store));
        } catch (const std::exception& error) {
            failure = error.what(); // its queue of versions could not be made
        }
    }
    TMBSetHistoryUnavailableReason(QString::fromStdString(failure));
    // The shared pointer does not own the store; history does, and it is null when no store could
    // be made.
    TMBSetSharedHistoryStore(history.get());
    TMBWorkspaceController controller;
    TMBLoftraAppDelegate delegate(controller);
    TMBActionDispatcher::shared().setApplicationResponder(&delegate);
    TMBSingleInstance instance;
    instance.listen([&delegate](const QStringList& received) { delegate.openFiles(received); });
    // Runs once the event loop has started. The captures by reference hold because exec() keeps
    // this frame alive. A damaged database is reported before files open, and the observer sees
    // the controller only after launching has finished.
    QTimer::singleShot(0, &controller, [&] {
        if (setAside)
            controller.presentError(*setAside);
        delegate.applicationDidFinishLaunching(files);
        if (launchObserver())
            launchObserver()(controller);
    });
    const int status = QApplication::exec();
    // Both shared pointers are cleared while delegate and history still exist; the locals are
    // destroyed on return and would leave them dangling.
    TMBActionDispatcher::shared().setApplicationResponder(nullptr);
    TMBSetSharedHistoryStore(nullptr);
    return status;
}

} // namespace TMB
