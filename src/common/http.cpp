/*
 * Runs the program's HTTP client as a coroutine over one HttpExchange per request, following
 * redirects itself. send checks the URL and the header values, then loops. Each round builds the
 * raw HTTP/1.1 request bytes and runs an exchange on what remains of a single overall deadline. A
 * failed outcome is logged and thrown as a PlatformError; otherwise the response is returned, or
 * the loop moves on to its Location target. Exchanges are parented to exchanges_ and released with
 * deleteLater when each round ends.
 */
#include "common/http.h"

#include "common/errors.h"
#include "common/http_exchange.h"
#include "services/debug_log_service.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QScopeGuard>
#include <QDeadlineTimer>

namespace {

// More redirects than any real server needs: past them the last answer is
// the response.
constexpr int maxRedirects = 10;

bool breaksHeaderLine(QByteArrayView text)
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

bool isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

Message sizeText(qint64 bytes)
{
    // Exact multiples are named in larger units: 1 << 20 gives "1 MiB" and 65536 gives "64 KiB";
    // any other count is shown in bytes.
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return Message(MessageKind::byteCount, {QString::number(bytes)});
}

// The request as sent: the target in origin form, Host first, then the
// caller's headers in their order, the body's length, and no keep-alive (one
// exchange per connection). Nothing asks for a compressed body.
QByteArray requestBytes(const QByteArray &method, const QUrl &url, const HttpHeaders &headers, const QByteArray &body)
{
    // Only the percent-encoded path and query remain; an empty path becomes "/".
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 literal gets its brackets back for the Host header.
    if (host.contains(':'))
        host = '[' + host + ']';
    // The port is written only when it differs from the scheme's default: https on 8443 gives
    // "host:8443", while https on 443 gives just "host".
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    // A null body sends no Content-Length, while an empty body that is not null sends
    // "Content-Length: 0".
    if (!body.isNull())
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpClient::HttpClient(std::chrono::milliseconds deadline)
    : deadline_(deadline), exchanges_(std::make_unique<QObject>())
{
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (!isFetchable(request.url))
        throw PlatformError(MessageKind::addressNotWeb);

    // A line break in a value would end the header early and let the rest
    // of the value pass as headers of its own.
    for (const auto &[name, value] : request.headers)
        if (breaksHeaderLine(name) || breaksHeaderLine(value))
            throw PlatformError(Message(MessageKind::headerHasControls, {QString::fromLatin1(name.left(64))}));

    // One deadline covers the whole redirect chain, not each hop.
    const QDeadlineTimer deadline(deadline_);
    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    for (int redirects = 0;; ++redirects) {
        // Each hop gets what is left, and at least 1 ms, so a spent deadline makes the next hop
        // time out at once.
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
        // The QPointer turns null if the exchange is deleted along with the client's exchanges_,
        // so the guard never deletes it a second time.
        const QPointer<HttpExchange> exchange = new HttpExchange(
            url, requestBytes(method, url, request.headers, body), method == "HEAD", request.maxBodyBytes, remaining);
        exchange->setParent(exchanges_.get());
        const auto release = qScopeGuard([exchange] {
            if (exchange)
                exchange->deleteLater();
        });
        exchange->start();
        // Resumes once finish has emitted finished through the event loop, when the outcome is
        // already fixed.
        co_await qCoro(exchange.get(), &HttpExchange::finished);

        const auto logged = [&](const QString &detail) {
            DebugLogService::log(
                QStringLiteral("[http] %1 %2: %3").arg(QString::fromLatin1(method), maskedUrl(url), detail));
        };
        switch (exchange->outcome()) {
        case HttpExchange::Outcome::answered:
            break;
        case HttpExchange::Outcome::timedOut:
            logged(QStringLiteral("time-out"));
            // The message gives the client's whole deadline in seconds: 20000 ms is shown as "20".
            throw PlatformError(Message(MessageKind::requestTimedOut, {QString::number(deadline_.count() / 1000.0)}));
        case HttpExchange::Outcome::tooLarge:
            logged(exchange->detail());
            throw PlatformError(Message(MessageKind::answerTooLarge, {sizeText(request.maxBodyBytes)}));
        case HttpExchange::Outcome::refused:
            logged(exchange->detail());
            throw PlatformError(MessageKind::connectionRefused);
        case HttpExchange::Outcome::hostNotFound:
            logged(exchange->detail());
            throw PlatformError(MessageKind::serverNotFound);
        case HttpExchange::Outcome::tlsFailed:
            logged(exchange->detail());
            throw PlatformError(MessageKind::tlsFailed);
        case HttpExchange::Outcome::closedEarly:
            logged(exchange->detail());
            throw PlatformError(MessageKind::connectionClosedEarly);
        case HttpExchange::Outcome::malformed:
            logged(exchange->detail());
            throw PlatformError(MessageKind::answerMalformed);
        case HttpExchange::Outcome::networkError:
        case HttpExchange::Outcome::pending:
            logged(exchange->detail());
            throw PlatformError(MessageKind::networkError);
        }

        HttpResponseReader &reader = exchange->reader();
        HttpResponse response{reader.status(), reader.headers(), reader.takeBody()};
        // The counter starts at 0, so after ten redirects have been followed, the eleventh
        // redirect answer is returned as it is.
        if (!request.followRedirects || !isRedirect(response.status) || redirects >= maxRedirects)
            co_return response;
        // Never from https down to plain http; anything else unusable ends
        // the chain with this answer as the response.
        const QUrl next = url.resolved(QUrl::fromEncoded(response.header("Location").trimmed()));
        const bool downgrade = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
        if (response.header("Location").isEmpty() || !isFetchable(next) || downgrade)
            co_return response;
        // A 303 always continues as a GET without a body, and so do a 301 or 302 after a POST; a
        // 307 or 308 resends the same method and body.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
            method = "GET";
            body = QByteArray();
        }
        url = next;
    }
}

QByteArray clientUserAgent()
{
    return QByteArrayLiteral("tarvo/0.1 (Qt)");
}

QString maskedUrl(const QUrl &url)
{
    // A scheme other than http or https shows port 0 when the URL gives none.
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : 0;
    QString text = url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(url.port(defaultPort));
    // The path and query are never shown, only whether there are any.
    if (!url.path().isEmpty() || url.hasQuery())
        text += QStringLiteral("/***");
    return text;
}
