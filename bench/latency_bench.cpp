// The latency tester over 1,000 loopback endpoints. With 16 lanes the ideal
// is ceil(1000 / 16) = 63 connect times one after another; BM_TestAll reports
// its wall time against that bound, measured from single connects made the
// same way (BM_OneConnect). The listeners run in a thread of their own, as
// real servers would not share the tester's event loop.

#include "services/latency_tester.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <QCoro/QCoroTimer>

#include "support/run_to_end.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int endpointCount = 1000;

// Listeners on 127.0.0.1 that accept every connection and drop it.
class ListenerThread : public QThread {
public:
    explicit ListenerThread(int count) : count_(count)
    {
        start();
        ports_ = ready_.get_future().get();
    }
    ~ListenerThread() override
    {
        quit();
        wait();
    }
    const std::vector<quint16> &ports() const { return ports_; }

protected:
    void run() override
    {
        std::vector<std::unique_ptr<QTcpServer>> servers;
        std::vector<quint16> ports;
        for (int i = 0; i < count_; ++i) {
            auto server = std::make_unique<QTcpServer>();
            server->setListenBacklogSize(64);
            if (!server->listen(QHostAddress::LocalHost, 0))
                qFatal("cannot listen on 127.0.0.1");
            QTcpServer *raw = server.get();
            QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] {
                while (QTcpSocket *socket = raw->nextPendingConnection()) {
                    socket->abort();
                    socket->deleteLater();
                }
            });
            ports.push_back(raw->serverPort());
            servers.push_back(std::move(server));
        }
        ready_.set_value(ports);
        exec();
    }

private:
    int count_;
    std::promise<std::vector<quint16>> ready_;
    std::vector<quint16> ports_;
};

ProxyNode loopbackNode(quint16 port)
{
    ProxyNode node;
    node.id = newNodeId();
    node.protocol = QStringLiteral("trojan");
    node.address = QStringLiteral("127.0.0.1");
    node.port = port;
    return node;
}

ListenerThread *runningListeners = nullptr;

ListenerThread &listeners()
{
    return *runningListeners;
}

// Median wall time of one probe, awaited alone, in milliseconds (the median,
// as a shared machine wakes a sleeping thread late now and then).
double medianConnectMs(LatencyTester &tester, int samples)
{
    const ProxyNode node = loopbackNode(listeners().ports().front());
    std::vector<qint64> times;
    QElapsedTimer clock;
    for (int i = 0; i < samples; ++i) {
        clock.start();
        runToEnd(tester._measureOne(node));
        times.push_back(clock.nsecsElapsed());
    }
    std::nth_element(times.begin(), times.begin() + samples / 2, times.end());
    return double(times[samples / 2]) / 1e6;
}

// Probes that take a fixed time and touch no network: what the lanes cost
// when every probe waits as long as a real server far away would make it.
class FixedTimeProbes : public LatencyTester {
public:
    explicit FixedTimeProbes(std::chrono::milliseconds probeTime) : probeTime_(probeTime) {}
    QCoro::Task<LatencyProbeResult> _measureOne(ProxyNode) override
    {
        co_await QCoro::sleepFor(probeTime_);
        co_return LatencyProbeResult{int(probeTime_.count()), LatencyFailure::none};
    }

private:
    std::chrono::milliseconds probeTime_;
};

void BM_OneConnect(benchmark::State &state)
{
    LatencyTester tester;
    const ProxyNode node = loopbackNode(listeners().ports().front());
    for (auto _ : state) {
        if (runToEnd(tester._measureOne(node)).latencyMs < 0)
            state.SkipWithError("the loopback connect failed");
    }
}

void BM_TestAll(benchmark::State &state)
{
    LatencyTester tester;
    QList<ProxyNode> nodes;
    for (quint16 port : listeners().ports())
        nodes.append(loopbackNode(port));
    const double oneConnectMs = medianConnectMs(tester, 501);
    const double laneBoundMs = std::ceil(double(nodes.size()) / double(LatencyTester::laneCount)) * oneConnectMs;

    QElapsedTimer clock;
    qint64 totalNs = 0;
    for (auto _ : state) {
        clock.start();
        const QList<ProxyNode> measured = runToEnd(tester.testAll(nodes, {}));
        totalNs += clock.nsecsElapsed();
        for (const ProxyNode &node : measured) {
            if (node.latencyMs.value_or(-1) < 0) {
                state.SkipWithError("a loopback probe failed");
                break;
            }
        }
    }
    const double wallMs = double(totalNs) / 1e6 / double(state.iterations());
    state.counters["one_connect_ms"] = oneConnectMs;
    state.counters["63_connects_ms"] = laneBoundMs;
    state.counters["wall_over_63"] = wallMs / laneBoundMs;
}

void BM_TestAllWithFixedProbeTime(benchmark::State &state)
{
    const std::chrono::milliseconds probeTime(state.range(0));
    FixedTimeProbes tester(probeTime);
    QList<ProxyNode> nodes;
    for (int i = 0; i < endpointCount; ++i)
        nodes.append(loopbackNode(quint16(1 + i)));
    for (auto _ : state)
        benchmark::DoNotOptimize(runToEnd(tester.testAll(nodes, {})).size());
    state.counters["63_probes_ms"] =
        std::ceil(double(endpointCount) / double(LatencyTester::laneCount)) * double(probeTime.count());
}

} // namespace

BENCHMARK(BM_TestAllWithFixedProbeTime)->ArgName("probe_ms")->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OneConnect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestAll)->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ListenerThread endpoints(endpointCount);
    runningListeners = &endpoints;
    return runBenchmarks(argc, argv);
}
