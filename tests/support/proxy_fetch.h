#pragma once

// A GET through one of the core's local inbounds, as a browser set to that
// proxy would make it.

#include <QByteArray>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>

namespace testing_support {

// The body, or an empty one when the exchange failed.
inline QCoro::Task<QByteArray> fetchThrough(QNetworkProxy proxy, QString url)
{
    using namespace std::chrono_literals;
    QNetworkAccessManager network;
    network.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network.get(request);
    co_await qCoro(reply).waitForFinished(15s);
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    co_return body;
}

inline QCoro::Task<QByteArray> fetchThroughSocksInbound(QString url)
{
    return fetchThrough(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 20808), url);
}

inline QCoro::Task<QByteArray> fetchThroughHttpInbound(QString url)
{
    return fetchThrough(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 20809), url);
}

} // namespace testing_support
