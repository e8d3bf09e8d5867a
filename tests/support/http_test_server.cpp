#include "support/http_test_server.h"

#include <QTcpSocket>

#include <stdexcept>

QByteArray HttpTestServer::Request::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler))
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test server cannot listen");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString HttpTestServer::url(const QString &pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery);
}

HttpTestServer::Reply HttpTestServer::json(int status, const QByteArray &body)
{
    return Reply{status, {{"Content-Type", "application/json; charset=UTF-8"}}, body, std::nullopt};
}

HttpTestServer::Reply HttpTestServer::rawThenClose(const QByteArray &bytes)
{
    Reply reply;
    reply.raw = bytes;
    return reply;
}

void HttpTestServer::serve(QTcpSocket *socket)
{
    // Requests are small: wait until the head and the whole body are here.
    const QByteArray buffered = socket->peek(socket->bytesAvailable());
    const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffered.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        if (line.left(colon).compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    if (buffered.size() < headEnd + 4 + contentLength)
        return;
    request.body = buffered.mid(headEnd + 4, contentLength);
    socket->read(headEnd + 4 + contentLength);
    requests_.append(request);

    const std::optional<Reply> reply = handler_ ? handler_(request) : Reply{404, {}, "no handler", std::nullopt};
    if (!reply)
        return; // never answered
    if (reply->raw) {
        socket->write(*reply->raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply->status) + " Status\r\n";
    for (const auto &[name, value] : reply->headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply->body;
    if (reply->stallAfter) {
        socket->write(out.left(out.size() - reply->body.size() + *reply->stallAfter));
        return; // the rest never comes
    }
    socket->write(out);
    socket->disconnectFromHost();
}
