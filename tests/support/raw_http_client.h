#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <chrono>
#include <optional>

// A TCP client on 127.0.0.1 for testing HTTP servers: sends bytes exactly as
// given and takes the answers apart. Every wait is bounded.
class RawHttpClient {
public:
    struct Answer {
        int status = 0;
        QByteArray head; // status line and header lines, up to the empty line
        QByteArray body;
        // The value of a header, compared without regard to case; null when absent.
        QByteArray header(QByteArrayView name) const;
    };

    explicit RawHttpClient(quint16 port);

    bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(QByteArrayView bytes);
    // Sends one byte at a time with a gap between them; whether all of them
    // went out before the server closed the connection.
    bool trickle(QByteArrayView bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(1));

    // The next answer, or nothing when none is complete in time. The answer
    // to a HEAD request has no body whatever its Content-Length says.
    std::optional<Answer> nextAnswer(bool toHead = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the server closed the connection in time.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool closed() const { return closed_; }
    // Bytes received and not taken as an answer.
    const QByteArray &unread() const { return received_; }

private:
    std::optional<Answer> takeAnswer(bool toHead);

    QTcpSocket socket_;
    QByteArray received_;
    bool closed_ = false;
};
