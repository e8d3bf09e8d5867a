/*
 * Measures proxy nodes one batch at a time. Each batch starts a temporary core whose configuration
 * gives every node its own SOCKS inbound on a free loopback port, then times one HTTP GET through
 * each inbound on a separate request thread. testAll splits the input and awaits runBatch for each
 * batch in turn. runBatch allocates ports, builds the configuration, awaits startCore, runs
 * requestThrough in lanes and then stops the core. Every result passes through Run::record, which
 * places it by node id and forwards a copy to onMeasured. cancel sets cancelled_ and kills the
 * core, and each step checks that flag after it resumes.
 */
#include "services/real_delay_tester.h"

#include "common/errors.h"
#include "common/json.h"
#include "services/core_process.h"
#include "services/debug_log_service.h"
#include "services/probe_lanes.h"
#include "services/xray_config_builder.h"
#include "services/xray_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>


namespace {

void logLine(const QString &line)
{
    DebugLogService::log(QStringLiteral("[测速] ") + line);
}

// The part of a probe URL a request needs.
struct ProbeTarget {
    QString host;
    quint16 port = 0;
    bool tls = false;
    QByteArray pathAndQuery;
};

std::optional<ProbeTarget> probeTarget(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    const bool tls = scheme == u"https";
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    return ProbeTarget{url.host(), quint16(url.port(tls ? 443 : 80)), tls, path};
}

// One request through a local SOCKS inbound, on the request thread. The
// clock starts when the request does and stops at the response's status
// line. Deletes itself when done; `report` runs on the request thread.
class DelayRequest : public QObject {
public:
    DelayRequest(QObject *parent, quint16 inboundPort, ProbeTarget target, std::function<void(int)> report)
        : QObject(parent), socket_(new QSslSocket(this)), target_(std::move(target)), report_(std::move(report))
    {
        socket_->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), inboundPort));
    }

    void start()
    {
        // A plain request is written as soon as the connection is up; a TLS request waits for the
        // encrypted signal, so the GET is never written before the handshake ends.
        connect(socket_, &QSslSocket::connected, this, [this] {
            if (!target_.tls)
                send();
        });
        connect(socket_, &QSslSocket::encrypted, this, &DelayRequest::send);
        connect(socket_, &QSslSocket::readyRead, this, &DelayRequest::onReadyRead);
        // Errors, an early disconnect and the time limit all end in -1. Only the first of these
        // reports, because finish returns early once finished_ is set.
        connect(socket_, &QSslSocket::errorOccurred, this, [this] { finish(-1); });
        connect(socket_, &QSslSocket::disconnected, this, [this] { finish(-1); });
        // The timer is a child of this object, so deleteLater removes it too. Its limit covers the
        // proxy connection, the TLS handshake and the wait for the response.
        auto *limit = new QTimer(this);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this] { finish(-1); });
        limit->start(RealDelayTester::requestLimit);
        // The clock starts just before connecting, so the delay includes the SOCKS handshake, any
        // TLS handshake and the arrival of the first response line.
        clock_.start();
        if (target_.tls)
            socket_->connectToHostEncrypted(target_.host, target_.port);
        else
            socket_->connectToHost(target_.host, target_.port);
    }

private:
    void send()
    {
        // "Connection: close" is sent because only the status line is ever read before the socket
        // is aborted.
        socket_->write("GET " + target_.pathAndQuery + " HTTP/1.1\r\nHost: " + target_.host.toUtf8()
                       + "\r\nUser-Agent: tarvo/0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    }

    void onReadyRead()
    {
        // Data is gathered until the first CRLF, because the status line may arrive split across
        // several reads.
        received_ += socket_->readAll();
        const qsizetype end = received_.indexOf("\r\n");
        if (end < 0) {
            // More than 4096 bytes with no CRLF is taken as a failure instead of buffering
            // further.
            if (received_.size() > 4096)
                finish(-1);
            return;
        }
        const int elapsed = int(clock_.elapsed());
        // "HTTP/1.1 204 No Content"
        const QList<QByteArray> parts = received_.left(end).split(' ');
        // "HTTP/1.1 204 No Content" gives status 204 and reports the elapsed time, while "HTTP/1.1
        // 301 Moved" reports -1. A line that does not start with "HTTP/" gives status 0, which
        // also reports -1.
        const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/") ? parts[1].toInt() : 0;
        finish(status == 200 || status == 204 ? elapsed : -1);
    }

    void finish(int delayMs)
    {
        if (finished_)
            return;
        finished_ = true;
        // The socket's signals are cut before abort, so the disconnected or error signals that
        // abort may raise cannot call finish again. Deletion is deferred because finish usually
        // runs inside one of those socket handlers.
        socket_->disconnect(this);
        socket_->abort();
        report_(delayMs);
        deleteLater();
    }

    QSslSocket *socket_;
    ProbeTarget target_;
    std::function<void(int)> report_;
    QElapsedTimer clock_;
    QByteArray received_;
    bool finished_ = false;
};

} // namespace

