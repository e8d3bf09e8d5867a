#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

class LocalHttpConnection;
class QTcpServer;
class QTcpSocket;

struct LocalHttpRequest {
    QByteArray method; // a token, case as sent: "GET", "HEAD", "POST", ...
    QString path;      // the target's path, percent-decoded, without the query; "*" for "OPTIONS *"
    // The authority the client asked for, as sent: the target's own for an
    // absolute target ("http://host:port/..."), else the Host header's value;
    // empty when there is neither (HTTP/1.0).
    QByteArray host;
};

struct LocalHttpAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body; // left out of the answer to a HEAD request
};

struct LocalHttpLimits {
    // Request line and header lines with their line ends.
    qsizetype maxHeadBytes = 8 * 1024;
    int maxHeaderCount = 64;
    // A body is read and dropped.
    qsizetype maxBodyBytes = 8 * 1024;
    // Time a client has for a whole request, counted from the connection or
    // from the end of the previous answer, and again for taking the answer.
    // Not an idle time-out: a client trickling bytes is cut off as well.
    std::chrono::milliseconds requestTimeout{10000};
    // Time a connection may stay open without sending a byte of its next
    // request: a program holding connections open does not keep their places.
    std::chrono::milliseconds idleTimeout{1500};
    // When every place is taken, a new connection takes the place of the one
    // that has waited longest for a request to complete.
    int maxConnections = 64;
};

// A small HTTP/1.1 server on 127.0.0.1: reads each request strictly, hands it
// to the handler and writes the handler's answer back with "Content-Type" and
// "Content-Length", and with "X-Content-Type-Options: nosniff" and
// "Cache-Control: no-store" (a 405 also names "Allow: GET, HEAD").
// Malformed, oversized or unsupported requests are answered here (400, 405,
// 413, 414, 431, 501, 505) and their connection closed; so is a connection
// that runs out of time, without an answer. Connections stay open between
// requests unless the client asks otherwise (or speaks HTTP/1.0); pipelined
// requests are answered in order.
class LocalHttpResponder {
public:
    // Called on the event loop for every well-formed request; must not throw.
    using Handler = std::function<LocalHttpAnswer(const LocalHttpRequest &)>;

    explicit LocalHttpResponder(Handler handler, LocalHttpLimits limits = {});
    // Stops listening and cuts every open connection at once.
    ~LocalHttpResponder();
    Q_DISABLE_COPY_MOVE(LocalHttpResponder)

    // Binds 127.0.0.1:`port` (0 for any free port). Throws PlatformError with
    // the socket's text when that fails.
    void listen(quint16 port);
    quint16 port() const;

private:
    void admit(QTcpSocket *socket);

    Handler handler_;
    LocalHttpLimits limits_;
    std::list<LocalHttpConnection *> open_; // owned by server_, oldest first
    // Last, so that the connections go before what they refer to.
    std::unique_ptr<QTcpServer> server_;
};
