#include "common/http.h"

#include "common/errors.h"
#include "services/debug_log_service.h"

#include <QCoro/QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

namespace {

bool breaksHeaderLine(QByteArrayView text)
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// Errors of the connection itself, as opposed to an HTTP status that Qt
// also reports as an error.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

// The short text users see; Qt's own goes to the debug log.
QString transportErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("连接超时");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("连接被服务器中断");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接 (TLS) 失败");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("请求已取消");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络不可用");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("服务器的应答不完整");
    default:
        break;
    }
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error < QNetworkReply::ContentAccessDenied)
        return QStringLiteral("代理错误");
    return QStringLiteral("网络错误");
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
    : deadline_(deadline), network_(std::make_unique<QNetworkAccessManager>())
{
    // Backend and subscription requests go straight out, never through the
    // proxy this program may have set up for the rest of the system.
    network_->setProxy(QNetworkProxy::NoProxy);
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw PlatformError(QStringLiteral("不支持的地址: 只能访问 http 或 https 地址"));

    // A line break in a value would end the header early and let the rest
    // of the value pass as headers of its own.
    for (const auto &[name, value] : request.headers)
        if (breaksHeaderLine(name) || breaksHeaderLine(value))
            throw PlatformError(QStringLiteral("请求头 %1 含有换行等控制字符，未发送请求")
                                    .arg(QString::fromLatin1(name.left(64))));

    QDeadlineTimer deadline(deadline_);
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QPointer<QNetworkReply> reply = request.body.isNull()
        ? network_->sendCustomRequest(networkRequest, request.method)
        : network_->sendCustomRequest(networkRequest, request.method, request.body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });

    const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
    co_await qCoro(reply.data()).waitForFinished(remaining);
    if (!reply->isFinished()) {
        reply->abort();
        throw PlatformError(QStringLiteral("请求超时（%1 秒）").arg(deadline_.count() / 1000.0));
    }

    // A transport error after the status line means the body was cut short
    // (Content-Length not reached, a chunked body unfinished, TLS closed
    // early): that is no answer at all.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error())) {
        DebugLogService::log(QStringLiteral("[http] %1 %2: %3")
                                 .arg(QString::fromLatin1(request.method), maskedUrl(request.url), reply->errorString()));
        throw PlatformError(transportErrorText(reply->error()));
    }
    HttpResponse response;
    response.status = status.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
    // Qt 6.4 at times ends a reply whose connection closed early without an
    // error; a body shorter than its length is cut all the same. (Qt
    // inflates compressed bodies, whose length is of the compressed form.)
    bool lengthGiven = false;
    const qint64 length = response.header("Content-Length").trimmed().toLongLong(&lengthGiven);
    const bool hasBody = request.method != "HEAD" && response.status >= 200 && response.status != 204
        && response.status != 304;
    if (hasBody && lengthGiven && response.header("Content-Encoding").isEmpty() && response.body.size() < length) {
        DebugLogService::log(QStringLiteral("[http] %1 %2: 应答体 %3 / %4 字节后连接关闭")
                                 .arg(QString::fromLatin1(request.method), maskedUrl(request.url))
                                 .arg(response.body.size())
                                 .arg(length));
        throw PlatformError(transportErrorText(QNetworkReply::RemoteHostClosedError));
    }
    co_return response;
}

QByteArray clientUserAgent()
{
    return QByteArrayLiteral("tarvo/0.1 (Qt)");
}

QString maskedUrl(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : 0;
    QString text = url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(url.port(defaultPort));
    if (!url.path().isEmpty() || url.hasQuery())
        text += QStringLiteral("/***");
    return text;
}
