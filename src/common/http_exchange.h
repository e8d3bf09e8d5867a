#pragma once

#include "common/http_response_reader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class QTcpSocket;

// One request on a connection of its own (TLS for https, the system's
// certificate authorities and those added to the default configuration),
// and its answer read by an HttpResponseReader. Ends with `finished`, always
// from the event loop, never inside a call of its own.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        pending,
        answered,
        refused,
        hostNotFound,
        tlsFailed,
        closedEarly, // before the end of the answer as its framing gives it
        tooLarge,
        malformed,
        timedOut,
        networkError,
    };

    // `request`: the bytes sent once connected. `bodyless`: a HEAD request.
    HttpExchange(QUrl url, QByteArray request, bool bodyless, qint64 maxBodyBytes, std::chrono::milliseconds limit);
    ~HttpExchange() override;

    void start();

    Outcome outcome() const { return outcome_; }
    // The transport's or the reader's text, for the log (no answer bytes).
    const QString &detail() const { return detail_; }
    HttpResponseReader &reader() { return reader_; }

Q_SIGNALS:
    void finished();

private:
    void onConnected();
    void onReadable();
    void onEnded();
    void onSocketError();
    void settleFromReader();
    void finish(Outcome outcome, QString detail = {});

    QUrl url_;
    QByteArray request_;
    HttpResponseReader reader_;
    QTimer limit_;
    std::unique_ptr<QTcpSocket> socket_;
    Outcome outcome_ = Outcome::pending;
    QString detail_;
};
