#include "services/real_delay_tester.h"

#include "common/errors.h"
#include "common/json.h"
#include "services/debug_log_service.h"
#include "services/xray_service.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <coroutine>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include "platform/win/kill_on_close_job.h"
#endif

using namespace std::chrono_literals;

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
        connect(socket_, &QSslSocket::connected, this, [this] {
            if (!target_.tls)
                send();
        });
        connect(socket_, &QSslSocket::encrypted, this, &DelayRequest::send);
        connect(socket_, &QSslSocket::readyRead, this, &DelayRequest::onReadyRead);
        connect(socket_, &QSslSocket::errorOccurred, this, [this] { finish(-1); });
        connect(socket_, &QSslSocket::disconnected, this, [this] { finish(-1); });
        auto *limit = new QTimer(this);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this] { finish(-1); });
        limit->start(RealDelayTester::requestLimit);
        clock_.start();
        if (target_.tls)
            socket_->connectToHostEncrypted(target_.host, target_.port);
        else
            socket_->connectToHost(target_.host, target_.port);
    }

private:
    void send()
    {
        socket_->write("GET " + target_.pathAndQuery + " HTTP/1.1\r\nHost: " + target_.host.toUtf8()
                       + "\r\nUser-Agent: tarvo/0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    }

    void onReadyRead()
    {
        received_ += socket_->readAll();
        const qsizetype end = received_.indexOf("\r\n");
        if (end < 0) {
            if (received_.size() > 4096)
                finish(-1);
            return;
        }
        const int elapsed = int(clock_.elapsed());
        // "HTTP/1.1 204 No Content"
        const QList<QByteArray> parts = received_.left(end).split(' ');
        const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/") ? parts[1].toInt() : 0;
        finish(status == 200 || status == 204 ? elapsed : -1);
    }

    void finish(int delayMs)
    {
        if (finished_)
            return;
        finished_ = true;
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

// A thread with its own event loop where the requests' sockets live, so that
// a busy window neither delays a request nor lengthens its time.
class DelayRequestThread {
public:
    DelayRequestThread() : home_(new QObject)
    {
        home_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, home_, &QObject::deleteLater);
        thread_.setObjectName(QStringLiteral("real delay requests"));
        thread_.start();
    }
    ~DelayRequestThread()
    {
        thread_.quit();
        thread_.wait();
    }
    Q_DISABLE_COPY_MOVE(DelayRequestThread)

    void request(quint16 inboundPort, ProbeTarget target, std::function<void(int)> report)
    {
        QObject *home = home_;
        QMetaObject::invokeMethod(home_, [home, inboundPort, target = std::move(target), report = std::move(report)] {
            (new DelayRequest(home, inboundPort, target, report))->start();
        });
    }

private:
    QThread thread_;
    QObject *home_; // deleted on the thread when it ends
};

namespace {

// Waits for one request on the request thread; resumes on the thread of
// `inbox` from its event loop.
class RequestOutcome {
public:
    RequestOutcome(QObject &inbox, DelayRequestThread &thread, quint16 inboundPort, ProbeTarget target)
        : inbox_(&inbox), thread_(thread), inboundPort_(inboundPort), target_(std::move(target))
    {
    }

    bool await_ready() const { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        thread_.request(inboundPort_, target_, [inbox = inbox_, waiting, this](int delayMs) {
            QMetaObject::invokeMethod(inbox, [waiting, delayMs, this] {
                delayMs_ = delayMs;
                waiting.resume();
            }, Qt::QueuedConnection);
        });
    }

    int await_resume() const { return delayMs_; }

private:
    QObject *inbox_;
    DelayRequestThread &thread_;
    quint16 inboundPort_;
    ProbeTarget target_;
    int delayMs_ = -1;
};

// `count` distinct free ports on 127.0.0.1, none of them the fixed inbound
// ports of the connected core. All are held open until all are found.
QList<quint16> freeLoopbackPorts(qsizetype count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<quint16> ports;
    while (ports.size() < count) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
            throw PlatformError(server->errorString());
        const quint16 port = server->serverPort();
        if (port != XrayService::socksInboundPort && port != XrayService::httpInboundPort)
            ports.append(port);
        held.push_back(std::move(server));
    }
    return ports;
}

QCoro::Task<void> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

Json socksInbound(const QString &tag, quint16 port)
{
    Json inbound = Json::object();
    inbound["tag"] = toJsonString(tag);
    inbound["port"] = port;
    inbound["listen"] = "127.0.0.1";
    inbound["protocol"] = "socks";
    inbound["settings"] = {{"auth", "noauth"}, {"udp", false}};
    return inbound;
}

} // namespace

// The core process of one batch and its configuration file; the process is
// killed when this goes, and however this program ends it ends too.
class TemporaryCore {
public:
    TemporaryCore() = default;
    ~TemporaryCore() { kill(); }
    Q_DISABLE_COPY_MOVE(TemporaryCore)

    void start(const QString &binary, const Json &config)
    {
        // The outbounds name the nodes' ids and passwords: the owner's alone
        // (a temporary file is made so).
        config_.setFileTemplate(QDir::tempPath() + QStringLiteral("/tarvo-delay-XXXXXX.json"));
        const QByteArray text = dumpPretty(config).toUtf8();
        if (!config_.open() || config_.write(text) != text.size() || !config_.flush())
            throw PlatformError(config_.errorString());
        config_.close();
        process_ = std::make_unique<QProcess>();
        process_->setProgram(binary);
        process_->setArguments({QStringLiteral("run"), QStringLiteral("-c"), config_.fileName()});
        process_->setWorkingDirectory(QFileInfo(binary).absolutePath());
        // Its output is of no use here and must not fill a pipe.
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
        process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process_->start();
        if (!process_->waitForStarted(int(RealDelayTester::coreStartLimit.count())))
            throw PlatformError(process_->errorString());
#ifdef Q_OS_WIN
        if (!job_.assign(static_cast<unsigned long>(process_->processId())))
            logLine(QStringLiteral("无法将测速核心加入作业对象"));
#endif
    }

    bool isRunning() const { return process_ && process_->state() == QProcess::Running; }
    qint64 processId() const { return process_ ? process_->processId() : 0; }
    int exitCode() const { return process_ ? process_->exitCode() : 0; }

    // Asked to end, then killed; returns once it has ended.
    QCoro::Task<void> stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning) {
            config_.remove();
            co_return;
        }
        QProcess *process = process_.get();
#ifdef Q_OS_WIN
        process->kill();
#else
        process->terminate();
#endif
        if (!co_await qCoro(process).waitForFinished(2s)) {
            process->kill();
            co_await qCoro(process).waitForFinished(2s);
        }
        config_.remove();
    }

    void kill()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(3000);
        }
        config_.remove();
    }

