// "Open in" on the Linux desktop: the file manager through the freedesktop FileManager1 D-Bus
// interface (a folder shown as itself, a file selected in its folder), falling back to opening the
// folder; a terminal through Debian's x-terminal-emulator alternative started in the folder; the
// default application through the desktop's URL handler.

#include "TMBCore/workspace/TMBOpenIn.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TMB {

namespace {

// Works out where a path can be opened, names those places and opens the path there.
// TMBOpenInDestinations offers the terminal only if this program is found, and TMBOpenPathIn
// starts the same program. TMBOpenPathIn reaches the desktop only through the three functions held
// by the shared launcher, so replacing one of them changes what it does. Failures come back as
// false and end in a beep.
const QString terminalProgram = QStringLiteral("x-terminal-emulator");

bool callFileManager(const QString& method, const QStringList& uris)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    // Blocks the calling thread for up to 3000 ms. A missing service, an error or a timeout yields
    // something other than a reply message, and the false result sends TMBOpenPathIn to its
    // fallback.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& directory)
{
    const QString found = QStandardPaths::findExecutable(program);
    return !found.isEmpty() && QProcess::startDetached(found, arguments, directory);
}

// A file the desktop would run rather than show.
bool isProgram(const QFileInfo& file)
{
    // The suffix counts even without execute permission. isFile() is needed because folders
    // normally carry the execute bit too; a Markdown file with that bit set is treated as a
    // program.
    return file.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 ||
           (file.isFile() && file.isExecutable());
}

} // namespace

std::vector<TMBOpenInDestination> TMBOpenInDestinations(bool isDirectory)
{
    std::vector<TMBOpenInDestination> destinations{TMBOpenInDestination::fileManager};
    if (!QStandardPaths::findExecutable(terminalProgram).isEmpty())
        destinations.push_back(TMBOpenInDestination::terminal);
    if (!isDirectory)
        destinations.push_back(TMBOpenInDestination::defaultApp);
    return destinations;
}

QString TMBOpenInTitle(TMBOpenInDestination destination)
{
    switch (destination) {
    case TMBOpenInDestination::fileManager:
        return QStringLiteral("File Manager");
    case TMBOpenInDestination::terminal:
        return QStringLiteral("Terminal");
    case TMBOpenInDestination::defaultApp:
        return QStringLiteral("Default App");
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new destination has no title.
    return {};
}

TMBDesktopLauncher& TMBSharedDesktopLauncher()
{
    static TMBDesktopLauncher launcher{.fileManager = callFileManager,
                                       .start = startDetached,
                                       .open = [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
    return launcher;
}

bool TMBOpenPathIn(const QString& path, TMBOpenInDestination destination)
{
    const QFileInfo item(path);
    // For /docs/a.md this is /docs; for the folder /docs it is /docs itself.
    const QString folder = item.isDir() ? item.absoluteFilePath() : item.absolutePath();
    TMBDesktopLauncher& launcher = TMBSharedDesktopLauncher();
    bool opened = false;
    switch (destination) {
    case TMBOpenInDestination::fileManager:
        opened = launcher.fileManager(item.isDir() ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"),
                                      {QUrl::fromLocalFile(item.absoluteFilePath()).toString()}) ||
                 launcher.open(QUrl::fromLocalFile(folder));
        break;
    case TMBOpenInDestination::terminal:
        opened = launcher.start(terminalProgram, {}, folder);
        break;
    case TMBOpenInDestination::defaultApp:
        // Evaluated left to right, so the URL handler is never asked to open a missing path, a
        // folder or a program; those count as not opened.
        opened = item.exists() && !item.isDir() && !isProgram(item) && launcher.open(QUrl::fromLocalFile(item.absoluteFilePath()));
        break;
    }
    if (!opened)
        QApplication::beep();
    return opened;
}

} // namespace TMB
