#include "services/traffic_stats_client.h"

#include "services/core_stats/core_stats.pb.h"
#include "services/debug_log_service.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <vector>

namespace {

using tarvo::core_stats::QueryStatsRequest;
using tarvo::core_stats::QueryStatsResponse;
using Stub = grpc::TemplatedGenericStub<QueryStatsRequest, QueryStatsResponse>;

// The same service under the two names cores give it, Xray's first.
const char *const serviceNames[] = {
    "xray.app.stats.command.StatsService",
    "v2ray.core.app.stats.command.StatsService",
};
constexpr int serviceCount = int(std::size(serviceNames));

// Every outbound counter; proxyTraffic() picks the proxy's.
constexpr char outboundPattern[] = "outbound>>>";

std::string queryStatsMethod(int service)
{
    return std::string("/") + serviceNames[service] + "/QueryStats";
}

// Passes finished calls from gRPC's threads to the client, until the session
// that made them ends.
struct Mailbox {
    std::mutex mutex;
    TrafficStatsClient *client = nullptr;
};

struct Call {
    grpc::ClientContext context;
    QueryStatsRequest request;
    QueryStatsResponse response;
    int service = 0;
    // Asked under the other name after the first one was not known.
    bool retry = false;
};

std::shared_ptr<grpc::Channel> loopbackChannel(quint16 port)
{
    grpc::ChannelArguments arguments;
    // The core is on this machine: never through a proxy from the
    // environment, and back quickly once it listens.
    arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    return grpc::CreateCustomChannel("ipv4:127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                     arguments);
}

} // namespace

const bool TrafficStatsClient::available = true;

struct TrafficStatsClient::Session {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<Stub> stub;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    QTimer timer;
    QElapsedTimer sinceLastReading;
    std::shared_ptr<Call> pending;
    int service = 0;
    bool failing = false;
};

TrafficStatsClient::TrafficStatsClient() = default;

TrafficStatsClient::~TrafficStatsClient()
{
    stop();
}

QString TrafficStatsClient::answeringService() const
{
    return answeringName_ < 0 ? QString() : QString::fromLatin1(serviceNames[answeringName_]);
}

bool TrafficStatsClient::isActive() const
{
    return session_ != nullptr;
}

void TrafficStatsClient::start(quint16 apiPort)
{
    stop();
    auto session = std::make_unique<Session>();
    session->channel = loopbackChannel(apiPort);
    session->stub = std::make_unique<Stub>(session->channel);
    session->mailbox->client = this;
    session->service = answeringName_ < 0 ? 0 : answeringName_;
    session->timer.setInterval(interval);
    connect(&session->timer, &QTimer::timeout, this, [this] {
        if (session_ && !session_->pending)
            query();
    });
    session->sinceLastReading.start();
    session->timer.start();
    session_ = std::move(session);
}

void TrafficStatsClient::stop()
{
    if (!session_)
        return;
    {
        const std::lock_guard lock(session_->mailbox->mutex);
        session_->mailbox->client = nullptr;
    }
    if (session_->pending)
        session_->pending->context.TryCancel();
    session_.reset();
}

void TrafficStatsClient::query(bool retry)
{
    Session &session = *session_;
    auto call = std::make_shared<Call>();
    call->service = session.service;
    call->retry = retry;
    call->request.set_pattern(outboundPattern);
    call->request.set_reset(true);
    call->context.set_deadline(std::chrono::system_clock::now() + queryTimeout);
    session.pending = call;
    ++queriesSent_;

    const auto finished = [this, call](const grpc::Status &status) {
        Session &session = *session_;
        session.pending.reset();
        if (status.ok()) {
            session.failing = false;
            answeringName_ = call->service;
            std::vector<CoreCounter> counters;
            counters.reserve(std::size_t(call->response.stat_size()));
            for (const auto &stat : call->response.stat())
                counters.emplace_back(QString::fromStdString(stat.name()), qint64(stat.value()));
            const std::chrono::milliseconds elapsed(session.sinceLastReading.restart());
            Q_EMIT measured(proxyTraffic(counters), elapsed);
            return;
        }
        if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && !call->retry) {
            session.service = (call->service + 1) % serviceCount;
            query(true);
            return;
        }
        if (!session.failing)
            DebugLogService::log(QStringLiteral("[stats] 读取流量统计失败 (%1): %2")
                                     .arg(int(status.error_code()))
                                     .arg(QString::fromStdString(status.error_message())));
        session.failing = true;
    };
    session.stub->UnaryCall(&call->context, queryStatsMethod(call->service), grpc::StubOptions(), &call->request,
                            &call->response, [mailbox = session.mailbox, call, finished](grpc::Status status) {
                                const std::lock_guard lock(mailbox->mutex);
                                if (!mailbox->client)
                                    return;
                                // Delivered on the client's thread, and dropped if the
                                // client is gone by then or has moved on.
                                QMetaObject::invokeMethod(
                                    mailbox->client,
                                    [client = mailbox->client, call, finished, status] {
                                        if (client->session_ && client->session_->pending == call)
                                            finished(status);
                                    },
                                    Qt::QueuedConnection);
                            });
}