private:
    std::unique_ptr<QProcess> process_;
    QTemporaryFile config_;
#ifdef Q_OS_WIN
    win::KillOnCloseJob job_;
#endif
};

struct RealDelayTester::Batch {
    struct Entry {
        qsizetype position = -1; // in the input list
        quint16 port = 0;
    };
    QList<Entry> entries;
    Json config;
    qsizetype next = 0; // the next entry a lane takes
};

struct RealDelayTester::Run {
    QList<ProxyNode> input;
    ProbeTarget target;
    QList<std::optional<int>> landed; // per position: the result that landed there
    QList<qsizetype> measuredFrom; // per position: which position's node was measured
    QHash<QString, qsizetype> positionById;
    std::function<void(const ProxyNode &)> onMeasured;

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

RealDelayTester::RealDelayTester(const XrayService &xray) : xray_(xray), inbox_(std::make_unique<QObject>()) {}

RealDelayTester::~RealDelayTester()
{
    if (core_)
        core_->kill();
    requestThread_.reset();
    inbox_.reset();
}

void RealDelayTester::cancel()
{
    if (!running_)
        return;
    cancelled_ = true;
    // Requests still in flight through it end at once.
    if (core_)
        core_->kill();
}

QCoro::Task<QList<ProxyNode>> RealDelayTester::testAll(QList<ProxyNode> nodes, QString probeUrl,
                                                       std::function<void(const ProxyNode &)> onMeasured)
{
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
        for (qsizetype from = 0; from < nodes.size() && !cancelled_; from += batchLimit)
            co_await runBatch(run, from, std::min(from + batchLimit, nodes.size()));
    } else {
        logLine(QStringLiteral("测速地址无效，须为 http 或 https 地址"));
        for (qsizetype i = 0; i < nodes.size(); ++i)
            run.record(i, -1);
    }

