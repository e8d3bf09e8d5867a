#include "common/http.h"

#include "common/errors.h"

#include <QCoro/QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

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

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlatformError(reply->errorString());
    HttpResponse response;
    response.status = status.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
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
