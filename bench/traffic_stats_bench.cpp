// What one traffic reading costs: a QueryStats round trip to the core's
// statistics service (Debian's v2ray behind tools/dev-core), from the call
// to the reading arriving on this thread. Readings run once a second while
// connected, each allowed 900 ms. Goal: well under 100 ms and a few ms of
// processor time. Through gRPC's C++ library a reading took about 0.7 ms
// (0.4 ms on this thread) on an idle machine; through Qt's HTTP/2 about
// 45-60 ms, nearly all of it waiting: Qt writes the request's HEADERS and
// DATA frames apart on a socket without TCP_NODELAY, so the second waits
// for the core's delayed acknowledgement (about 40 ms). Processor time on
// a machine loaded 12 times over: 14 ms here, where this loop's zero
// interval keeps the event loop spinning while a reading is out, and about
// 3 ms at an interval of 1 ms.

#include "common/json.h"
#include "models/node.h"
#include "services/traffic_stats_client.h"
#include "services/xray_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "support/bench_main.h"

namespace {

// A node the core never has to reach: the readings need no traffic.
ProxyNode unusedNode()
{
    return ProxyNode::fromJson(Json{{"id", "bench"}, {"name", "bench"}, {"protocol", "ss"}, {"address", "127.0.0.1"},
                                    {"port", 9}, {"cipher", "aes-256-gcm"}, {"userId", "bench-pw"}});
}

void BM_OneReading(benchmark::State &state)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("app/xray-core/bin")));
    QFile::link(QStringLiteral(TARVO_SOURCE_DIR "/tools/dev-core/xray"),
                dir.filePath(QStringLiteral("app/xray-core/bin/xray")));
    qputenv("APPDATA", dir.filePath(QStringLiteral("appdata")).toUtf8());
    XrayService xray(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("support")));
    xray.setStatsApiEnabled(true);
    try {
        QCoro::waitFor(xray.start(unusedNode()));
        QCoro::waitFor(xray.waitUntilListening(std::chrono::seconds(10)));
    } catch (...) {
        state.SkipWithError("the core does not start (inbound ports busy?)");
        return;
    }

    TrafficStatsClient client;
    // The next reading goes as soon as the one before has arrived.
    client.interval = std::chrono::milliseconds(0);
    QEventLoop loop;
    int readings = 0;
    QObject::connect(&client, &TrafficStatsClient::measured, &loop, [&] {
        ++readings;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    client.start(xray.statsApiPort());
    // The first reading waits for the connection; it is not counted.
    limit.start(10000);
    loop.exec();
    if (readings == 0) {
        state.SkipWithError("the statistics service does not answer");
        QCoro::waitFor(xray.stop());
        return;
    }
    for (auto _ : state) {
        const int before = readings;
        limit.start(5000);
        loop.exec();
        if (readings == before) {
            state.SkipWithError("a reading did not arrive within 5 s");
            break;
        }
    }
    client.stop();
    QCoro::waitFor(xray.stop());
}
BENCHMARK(BM_OneReading)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
