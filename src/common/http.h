#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QObject;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The largest body read from an answer: an answer of the account backend, and
// a subscription (a list of share links, however long, stays far below it).
inline constexpr qint64 backendBodyLimit = qint64(1) << 20;       // 1 MiB
inline constexpr qint64 subscriptionBodyLimit = qint64(64) << 20; // 64 MiB

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers; // sent in this order
    QByteArray body;     // sent when not null
    // Requests that carry a token never follow a redirect, so the token
    // cannot reach another origin.
    bool followRedirects = false;
    // A longer body (as it arrives, after any decompression) or a longer
    // announced Content-Length aborts the transfer: nothing past it is kept.
    qint64 maxBodyBytes = backendBodyLimit;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // The first value of a header, compared without regard to case.
    QByteArray header(QByteArrayView name) const;
};

// The one HTTP(S) client of the program: HTTP/1.1, one connection per
// exchange, never through a proxy. Every exchange, body included, must
// finish within the deadline (20 s); only http and https URLs are fetched.
// A body is whole only when its framing says so (its Content-Length, the
// last chunk of a chunked body, or the end of the connection when neither
// is given): a connection that ends anywhere else is an error.
// Transport failures (a body cut short among them), time-outs, bodies over
// the request's limit, refused URLs and header values holding line breaks
// throw PlatformError with a short Chinese text (the transport's own text goes to the debug log); any HTTP
// status with its whole body is a response, not an error.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds defaultDeadline{20000};

    explicit HttpClient(std::chrono::milliseconds deadline = defaultDeadline);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request);

    std::chrono::milliseconds deadline() const { return deadline_; }

private:
    std::chrono::milliseconds deadline_;
    // Parent of the exchanges under way: they end with the client, so a
    // request never completes into an owner that is gone.
    std::unique_ptr<QObject> exchanges_;
};

// "User-Agent" of every request: "tarvo/0.1 (Qt)".
QByteArray clientUserAgent();

// Text a log line may show of a URL: scheme, host and port (the scheme's
// default when none is given), then "/***" when it has a path or a query.
QString maskedUrl(const QUrl &url);
