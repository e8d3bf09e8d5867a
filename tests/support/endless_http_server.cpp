#include "support/endless_http_server.h"

#include <QTcpSocket>

#include <stdexcept>

namespace {
constexpr qsizetype blockSize = 64 * 1024;
// Kept in the socket's buffer: enough for a fast client, little for a slow one.
constexpr qint64 queued = 4 * blockSize;
} // namespace

EndlessHttpServer::EndlessHttpServer(Framing framing) : framing_(framing)
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the endless server cannot listen");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            ++open_;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --open_;
                socket->deleteLater();
            });
        }
    });
}

QString EndlessHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void EndlessHttpServer::answer(QTcpSocket *socket)
{
    if (socket->property("answering").toBool()) {
        socket->readAll();
        return;
    }
    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
        return;
    socket->readAll();
    socket->setProperty("answering", true);
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    switch (framing_) {
    case Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Framing::untilClose:
        head += "Connection: close\r\n";
        break;
    case Framing::hugeLength:
        head += "Content-Length: 1099511627776\r\n";
        break;
    }
    socket->write(head + "\r\n");
    feed(socket);
}

void EndlessHttpServer::feed(QTcpSocket *socket)
{
    if (!socket->property("answering").toBool() || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Share links, so that a client keeping it all would find nodes in it.
    static const QByteArray block = [] {
        QByteArray lines;
        while (lines.size() < blockSize)
            lines += "trojan://pw@127.0.0.1:1#endless\n";
        return lines.left(blockSize);
    }();
    const QByteArray framed = framing_ == Framing::chunked
        ? QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n"
        : block;
    while (socket->bytesToWrite() < queued) {
        socket->write(framed);
        bytesSent_ += framed.size();
    }
}