    QList<ProxyNode> results;
    results.reserve(nodes.size());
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
    Batch batch;
    Json inbounds = Json::array();
    Json outbounds = Json::array();
    Json rules = Json::array();
    // Whatever no rule names goes nowhere.
    outbounds.push_back({{"tag", "block"}, {"protocol", "blackhole"}});
    QList<quint16> ports;
    try {
        ports = freeLoopbackPorts(to - from);
    } catch (...) {
        logLine(QStringLiteral("无法分配本地端口: ") + errorText(std::current_exception()));
        for (qsizetype position = from; position < to; ++position)
            run.record(position, -1);
        co_return;
    }
    for (qsizetype position = from; position < to; ++position) {
        Json outbound;
        try {
            outbound = XrayService::_buildOutbound(run.input[position]);
        } catch (...) {
            run.record(position, -1);
            continue;
        }
        const QString index = QString::number(batch.entries.size());
        const quint16 port = ports[position - from];
        outbound["tag"] = toJsonString(QStringLiteral("out-") + index);
        outbounds.push_back(std::move(outbound));
        inbounds.push_back(socksInbound(QStringLiteral("in-") + index, port));
        rules.push_back({{"type", "field"},
                         {"inboundTag", Json::array({toJsonString(QStringLiteral("in-") + index)})},
                         {"outboundTag", toJsonString(QStringLiteral("out-") + index)}});
        batch.entries.append({position, port});
    }
    if (batch.entries.isEmpty())
        co_return;

    batch.config = Json::object();
    batch.config["log"] = {{"loglevel", "warning"}};
    batch.config["inbounds"] = std::move(inbounds);
    batch.config["outbounds"] = std::move(outbounds);
    batch.config["routing"] = {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};

    bool ready = false;
    try {
        ready = co_await startCore(batch);
    } catch (...) {
        logLine(QStringLiteral("测速核心启动失败: ") + errorText(std::current_exception()));
    }
    if (!ready) {
        co_await stopCore();
        if (!cancelled_)
            for (const Batch::Entry &entry : batch.entries)
                run.record(entry.position, -1);
        co_return;
    }

    std::vector<QCoro::Task<void>> lanes;
    for (qsizetype lane = 0; lane < std::min(laneCount, batch.entries.size()); ++lane)
        lanes.push_back(runLane(run, batch));
    for (const QCoro::Task<void> &lane : lanes)
        co_await lane;
    co_await stopCore();
}

QCoro::Task<bool> RealDelayTester::startCore(Batch &batch)
{
    const QString binary = xray_._resolveXrayBinary();
    core_ = std::make_unique<TemporaryCore>();
    QElapsedTimer clock;
    clock.start();
    core_->start(binary, batch.config);
    const QDeadlineTimer deadline(coreStartLimit);
    for (const Batch::Entry &entry : batch.entries) {
        while (!accepts(entry.port)) {
            if (cancelled_)
                co_return false;
            if (!core_->isRunning()) {
                logLine(QStringLiteral("测速核心已退出 (code %1)").arg(core_->exitCode()));
                co_return false;
            }
            if (deadline.hasExpired()) {
                logLine(QStringLiteral("测速核心 %1 ms 内未就绪").arg(coreStartLimit.count()));
                co_return false;
            }
            co_await pause(5ms);
        }
    }
    if (cancelled_)
        co_return false;
    QList<quint16> ports;
    ports.reserve(batch.entries.size());
    for (const Batch::Entry &entry : batch.entries)
        ports.append(entry.port);
    logLine(QStringLiteral("测速核心就绪: %1 个节点, %2 ms").arg(batch.entries.size()).arg(clock.elapsed()));
    Q_EMIT coreReady(core_->processId(), ports, clock.elapsed());
    co_return true;
}

QCoro::Task<void> RealDelayTester::runLane(Run &run, Batch &batch)
{
    if (!requestThread_)
        requestThread_ = std::make_unique<DelayRequestThread>();
    while (!cancelled_ && batch.next < batch.entries.size()) {
        const Batch::Entry entry = batch.entries[batch.next++];
        // A named awaiter: GCC 12 mishandles some temporary awaiters.
        RequestOutcome outcome(*inbox_, *requestThread_, entry.port, run.target);
        const int delayMs = co_await outcome;
        if (cancelled_)
            co_return;
        run.record(entry.position, delayMs);
    }
}

QCoro::Task<void> RealDelayTester::stopCore()
{
    if (!core_)
        co_return;
    co_await core_->stop();
    core_.reset();
}
