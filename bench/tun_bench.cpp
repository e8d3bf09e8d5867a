// TUN mode on Linux, in the two network namespaces of the road test
// (tests/integration/rig/tun_world.h); needs root, and says why it skips
// otherwise.
//
// BM_ClickToTraffic: what a click on "connect" in TUN mode costs until a
// program with no proxy settings has its first page by name: the core
// starts, the helper (run directly, without the password prompt) puts the
// rules up, and curl resolves the name through the core and fetches. The
// rules going down and the core stopping are not timed.
//
// BM_DownloadThroughTunAgainstSocks: one 64 MiB download by curl through the
// mode (no proxy setting) and the same one through the core's SOCKS inbound
// (curl -x socks5h://127.0.0.1:20808), each MB/s, and tun_over_socks, the
// ratio of the two rates: the cost of the redirect and the DNS look-up.
//
// BM_UdpRoundTrip: one 64-byte datagram to the UDP echo server and its
// answer, from a program with no proxy settings, through the mode (the
// helper's relay, the core's SOCKS inbound, the node): the time per
// iteration on one socket, whose association is open. Counters: direct_us
// (the same without the mode, straight to the host), tun_first_us (a new
// socket's first datagram, which opens its association) and
// tun_over_direct.
#include "rig/tun_world.h"
#include "services/tun_rules.h"
#include "services/tun_service.h"
#include "services/xray_service.h"

#include "support/run_to_end.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

TunWorld *world = nullptr;
QString skipReason;
constexpr qint64 downloadBytes = 64LL * 1024 * 1024;

std::shared_ptr<TunRules> rulesRunDirectly()
{
    return std::make_shared<TunRules>(
        TunRules::Setup{QStringLiteral(TUN_HELPER), {}, world->folder() + QStringLiteral("/bench.state")});
}

void BM_ClickToTraffic(benchmark::State &state)
{
    if (!world) {
        state.SkipWithError(skipReason.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        TunService tun(TunService::Setup{world->folder() + QStringLiteral("/tun"), {}, {}, {}}, rulesRunDirectly());
        const TunRules::Ports ports = world->startCore();
        runToEnd(tun.start({TunWorld::node()}, ports));
        const TunWorld::Outcome page = world->fetch(TunWorld::pageUrl());
        state.PauseTiming();
        runToEnd(tun.stop());
        world->stopCore();
        if (page.exitCode != 0) {
            state.SkipWithError("the page did not come through the mode");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClickToTraffic)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DownloadThroughTunAgainstSocks(benchmark::State &state)
{
    if (!world) {
        state.SkipWithError(skipReason.toStdString().c_str());
        return;
    }
    TunService tun(TunService::Setup{world->folder() + QStringLiteral("/tun"), {}, {}, {}}, rulesRunDirectly());
    const TunRules::Ports ports = world->startCore();
    runToEnd(tun.start({TunWorld::node()}, ports));
    const QString url = TunWorld::bigPageUrl(downloadBytes);
    const QStringList quiet = {QStringLiteral("-o"), QStringLiteral("/dev/null")};
    double tunSeconds = 0;
    double socksSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const TunWorld::Outcome throughTun = world->fetch(url, quiet, 120);
        tunSeconds += clock.nsecsElapsed() / 1e9;
        clock.restart();
        const TunWorld::Outcome throughSocks = world->fetch(
            url, quiet + QStringList{QStringLiteral("-x"), QStringLiteral("socks5h://127.0.0.1:%1").arg(XrayService::socksInboundPort)}, 120);
        socksSeconds += clock.nsecsElapsed() / 1e9;
        if (throughTun.exitCode != 0 || throughSocks.exitCode != 0) {
            const QByteArray why = "a download failed: through the mode: " + throughTun.output.trimmed()
                                   + "; through SOCKS: " + throughSocks.output.trimmed();
            state.SkipWithError(why.constData());
            break;
        }
    }
    runToEnd(tun.stop());
    world->stopCore();
    const double megabytes = double(downloadBytes) * double(state.iterations()) / 1e6;
    if (tunSeconds > 0 && socksSeconds > 0) {
        state.counters["tun_MBps"] = megabytes / tunSeconds;
        state.counters["socks_MBps"] = megabytes / socksSeconds;
        state.counters["tun_over_socks"] = socksSeconds / tunSeconds;
    }
}
BENCHMARK(BM_DownloadThroughTunAgainstSocks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The mean time in microseconds of `rounds` exchanges with the direct
// host, each from a new socket when `newSockets`; -1 when one is unanswered.
double meanRoundTrip(int rounds, bool newSockets)
{
    const QByteArray datagram(64, 'b');
    TunWorld::UdpClient reused;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        const bool answered = newSockets ? TunWorld::udpExchange(TunWorld::directAddress, datagram).has_value()
                                         : reused.exchange(TunWorld::directAddress, datagram).has_value();
        if (!answered)
            return -1;
    }
    return clock.nsecsElapsed() / 1e3 / rounds;
}

void BM_UdpRoundTrip(benchmark::State &state)
{
    if (!world) {
        state.SkipWithError(skipReason.toStdString().c_str());
        return;
    }
    const double direct = meanRoundTrip(200, false);
    TunService tun(TunService::Setup{world->folder() + QStringLiteral("/tun"), {}, {}, {}}, rulesRunDirectly());
    const TunRules::Ports ports = world->startCore();
    runToEnd(tun.start({TunWorld::node()}, ports));
    const double first = meanRoundTrip(20, true);
    const QByteArray datagram(64, 'b');
    TunWorld::UdpClient client;
    bool answered = client.exchange(TunWorld::directAddress, datagram).has_value();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        if (!client.exchange(TunWorld::directAddress, datagram))
            answered = false;
    }
    const double throughTun = clock.nsecsElapsed() / 1e3 / double(state.iterations());
    runToEnd(tun.stop());
    world->stopCore();
    if (direct < 0 || first < 0 || !answered) {
        state.SkipWithError("a datagram went unanswered");
        return;
    }
    state.counters["direct_us"] = direct;
    state.counters["tun_first_us"] = first;
    state.counters["tun_over_direct"] = throughTun / direct;
}
BENCHMARK(BM_UdpRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    skipReason = TunWorld::missingPrerequisite();
    std::unique_ptr<TunWorld> made;
    if (skipReason.isEmpty()) {
        try {
            made = std::make_unique<TunWorld>();
            world = made.get();
        } catch (const std::exception &error) {
            skipReason = QString::fromUtf8(error.what());
        }
    }
    const int result = runBenchmarks(argc, argv);
    world = nullptr;
    return result;
}
