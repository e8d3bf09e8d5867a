#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

// An HTTP server on 127.0.0.1 that answers every request with status 200 and
// a body that never ends, written as fast as the client takes it: a hostile
// or broken subscription server. Counts what it sent.
class EndlessHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Framing {
        chunked,       // chunk after chunk, never the last one
        untilClose,    // no length: the body would end with the connection
        hugeLength,    // announces 1 TiB
    };

    explicit EndlessHttpServer(Framing framing);

    QString url(const QString &path = QStringLiteral("/sub")) const;
    qint64 bytesSent() const { return bytesSent_; }
    int openConnections() const { return open_; }

private:
    void answer(QTcpSocket *socket);
    void feed(QTcpSocket *socket);

    QTcpServer server_;
    Framing framing_;
    qint64 bytesSent_ = 0;
    int open_ = 0;
};
