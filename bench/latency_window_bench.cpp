// What a latency test costs the window's thread, on the real window (off
// screen) over the real controller and services (tests/ui/ui_world.h):
//
// BM_OneResult/N: one latency result with N nodes listed and the node list
//   open, from the probe's end to the repaint. Probes are held and released
//   one by one, so only the window's share is timed. Should not grow with N
//   (window_cpu_us_per_result; the first result is counted apart).
// BM_LoopbackTest/N: a whole test over N nodes on loopback (every other one
//   listening, in a thread of its own as a real server would be, the rest
//   refused): the longest stretch the window's thread did not turn its event
//   loop (longest_frame_ms), its CPU time over the test (window_cpu_ms), and
//   the connect times measured for the listening nodes (median, p90), which
//   should not depend on N.
// BM_ClickToConnected: a click on the power button until the state says
//   connected, with the screens' stand-in core opening its inbounds after
//   300 ms, against that core's own time from start to both inbounds
//   accepting (core_ready_ms). Uses the fixed inbound ports 20808/20809.

#include "common/async.h"
#include "common/service_container.h"
#include "pages/home_page.h"
#include "pages/widgets/node_list.h"
#include "pages/widgets/node_selector.h"
#include "controllers/app_controller.h"
#include "services/latency_tester.h"

#include "support/await.h"
#include "support/wait.h"
#include "support/bench_main.h"
#include "ui/ui_world.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <coroutine>
#include <ctime>
#include <deque>
#include <future>
#include <memory>
#include <vector>

namespace {

using ui_test::World;
using ui_test::WorldOptions;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QList<ProxyNode> syntheticNodes(int count, quint16 openPort, quint16 closedPort)
{
    QList<ProxyNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        ProxyNode node = ui_test::node(QStringLiteral("节点 %1 · 香港 IPLC 专线").arg(i), i % 2 == 0 ? openPort : closedPort);
        node.id = QStringLiteral("bench-node-%1").arg(i);
        nodes.append(node);
    }
    return nodes;
}

NodeSelector *selectorOf(World &world)
{
    return world.home()->findChild<NodeSelector *>();
}

// Probes that end only when released, oldest first, with the value given.
class HeldProbes : public LatencyTester {
public:
    QCoro::Task<LatencyProbeResult> _measureOne(ProxyNode) override
    {
        const int latencyMs = co_await Hold{this};
        co_return LatencyProbeResult{latencyMs, latencyMs < 0 ? LatencyFailure::refused : LatencyFailure::none};
    }

    void releaseOldest(int value)
    {
        value_ = value;
        const std::coroutine_handle<> next = held_.front();
        held_.pop_front();
        next.resume();
    }

private:
    struct Hold {
        explicit Hold(HeldProbes *probes) : probes(probes) {}
        HeldProbes *probes;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { probes->held_.push_back(waiting); }
        int await_resume() const { return probes->value_; }
    };
    std::deque<std::coroutine_handle<>> held_;
    int value_ = 0;
};

void BM_OneResult(benchmark::State &state)
{
    const int count = int(state.range(0));
    HeldProbes *probes = nullptr;
    WorldOptions options;
    options.withCore = false;
    options.replaceServices = [&probes](ServiceContainer &services) {
        services.registerFactory<LatencyTester>([&probes](ServiceContainer &) {
            auto made = std::make_unique<HeldProbes>();
            probes = made.get();
            return made;
        });
    };
    auto world = std::make_unique<World>(options);
    world->start();
    testing_support::await(world->app().nodeLists().onPremiumNodesLoaded(syntheticNodes(count, 443, 443)));
    selectorOf(*world)->openPopup();
    QApplication::processEvents();
    startWithoutWaiting(world->app().testLatencies(), QStringLiteral("bench"));

    // The first result pays once for what the whole test shares (copies of
    // the list made for the results): reported apart from the steady cost.
    const double firstBefore = threadCpuMs();
    probes->releaseOldest(10);
    QApplication::processEvents();
    state.counters["first_result_cpu_ms"] = threadCpuMs() - firstBefore;

    int released = 0;
    const double cpuBefore = threadCpuMs();
    for (auto _ : state) {
        probes->releaseOldest(10 + released % 500);
        ++released;
        QApplication::processEvents();
    }
    const double cpuMs = threadCpuMs() - cpuBefore;
    state.counters["window_cpu_us_per_result"] = cpuMs * 1e3 / double(released);
    // The test is left unfinished: its held probes are dropped with the world.
    world.reset();
}
BENCHMARK(BM_OneResult)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(900)->Unit(benchmark::kMicrosecond);

