#include "services/traffic_stats_client.h"

#include "services/core_stats/core_stats.pb.h"
#include "services/debug_log_service.h"

#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <thread>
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

// gRPC shuts itself down when its last object goes, and a call cancelled by
// a disconnect may still be finishing on gRPC's threads then. Kept up from
// the first client on, it is torn down by the program's exit alone.
void keepGrpcUp()
{
    static const bool initialised = [] {
        grpc_init();
        return true;
    }();
    Q_UNUSED(initialised);
}

} // namespace

const bool TrafficStatsClient::available = true;

struct TrafficStatsClient::Call {
    grpc::ClientContext context;
    QueryStatsRequest request;
    QueryStatsResponse response;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<QueryStatsResponse>> reader;
    int service = 0;
    // Asked under the other name after the first one was not known.
    bool retry = false;
};

// Calls go through a completion queue and a thread of the session's own
// rather than gRPC's callback API: that shares one queue between channels,
// and gRPC 1.51 can release it twice when a channel goes while a call on
// another is finishing (an abort in grpc_cq_internal_unref).
struct TrafficStatsClient::Session {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<Stub> stub;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    grpc::CompletionQueue finishedCalls;
    std::thread deliverer;
    QTimer timer;
    QElapsedTimer sinceLastReading;
    std::shared_ptr<Call> pending;
    int service = 0;
    bool failing = false;

    ~Session()
    {
        if (pending)
            pending->context.TryCancel();
        finishedCalls.Shutdown();
        if (deliverer.joinable())
            deliverer.join();
    }
};

// A tag is a heap copy of the call's shared_ptr.
void TrafficStatsClient::deliverFinishedCalls(Session &session)
{
    void *tag = nullptr;
    bool ok = false;
    while (session.finishedCalls.Next(&tag, &ok)) {
        std::unique_ptr<std::shared_ptr<Call>> finished(static_cast<std::shared_ptr<Call> *>(tag));
        const std::lock_guard lock(session.mailbox->mutex);
        TrafficStatsClient *client = session.mailbox->client;
        if (!client)
            continue;
        // Dropped if the client has moved on by then.
        QMetaObject::invokeMethod(
            client,
            [client, call = std::move(*finished)] {
                if (client->session_ && client->session_->pending == call)
                    client->finish(*call);
            },
            Qt::QueuedConnection);
    }
}

TrafficStatsClient::TrafficStatsClient()
{
    keepGrpcUp();
}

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
    session->deliverer = std::thread(deliverFinishedCalls, std::ref(*session));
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
    session_.reset(); // cancels a reading under way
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
    call->reader = session.stub->PrepareUnaryCall(&call->context, queryStatsMethod(call->service), call->request,
                                                  &session.finishedCalls);
    call->reader->StartCall();
    call->reader->Finish(&call->response, &call->status, new std::shared_ptr<Call>(call));
}

void TrafficStatsClient::finish(const Call &call)
{
    Session &session = *session_;
    session.pending.reset();
    const grpc::Status &status = call.status;
    if (status.ok()) {
        session.failing = false;
        answeringName_ = call.service;
        std::vector<CoreCounter> counters;
        counters.reserve(std::size_t(call.response.stat_size()));
        for (const auto &stat : call.response.stat())
            counters.emplace_back(QString::fromStdString(stat.name()), qint64(stat.value()));
        const std::chrono::milliseconds elapsed(session.sinceLastReading.restart());
        Q_EMIT measured(proxyTraffic(counters), elapsed);
        return;
    }
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && !call.retry) {
        session.service = (call.service + 1) % serviceCount;
        query(true);
        return;
    }
    if (!session.failing)
        DebugLogService::log(QStringLiteral("[stats] 读取流量统计失败 (%1): %2")
                                 .arg(int(status.error_code()))
                                 .arg(QString::fromStdString(status.error_message())));
    session.failing = true;
}
