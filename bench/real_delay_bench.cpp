// The real delay test over 200 loopback nodes, through the real core
// (Debian's v2ray behind tools/dev-core) and a real v2ray server. With 16
// requests in flight the ideal request phase is ceil(200 / 16) = 13 request
// times of one node one after another; BM_RealDelay200 reports its request
// phase against that bound (request_over_13), and how long the temporary core
// took to accept on all 200 inbounds (core_start_ms). BM_OneRequest measures
// the one-node request time the bound is made of, made the same way: a GET
// through a SOCKS inbound of the core, timed to the status line.
//
// answer_ms 0: the probe answers at once, so a request is all processor
// work in the three programs on its road (client core, server, probe), and
// 16 at once on a machine of few cores share them; answer_ms 20: the probe
// answers after 20 ms, as a server far away would, and the waiting, which
// the lanes can overlap, dominates.

#include "common/json.h"
#include "models/node.h"
#include "services/real_delay_tester.h"
#include "services/xray_config_builder.h"
#include "services/xray_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "support/run_to_end.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

constexpr int nodeCount = 200;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForListener(quint16 port, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(10);
    }
    return false;
}

// The probe page: "204 No Content" after `answerDelay` (0: at once), on a
// thread of its own as a real server would not share the tester's event loop.
class ProbeServerThread : public QThread {
public:
    explicit ProbeServerThread(int answerDelayMs) : answerDelayMs_(answerDelayMs)
    {
        start();
        port_ = ready_.get_future().get();
    }
    ~ProbeServerThread() override
    {
        quit();
        wait();
    }
    quint16 port() const { return port_; }

protected:
    void run() override
    {
        QTcpServer server;
        server.setListenBacklogSize(256);
        server.listen(QHostAddress::LocalHost, 0);
        const int delayMs = answerDelayMs_;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, delayMs] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, delayMs] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const auto answer = [socket] {
                        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    };
                    if (delayMs > 0)
                        QTimer::singleShot(delayMs, socket, answer);
                    else
                        answer();
                });
            }
        });
        ready_.set_value(server.serverPort());
        exec();
    }

private:
    int answerDelayMs_;
    std::promise<quint16> ready_;
    quint16 port_ = 0;
};

// A program run for the whole bench, killed with it.
class Child {
public:
    Child(const QString &program, const QStringList &arguments)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process_.start();
        process_.waitForStarted(10000);
    }
    ~Child()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }

private:
    QProcess process_;
};

struct World {
    QTemporaryDir dir;
    ProbeServerThread atOnce{0};
    // A server far away, roughly: the answer waits 20 ms.
    ProbeServerThread farAway{20};
    quint16 serverPort = freePort();
    QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<Child> server;
    std::optional<Child> singleCore;
    quint16 singleInbound = freePort();
    std::optional<XrayService> xray;
    QList<ProxyNode> nodes;

    World()
    {
        // The application folder: the core shim where the runner looks.
        QDir().mkpath(dir.filePath(QStringLiteral("app/xray-core/bin")));
        QFile::link(QStringLiteral(TARVO_SOURCE_DIR "/tools/dev-core/xray"),
                    dir.filePath(QStringLiteral("app/xray-core/bin/xray")));
        xray.emplace(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("support")));

        writeJson(QStringLiteral("server.json"),
                  Json{{"log", {{"loglevel", "warning"}}},
                       {"inbounds", Json::array({Json{{"listen", "127.0.0.1"},
                                                      {"port", serverPort},
                                                      {"protocol", "vless"},
                                                      {"settings", {{"clients", Json::array({Json{{"id", uuid.toStdString()}}})},
                                                                    {"decryption", "none"}}},
                                                      {"streamSettings", {{"network", "tcp"}}}}})},
                       {"outbounds", Json::array({Json{{"protocol", "freedom"}}})}});
        server.emplace(QStringLiteral("/usr/bin/v2ray"), QStringList{QStringLiteral("-config"), file(QStringLiteral("server.json"))});
        if (!waitForListener(serverPort, 15000))
            qFatal("the v2ray server did not come up");

        for (int i = 0; i < nodeCount; ++i) {
            ProxyNode node;
            node.id = newNodeId();
            node.name = QStringLiteral("bench %1").arg(i);
            node.protocol = QStringLiteral("vless");
            node.address = QStringLiteral("127.0.0.1");
            node.port = serverPort;
            node.userId = uuid;
            node.network = QStringLiteral("tcp");
            node.security = QStringLiteral("none");
            nodes.append(node);
        }

