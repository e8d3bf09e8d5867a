// What the start-up recovery of the system proxy adds to a start: the check
// whether the settings still point at this program (SystemProxyService::
// pointsAtUs, which AppController::bootstrap runs before anything else),
// and, for a start after a crash, the check with the clearing that follows.
// Over KDE Plasma's kioslaverc here; on Windows three registry reads.
// Goal: well under a frame (16 ms), so that the window shows no delay.

#include "platform/portable/kde_system_proxy.h"
#include "services/system_proxy_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_main.h"

namespace {

const QString pacOrigin = QStringLiteral("http://127.0.0.1:10810/");

SystemProxyService proxyOver(const QString &file)
{
    return SystemProxyService(std::make_unique<KdeSystemProxy>(file, QString(), QString()));
}

// A kioslaverc as a user's machine has it: the proxy group and a few dozen
// of the user's own values.
void fillConfig(const QString &file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write("[Proxy Settings]\nAuthMode=0\n\n[Cache]\n");
    for (int i = 0; i < 40; ++i)
        out.write(QStringLiteral("UserValue%1=the user's own setting number %1\n").arg(i).toUtf8());
}

// The usual start: nothing left to recover.
void BM_CheckWithNothingToRecover(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kioslaverc"));
    fillConfig(file);
    SystemProxyService proxy = proxyOver(file);
    QCoro::waitFor(proxy.disable());
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(proxy.pointsAtUs(pacOrigin)));
}
BENCHMARK(BM_CheckWithNothingToRecover)->Unit(benchmark::kMicrosecond);

// A start after a crash in global mode: the check finds the settings and
// clears them.
void BM_CheckAndClearAfterACrash(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kioslaverc"));
    fillConfig(file);
    SystemProxyService proxy = proxyOver(file);
    for (auto _ : state) {
        state.PauseTiming();
        QCoro::waitFor(proxy.enableGlobal());
        state.ResumeTiming();
        if (QCoro::waitFor(proxy.pointsAtUs(pacOrigin)))
            QCoro::waitFor(proxy.forceCleanup());
    }
}
BENCHMARK(BM_CheckAndClearAfterACrash)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
