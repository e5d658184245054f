// The single-instance socket. A launch sends its paths as UTF-8, each followed by a NUL byte (no path
// holds one), and one more NUL to end the list; the running instance answers with one byte once it
// has taken them, and only then does the launch leave them to it. Without that answer (an instance
// that is quitting, or one that cannot read) the launch opens its files itself, so none is lost. The
// listener reads at most a bounded amount and only from the same user.

#include "TMBCore/workspace/TMBSingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace TMB {

namespace {

// How long a launch waits for the running instance to take the connection and to answer, and the
// most a launch may send.
constexpr int connectTimeoutMs = 1000;
constexpr int acknowledgementTimeoutMs = 5000;
constexpr qint64 maximumMessageBytes = 1 << 20;
constexpr char pathEnd = '\0';
constexpr char acknowledgement = '\x06';

bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

// The paths of a whole message, or none while its end has not arrived: an empty entry ends it.
std::optional<QStringList> completePaths(const QByteArray& message)
{
    if (message.isEmpty() || message.back() != pathEnd ||
        (message.size() > 1 && message[message.size() - 2] != pathEnd))
        return std::nullopt;
    const QString text = QString::fromUtf8(message.chopped(message.size() == 1 ? 1 : 2));
    return text.isEmpty() ? QStringList() : text.split(QChar(pathEnd));
}

} // namespace

QString TMBSingleInstance::socketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("Tambrel.instance"));
}

bool TMBSingleInstance::handOff(const QStringList& paths)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    QByteArray message;
    for (const QString& path : paths)
        message += path.toUtf8() + pathEnd;
    message += pathEnd;
    socket.write(message);
    socket.flush();
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(acknowledgementTimeoutMs))
            return false;
    }
    return socket.read(1) == QByteArray(1, acknowledgement);
}

bool TMBSingleInstance::listen(std::function<void(const QStringList&)> received)
{
    // Nobody answered the hand-off, so a socket file left there is stale.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath()))
        return false;
    // A quitting instance takes no more paths: a launch then finds nobody and opens its own.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &server_, [this] { server_.close(); });
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this, received] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(*socket)) {
                socket->abort();
                continue;
            }
            auto message = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, message, received] {
                message->append(socket->readAll());
                if (message->size() > maximumMessageBytes) {
                    socket->abort();
                    return;
                }
                const std::optional<QStringList> paths = completePaths(*message);
                if (!paths)
                    return;
                QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
                socket->write(QByteArray(1, acknowledgement));
                socket->flush();
                socket->disconnectFromServer();
                received(*paths);
            });
        }
    });
    return true;
}

} // namespace TMB
