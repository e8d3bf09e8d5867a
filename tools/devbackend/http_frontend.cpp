#include "http_frontend.h"

#include "router.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

QStringList decodedSegments(const QUrl &url)
{
    QStringList segments;
    for (const QString &segment : url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(segment.toLatin1()));
    return segments;
}

} // namespace

HttpFrontend::HttpFrontend(const Router &router, QString scheme, QObject *parent)
    : QAbstractHttpServer(parent)
    , router_(router)
    , scheme_(std::move(scheme))
{
}

// Links in answers point back at the host the caller used, when that is a
// loopback name; any other Host header is not echoed.
QString HttpFrontend::originOf(const QHttpServerRequest &request, const QTcpSocket *socket) const
{
    static const QRegularExpression loopbackHost(
        QStringLiteral(R"(^(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$)"));
    QString host;
    for (const auto &[name, value] : request.headers())
        if (name.compare("host", Qt::CaseInsensitive) == 0)
            host = QString::fromLatin1(value).trimmed();
    if (!loopbackHost.match(host).hasMatch())
        host = QStringLiteral("127.0.0.1:%1").arg(socket->localPort());
    return scheme_ + QStringLiteral("://") + host;
}

bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    ApiRequest apiRequest;
    apiRequest.method = methodName(request.method());
    apiRequest.segments = decodedSegments(request.url());
    apiRequest.query = request.query();
    apiRequest.headers = request.headers();
    apiRequest.body = request.body();
    apiRequest.peerAddress = request.remoteAddress().toString();
    apiRequest.origin = originOf(request, socket);

    const Router::Outcome outcome = router_.dispatch(std::move(apiRequest));
    QTextStream(stdout) << "[http] " << methodName(request.method()) << ' ' << outcome.route << " -> "
                        << outcome.response.status << Qt::endl;

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(outcome.response.status));
    responder.writeHeader("Content-Type", outcome.response.contentType);
    for (const auto &[name, value] : outcome.response.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(outcome.response.body.size()));
    responder.writeBody(outcome.response.body);
    return true;
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest answers everything; kept for completeness of the interface.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
