/*
 * Polls the local core's gRPC stats API over plaintext HTTP/2, one QueryStats request per timer
 * tick. It emits measured with the proxy's traffic and the time since the previous reading.
 * Per-run state lives in a Session that start creates and stop destroys; destroying it aborts any
 * reply in flight. Reply callbacks act only while session_ exists and the reply is still the
 * pending one. The service name that last answered is kept in answeringName_ across sessions, and
 * an unknown-service answer triggers one retry under the other name. Only the first failure of a
 * run is logged.
 */
#include "services/traffic_stats_client.h"

#include "services/core_stats/stats_answer.h"
#include "services/core_stats/stats_wire.h"
#include "services/debug_log_service.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <iterator>

namespace {

// The same service under the two names cores give it, Xray's first.
const char *const serviceNames[] = {
    "xray.app.stats.command.StatsService",
    "v2ray.core.app.stats.command.StatsService",
};
// finish uses this count to wrap to the other name: (1 + 1) % 2 gives 0.
constexpr int serviceCount = int(std::size(serviceNames));

// Every outbound counter; proxyTraffic() picks the proxy's.
constexpr char outboundPattern[] = "outbound>>>";

QNetworkRequest queryStatsRequest(quint16 port, int service)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    // The path is "/<service name>/QueryStats", as gRPC names a method.
    url.setPath(QStringLiteral("/%1/QueryStats").arg(QLatin1String(serviceNames[service])));
    QNetworkRequest request(url);
    // gRPC without TLS: HTTP/2 from the first byte, no upgrade.
    request.setAttribute(QNetworkRequest::Http2DirectAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/grpc"));
    // gRPC requires "te: trailers" on requests.
    request.setRawHeader(QByteArrayLiteral("te"), QByteArrayLiteral("trailers"));
    return request;
}

} // namespace

struct TrafficStatsClient::Session {
    quint16 port = 0;
    // The core is on this machine: never through a proxy.
    QNetworkAccessManager network;
    QTimer timer;
    // A single-shot timer per query. finish reads "no longer active" as "it fired".
    QTimer deadline;
    // Restarted at each successful reading, so the emitted duration spans two readings.
    QElapsedTimer sinceLastReading;
    QPointer<QNetworkReply> pending;
    // Index into serviceNames for the next request.
    int service = 0;
    // Set after a failure and cleared by a reading, so repeated failures log once.
    bool failing = false;

    ~Session()
    {
        if (QNetworkReply *reply = pending.data()) {
            pending.clear(); // the reply's finished() then finds it stale
            reply->abort();
            // The reply is deleted now, before the members, and with them its network manager, are
            // destroyed after this body.
            delete reply;
        }
    }
};

TrafficStatsClient::TrafficStatsClient() = default;

TrafficStatsClient::~TrafficStatsClient()
{
    stop();
}

QString TrafficStatsClient::answeringService() const
{
    // A negative index means no service has answered yet.
    return answeringName_ < 0 ? QString() : QString::fromLatin1(serviceNames[answeringName_]);
}

bool TrafficStatsClient::isActive() const
{
    return session_ != nullptr;
}

void TrafficStatsClient::start(quint16 apiPort)
{
    // Calling start again drops the previous session and any query under way.
    stop();
    auto session = std::make_unique<Session>();
    session->port = apiPort;
    session->network.setProxy(QNetworkProxy::NoProxy);
    session->network.setStrictTransportSecurityEnabled(false);
    // A new session starts with the name that answered last, else the first.
    session->service = answeringName_ < 0 ? 0 : answeringName_;
    session->timer.setInterval(interval);
    // A tick is skipped while a query is pending, so at most one request is in flight. The first
    // query waits one full interval.
    connect(&session->timer, &QTimer::timeout, this, [this] {
        if (session_ && !session_->pending)
            query();
    });
    session->deadline.setSingleShot(true);
    // The abort makes finish see OperationCanceledError with the deadline no longer active.
    connect(&session->deadline, &QTimer::timeout, this, [this] {
        if (session_ && session_->pending)
            session_->pending->abort();
    });
    session->sinceLastReading.start();
    session->timer.start();
    session_ = std::move(session);
}

void TrafficStatsClient::stop()
{
    session_.reset(); // cancels a reading under way
}

void TrafficStatsClient::query(bool retry)
{
    // Callers guarantee session_ is non-null: the timer lambda and finish both check or hold it.
    Session &session = *session_;
    const int service = session.service;
    QNetworkReply *reply = session.network.post(queryStatsRequest(session.port, service),
                                                stats_wire::framedRequest(outboundPattern, true));
    session.pending = reply;
    ++queriesSent_;
    // An answer longer than any real one is cut off, not buffered.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > stats_wire::frameHeaderBytes + stats_wire::maxMessageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, service, retry] {
        // Every reply is freed, including stale ones whose session has gone or been replaced.
        reply->deleteLater();
        if (session_ && session_->pending == reply)
            finish(reply, service, retry);
    });
    // The deadline restarts for each request, the retry included.
    session.deadline.start(queryTimeout);
}

void TrafficStatsClient::finish(QNetworkReply *reply, int service, bool retry)
{
    Session &session = *session_;
    session.pending.clear();
    // This must be read before stop(). A fired deadline leaves it inactive ("no answer within N
    // ms"), while an abort on size leaves it active ("over-long answer").
    const bool timedOut = !session.deadline.isActive();
    session.deadline.stop();

    const QVariant httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    StatsAnswer answer;
    if (reply->error() == QNetworkReply::OperationCanceledError)
        answer.failure = timedOut ? QStringLiteral("no answer within %1 ms").arg(queryTimeout.count())
                                  : QStringLiteral("over-long answer");
    else if (!httpStatus.isValid())
        answer.failure = reply->errorString();
    else
        answer = readStatsAnswer(httpStatus.toInt(), reply->rawHeader(QByteArrayLiteral("grpc-status")),
                                 reply->readAll());

    switch (answer.kind) {
    case StatsAnswer::Kind::Counters:
        session.failing = false;
        answeringName_ = service;
        Q_EMIT measured(proxyTraffic(answer.counters),
                        std::chrono::milliseconds(session.sinceLastReading.restart()));
        return;
    case StatsAnswer::Kind::UnknownService:
        // On the first unknown-service answer, service 0 moves session.service to 1 and queries
        // again with retry set. If that name is unknown too, the failure is logged.
        // session.service stays switched, so later ticks use the new name.
        if (!retry) {
            session.service = (service + 1) % serviceCount;
            query(true);
            return;
        }
        break;
    case StatsAnswer::Kind::Failed:
        break;
    }
    // Logged only on the change from working to failing.
    if (!session.failing)
        DebugLogService::log(QStringLiteral("[stats] 读取流量统计失败: %1").arg(answer.failure));
    session.failing = true;
}