// Listeners on 127.0.0.1 that accept every connection and drop it, in a
// thread of their own.
class ListenerThread : public QThread {
public:
    ListenerThread()
    {
        start();
        port_ = ready_.get_future().get();
    }
    ~ListenerThread() override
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
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on 127.0.0.1");
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        ready_.set_value(server.serverPort());
        exec();
    }

private:
    std::promise<quint16> ready_;
    quint16 port_ = 0;
};

quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The longest time between two turns of this thread's event loop, seen by a
// timer that wants to fire every `period`.
class FrameWatch {
public:
    static constexpr int periodMs = 4;
    FrameWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(periodMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestNs_ = std::max(longestNs_, clock_.nsecsElapsed());
            clock_.start();
        });
        clock_.start();
        timer_.start();
    }
    double longestMs() const { return double(longestNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longestNs_ = 0;
};

double percentile(std::vector<int> values, double share)
{
    if (values.empty())
        return -1;
    const auto at = values.begin() + qsizetype(double(values.size() - 1) * share);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

void BM_LoopbackTest(benchmark::State &state)
{
    const int count = int(state.range(0));
    ListenerThread listener;
    const quint16 closed = refusedPort();
    WorldOptions options;
    options.withCore = false;
    World world(options);
    world.start();
    const QList<ProxyNode> nodes = syntheticNodes(count, listener.port(), closed);
    testing_support::await(world.app().nodeLists().onPremiumNodesLoaded(nodes));
    selectorOf(world)->openPopup();
    QApplication::processEvents();

    std::vector<int> loopbackMs;
    double longestFrameMs = 0;
    double cpuMs = 0;
    double wallMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        auto done = world.app().subscribe([&](const AppState &previous, const AppState &current) {
            if (previous.testingLatency && !current.testingLatency)
                loop.quit();
        });
        FrameWatch frames;
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = threadCpuMs();
        startWithoutWaiting(world.app().testLatencies(), QStringLiteral("bench"));
        loop.exec();
        cpuMs += threadCpuMs() - cpuBefore;
        wallMs += double(wall.nsecsElapsed()) / 1e6;
        longestFrameMs = std::max(longestFrameMs, frames.longestMs() - FrameWatch::periodMs);
        for (const ProxyNode &node : world.app().state().nodes)
            if (node.port == listener.port())
                loopbackMs.push_back(node.latencyMs.value_or(-1));
    }
    const double runs = double(state.iterations());
    state.counters["window_cpu_ms"] = cpuMs / runs;
    state.counters["wall_ms"] = wallMs / runs;
    state.counters["longest_frame_ms"] = longestFrameMs;
    state.counters["loopback_median_ms"] = percentile(loopbackMs, 0.5);
    state.counters["loopback_p90_ms"] = percentile(loopbackMs, 0.9);
    state.counters["loopback_failed"] = double(std::count(loopbackMs.begin(), loopbackMs.end(), -1));
}
BENCHMARK(BM_LoopbackTest)->Arg(10)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackTest)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(100);
}

bool bothInboundsAccept()
{
    return accepts(20808) && accepts(20809);
}

constexpr int coreReadyDelayMs = 300;

// The stand-in core started alone: start to both inbounds accepting.
double coreReadyMs()
{
    QProcess core;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKE_CORE_READY_AFTER_MS"), QString::number(coreReadyDelayMs));
    core.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    core.start(QStringLiteral(TARVO_FAKE_CORE), {});
    while (!bothInboundsAccept() && clock.elapsed() < 5000)
        QThread::msleep(1);
    const double readyMs = double(clock.nsecsElapsed()) / 1e6;
    core.kill();
    core.waitForFinished(2000);
    return readyMs;
}

void BM_ClickToConnected(benchmark::State &state)
{
    if (bothInboundsAccept()) {
        state.SkipWithError("20808/20809 are in use");
        return;
    }
    double coreMs = 0;
    double clickMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        coreMs += coreReadyMs();
        WorldOptions options;
        options.coreReadyDelay = std::chrono::milliseconds(coreReadyDelayMs);
        World world(options);
        world.start();
        auto *power = world.window()->findChild<QWidget *>(QStringLiteral("powerButton"));
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        ui_test::click(power);
        testing_support::waitUntil([&] { return world.app().state().conn != ConnState::connecting
                                                && world.app().state().conn != ConnState::disconnected; },
                                   std::chrono::seconds(10));
        clickMs += double(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        if (world.app().state().conn != ConnState::connected)
            state.SkipWithError("the connect failed");
        testing_support::await(world.app().disconnect());
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["core_ready_ms"] = coreMs / runs;
    state.counters["click_to_connected_ms"] = clickMs / runs;
    state.counters["ratio"] = clickMs / coreMs;
}
BENCHMARK(BM_ClickToConnected)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    drawOffScreenUnlessTold();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TarvoApp::applyTheme();
    return runBenchmarks(argc, argv);
}
