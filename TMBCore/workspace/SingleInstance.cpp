// The single-instance socket. Paths travel as UTF-8 separated by NUL bytes, which no path contains;
// the listener reads at most a bounded amount and only from the same user.

#include "TMBCore/workspace/TMBSingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace TMB {

namespace {

// How long a launch waits for the running instance, and the most a launch may send.
constexpr int handOffTimeoutMs = 1000;
constexpr qint64 maximumMessageBytes = 1 << 20;

bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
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
    if (!socket.waitForConnected(handOffTimeoutMs))
        return false;
    socket.write(paths.join(QChar(0)).toUtf8());
    socket.flush();
    socket.waitForBytesWritten(handOffTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(handOffTimeoutMs);
    return true;
}

bool TMBSingleInstance::listen(std::function<void(const QStringList&)> received)
{
    // Nobody answered the hand-off, so a socket file left there is stale.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath()))
        return false;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this, received] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            if (!peerIsThisUser(*socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto message = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, message] {
                message->append(socket->readAll());
                if (message->size() > maximumMessageBytes)
                    socket->abort();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, message, received] {
                message->append(socket->readAll());
                socket->deleteLater();
                if (message->size() > maximumMessageBytes)
                    return;
                const QString text = QString::fromUtf8(*message);
                received(text.isEmpty() ? QStringList() : text.split(QChar(0)));
            });
        }
    });
    return true;
}

} // namespace TMB