namespace {

// The configuration names the nodes' ids and passwords: a temporary file,
// the owner's alone.
std::unique_ptr<QTemporaryFile> privateConfigFile(const Json &config)
{
    // The XXXXXX part is replaced by unique characters. The file is removed when the returned
    // object is destroyed, and the caller keeps it alive until the core has stopped.
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/tarvo-delay-XXXXXX.json"));
    const QByteArray text = dumpPretty(config).toUtf8();
    // A failed open, a short write or a failed flush throws PlatformError. The file is closed
    // afterwards so the core can read it while the object still owns it.
    if (!file->open() || file->write(text) != text.size() || !file->flush())
        throw PlatformError(file->errorString());
    file->close();
    return file;
}

} // namespace

// Only routes the configuration builder accepted become entries. An entry's position indexes the
// run's input, and its port is that node's inbound.
struct RealDelayTester::Batch {
    struct Entry {
        qsizetype position = -1; // in the input list
        quint16 port = 0;
    };
    QList<Entry> entries;
    Json config;
};

struct RealDelayTester::Run {
    QList<ProxyNode> input;
    ProbeTarget target;
    QList<std::optional<int>> landed; // per position: the result that landed there
    QList<qsizetype> measuredFrom; // per position: which position's node was measured
    QHash<QString, qsizetype> positionById;
    std::function<void(const ProxyNode &)> onMeasured;

    // A result lands on the last input position with the same id. For ids [a, b, a], a result for
    // position 0 lands at position 2 with measuredFrom[2] = 0, so position 0 itself stays
    // unlanded.
    void record(qsizetype position, int delayMs)
    {
        const ProxyNode &measured = input[position];
        const qsizetype at = positionById.value(measured.id, position);
        landed[at] = delayMs;
        measuredFrom[at] = position;
        if (onMeasured)
            onMeasured(measured.copyWith({.latencyMs = delayMs, .latencyKind = LatencyKind::url}));
    }
};

RealDelayTester::RealDelayTester(const XrayService &xray) : xray_(xray) {}

// The request thread first: then nothing can hand a result back any more.
RealDelayTester::~RealDelayTester()
{
    requestThread_.reset();
    core_.reset();
}

void RealDelayTester::cancel()
{
    if (!running_)
        return;
    // Lanes take no new entry once the flag is set, and every awaiting step drops what it receives
    // after that.
    cancelled_ = true;
    // Requests still in flight through it end at once.
    if (core_)
        core_->kill();
}

QCoro::Task<QList<ProxyNode>> RealDelayTester::testAll(QList<ProxyNode> nodes, QString probeUrl,
                                                       std::function<void(const ProxyNode &)> onMeasured)
{
    // An empty list, or a call while another run is active, returns the input unchanged and leaves
    // both flags alone.
    if (nodes.isEmpty() || running_)
        co_return nodes;
    running_ = true;
    cancelled_ = false;
    Run run{nodes, {}, QList<std::optional<int>>(nodes.size()), QList<qsizetype>(nodes.size(), -1), {},
            std::move(onMeasured)};
    for (qsizetype i = 0; i < nodes.size(); ++i)
        run.positionById.insert(nodes[i].id, i);

    if (const std::optional<ProbeTarget> target = probeTarget(probeUrl)) {
        run.target = *target;
        // With 600 nodes and batchLimit 256, the batches are [0,256), [256,512) and [512,600).
        // Each is awaited before the next starts, so only one core runs at a time, and a cancel
        // stops before the next batch.
        for (qsizetype from = 0; from < nodes.size() && !cancelled_; from += batchLimit)
            co_await runBatch(run, from, std::min(from + batchLimit, nodes.size()));
    } else {
        logLine(QStringLiteral("测速地址无效，须为 http 或 https 地址"));
        // Every node is recorded as -1, so onMeasured is called once for each node.
        for (qsizetype i = 0; i < nodes.size(); ++i)
            run.record(i, -1);
    }

    QList<ProxyNode> results;
    results.reserve(nodes.size());
    // Positions with no landed result, whether cancelled or shadowed by a later duplicate id,
    // return the input node unchanged.
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (!run.landed[i])
            results.append(nodes[i]);
        else
            results.append(
                nodes[run.measuredFrom[i]].copyWith({.latencyMs = *run.landed[i], .latencyKind = LatencyKind::url}));
    }
    running_ = false;
    co_return results;
}