        // One core with one inbound and one outbound, for the one-node times.
        QList<qsizetype> rejected;
        const QList<xray_config::ProbeRoute> single = {{&nodes.first(), singleInbound}};
        writeJson(QStringLiteral("single.json"), xray_config::manyNodesConfig(single, rejected));
        singleCore.emplace(xray->coreExecutable(),
                           QStringList{QStringLiteral("run"), QStringLiteral("-c"), file(QStringLiteral("single.json"))});
        if (!waitForListener(singleInbound, 15000))
            qFatal("the single-node core did not come up");
    }

    QString file(const QString &name) const { return dir.filePath(name); }
    void writeJson(const QString &name, const Json &json) const
    {
        QFile out(file(name));
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray::fromStdString(json.dump()));
    }
    const ProbeServerThread &probe(int answerDelayMs) const { return answerDelayMs > 0 ? farAway : atOnce; }
    QString probeUrl(int answerDelayMs) const
    {
        return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(probe(answerDelayMs).port());
    }
};

World *world = nullptr;

// One GET through the single-node core's SOCKS inbound, from the start of
// the connection to the status line, in nanoseconds; -1 on a failure.
qint64 oneRequestNs(int answerDelayMs)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), world->singleInbound));
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QStringLiteral("127.0.0.1"), world->probe(answerDelayMs).port());
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET /generate_204 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray received;
    while (!received.contains("\r\n")) {
        if (!socket.waitForReadyRead(5000))
            return -1;
        received += socket.readAll();
    }
    const qint64 elapsed = clock.nsecsElapsed();
    socket.abort();
    return received.startsWith("HTTP/1.1 204") ? elapsed : -1;
}

double medianOneRequestMs(int answerDelayMs, int samples)
{
    std::vector<qint64> times;
    for (int i = 0; i < samples; ++i) {
        const qint64 ns = oneRequestNs(answerDelayMs);
        if (ns < 0)
            return -1;
        times.push_back(ns);
    }
    std::nth_element(times.begin(), times.begin() + samples / 2, times.end());
    return double(times[samples / 2]) / 1e6;
}

void BM_OneRequest(benchmark::State &state)
{
    for (auto _ : state)
        if (oneRequestNs(int(state.range(0))) < 0)
            state.SkipWithError("the request through the core failed");
}

void BM_RealDelay200(benchmark::State &state)
{
    const int answerDelayMs = int(state.range(0));
    RealDelayTester tester(*world->xray);
    qint64 coreStartMs = 0;
    qint64 readyAtNs = 0;
    QElapsedTimer clock;
    QObject::connect(&tester, &RealDelayTester::coreReady, &tester, [&](qint64, const QList<quint16> &, qint64 startMs) {
        coreStartMs += startMs;
        readyAtNs = clock.nsecsElapsed();
    });
    const double oneRequestMs = medianOneRequestMs(answerDelayMs, answerDelayMs > 0 ? 21 : 101);
    if (oneRequestMs < 0) {
        state.SkipWithError("the request through the core failed");
        return;
    }
    const double boundMs = std::ceil(double(nodeCount) / double(RealDelayTester::laneCount)) * oneRequestMs;
    qint64 wallNs = 0;
    qint64 requestNs = 0;
    double reportedMs = 0;
    for (auto _ : state) {
        qint64 lastAt = 0;
        clock.start();
        const QList<ProxyNode> measured = runToEnd(tester.testAll(world->nodes, world->probeUrl(answerDelayMs), [&](const ProxyNode &) {
            lastAt = clock.nsecsElapsed();
        }));
        wallNs += clock.nsecsElapsed();
        requestNs += lastAt - readyAtNs;
        for (const ProxyNode &node : measured) {
            reportedMs += node.latencyMs.value_or(0);
            if (node.latencyMs.value_or(-1) < 0) {
                state.SkipWithError("a request through the core failed");
                return;
            }
        }
    }
    const double iterations = double(state.iterations());
    const double requestMs = double(requestNs) / 1e6 / iterations;
    state.counters["one_request_ms"] = oneRequestMs;
    state.counters["13_requests_ms"] = boundMs;
    state.counters["request_phase_ms"] = requestMs;
    state.counters["request_over_13"] = requestMs / boundMs;
    state.counters["mean_delay_ms"] = reportedMs / iterations / double(nodeCount);
    state.counters["core_start_ms"] = double(coreStartMs) / iterations;
    state.counters["wall_ms"] = double(wallNs) / 1e6 / iterations;
}

} // namespace

BENCHMARK(BM_OneRequest)->ArgName("answer_ms")->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealDelay200)->ArgName("answer_ms")->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    World w;
    world = &w;
    const int result = runBenchmarks(argc, argv);
    world = nullptr;
    return result;
}
