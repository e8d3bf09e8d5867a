#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for tests. It
// records every request exactly as received (header lines in order) and
// answers with what the test's handler returns. A handler that returns
// nothing leaves the request unanswered (for time-out tests).
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(QByteArrayView name) const;
    };
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Bytes sent before the reply is held back (a slow body).
        std::optional<qsizetype> stallAfter;
        // Sent as it stands instead of the above, then the connection is
        // closed (a body cut short, a broken chunked body).
        std::optional<QByteArray> raw = std::nullopt;
    };
    using Handler = std::function<std::optional<Reply>(const Request &)>;

    explicit HttpTestServer(Handler handler = {});
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    quint16 port() const { return server_.serverPort(); }
    QString url(const QString &pathAndQuery = QStringLiteral("/")) const;
    const QList<Request> &requests() const { return requests_; }

    static Reply json(int status, const QByteArray &body);
    static Reply rawThenClose(const QByteArray &bytes);

private:
    void serve(QTcpSocket *socket);

    QTcpServer server_;
    Handler handler_;
    QList<Request> requests_;
};