QCoro::Task<void> RealDelayTester::runBatch(Run &run, qsizetype from, qsizetype to)
{
    QList<quint16> ports;
    try {
        // One port is taken per node in the batch. If allocation fails, the whole batch is
        // recorded as -1.
        ports = freeLoopbackPorts(to - from);
    } catch (...) {
        logLine(QStringLiteral("无法分配本地端口: ") + errorText(std::current_exception()));
        for (qsizetype position = from; position < to; ++position)
            run.record(position, -1);
        co_return;
    }
    QList<xray_config::ProbeRoute> routes;
    // Routes point into run.input, which stays unchanged for the whole run. They are paired with
    // the ports in order.
    for (qsizetype position = from; position < to; ++position)
        routes.append({&run.input[position], ports[position - from]});
    QList<qsizetype> rejected;
    Batch batch;
    // rejected holds indices into routes. Those nodes fail at once, and the rest keep the order of
    // routes as entries.
    batch.config = xray_config::manyNodesConfig(routes, rejected);
    for (qsizetype route = 0; route < routes.size(); ++route) {
        if (rejected.contains(route))
            run.record(from + route, -1);
        else
            batch.entries.append({from + route, routes[route].inboundPort});
    }
    if (batch.entries.isEmpty())
        co_return;

    // startCore can throw, for example when the configuration file cannot be written. That is
    // logged and treated as not ready.
    bool ready = false;
    try {
        ready = co_await startCore(batch);
    } catch (...) {
        logLine(QStringLiteral("测速核心启动失败: ") + errorText(std::current_exception()));
    }
    if (!ready) {
        // The core is stopped even after a failed start, so a half-started process and its
        // configuration file go away.
        co_await stopCore();
        // A cancelled batch records nothing, so testAll returns these nodes unchanged.
        if (!cancelled_)
            for (const Batch::Entry &entry : batch.entries)
                run.record(entry.position, -1);
        co_return;
    }

    // The lambdas hold run and batch by reference. This holds up because both live until the lanes
    // task, awaited just below, has finished.
    QCoro::Task<void> lanes = runInLanes(
        batch.entries.size(), laneCount, LaneOrder::firstFree,
        [this, &run, &batch](qsizetype entry) { return requestThrough(run, batch, entry); },
        [this] { return cancelled_; });
    co_await lanes;
    co_await stopCore();
}

// Replaces core_ and coreConfig_ with this batch's core and file. It returns true only when every
// entry's port accepts within coreStartLimit.
QCoro::Task<bool> RealDelayTester::startCore(const Batch &batch)
{
    const QString executable = xray_.coreExecutable();
    core_ = std::make_unique<CoreProcess>(QStringLiteral("测速核心"), CoreProcess::Output::discarded);
    connect(core_.get(), &CoreProcess::lineLogged, this, [](const QString &line) { DebugLogService::log(line); });
    coreConfig_ = privateConfigFile(batch.config);
    QElapsedTimer clock;
    clock.start();
    const QString configFile = coreConfig_->fileName();
    // Tasks taking arguments are named before co_await: GCC 12 mishandles
    // temporaries inside a co_await expression.
    QCoro::Task<void> starting = core_->start(executable, configFile);
    co_await starting;
    QList<quint16> ports;
    ports.reserve(batch.entries.size());
    for (const Batch::Entry &entry : batch.entries)
        ports.append(entry.port);
    QCoro::Task<CoreProcess::Readiness> waiting = core_->waitUntilListening(ports, coreStartLimit);
    const CoreProcess::Readiness readiness = co_await waiting;
    // Cancellation is checked first, so a cancelled start returns false without logging a failure.
    if (cancelled_)
        co_return false;
    if (readiness == CoreProcess::Readiness::exited) {
        logLine(QStringLiteral("测速核心已退出 (code %1)").arg(core_->lastExitCode()));
        co_return false;
    }
    if (readiness == CoreProcess::Readiness::timedOut) {
        logLine(QStringLiteral("测速核心 %1 ms 内未就绪").arg(coreStartLimit.count()));
        co_return false;
    }
    logLine(QStringLiteral("测速核心就绪: %1 个节点, %2 ms").arg(batch.entries.size()).arg(clock.elapsed()));
    // The reported time starts after the configuration file is written. It covers the process
    // start and the wait for all the ports.
    Q_EMIT coreReady(core_->processId(), ports, clock.elapsed());
    co_return true;
}

QCoro::Task<void> RealDelayTester::requestThrough(Run &run, const Batch &batch, qsizetype entry)
{
    // The request thread is made on the first request and kept until the tester is destroyed.
    if (!requestThread_)
        requestThread_ = std::make_unique<ProbeThread>(QStringLiteral("real delay requests"));
    const Batch::Entry measured = batch.entries[entry];
    const ProbeTarget target = run.target;
    // The port and target are copied into the launch function, so the request on the other thread
    // never touches run or batch. The DelayRequest takes the thread's object as its parent.
    ProbeThread::Outcome<int> outcome(
        *requestThread_, [port = measured.port, target](QObject *home, std::function<void(int)> report) {
            (new DelayRequest(home, port, target, std::move(report)))->start();
        });
    const int delayMs = co_await outcome;
    // A result that arrives after a cancel is dropped, so its node stays unmeasured.
    if (cancelled_)
        co_return;
    run.record(measured.position, delayMs);
}

// The core is asked to end, then killed; its configuration goes with it.
QCoro::Task<void> RealDelayTester::stopCore()
{
    if (core_)
        co_await core_->stop();
    core_.reset();
    coreConfig_.reset();
}
