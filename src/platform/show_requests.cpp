#include "platform/show_requests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// A client that has not sent its request by then is cut off.
constexpr std::chrono::milliseconds requestDeadline{2000};

QByteArray currentUserKey()
{
#ifdef Q_OS_WIN
    return (qEnvironmentVariable("USERDOMAIN") + u'\\' + qEnvironmentVariable("USERNAME")).toUtf8();
#else
    return QByteArray::number(qulonglong(::getuid()));
#endif
}

} // namespace

const QByteArray ShowRequestListener::message = QByteArrayLiteral("show\n");

QString showRequestServerName()
{
    const QString name = QStringLiteral("tarvo-")
                         + QString::fromLatin1(
                             QCryptographicHash::hash(currentUserKey(), QCryptographicHash::Sha256).toHex().left(16));
#ifndef Q_OS_WIN
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir(runtimeDir).exists())
        return QDir(runtimeDir).filePath(name);
#endif
    return name;
}

bool sendShowRequest(const QString &serverName, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::WriteOnly);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    socket.write(ShowRequestListener::message);
    const bool written = socket.waitForBytesWritten(int(timeout.count()));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(timeout.count()));
    return written;
}

ShowRequestListener::ShowRequestListener(const QString &serverName, QObject *parent)
    : QObject(parent), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by an instance that crashed would make
    // listening fail; only one instance gets this far.
    QLocalServer::removeServer(serverName);
    server_->listen(serverName);
    connect(server_, &QLocalServer::newConnection, this, &ShowRequestListener::accept);
}

ShowRequestListener::~ShowRequestListener() = default;

bool ShowRequestListener::isListening() const
{
    return server_->isListening();
}

void ShowRequestListener::accept()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(requestDeadline, socket, [socket] { socket->abort(); });
        read(socket);
    }
}

void ShowRequestListener::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < message.size())
        return;
    // Exactly one request per connection, and nothing beyond it.
    const QByteArray received = socket->read(message.size() + 1);
    socket->abort();
    if (received == message)
        Q_EMIT showRequested();
}
