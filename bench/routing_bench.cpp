// The user's own routing rules at scale: building the core's configuration
// with 1,000 of them, and the real core's start with that configuration
// (Debian's v2ray behind tools/dev-core) against the start without rules.
#include "common/json.h"
#include "models/node.h"
#include "services/routing_config.h"
#include "services/xray_config_builder.h"
#include "services/xray_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "support/run_to_end.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

ProxyNode benchNode()
{
    ProxyNode node;
    node.id = QStringLiteral("bench");
    node.name = QStringLiteral("bench");
    node.protocol = QStringLiteral("vless");
    node.address = QStringLiteral("127.0.0.1");
    node.port = 9;
    node.userId = QStringLiteral("5f3c1c2e-3b5a-4f7e-9d0a-1c2b3d4e5f60");
    node.network = QStringLiteral("tcp");
    node.security = QStringLiteral("none");
    return node;
}

// `count` rules of every kind, the actions taking turns every few rules as
// users' lists do.
routing_config::Choices choicesWithRules(int count)
{
    routing_config::Choices choices;
    choices.mode = RoutingMode::proxyAll;
    for (int i = 0; i < count; ++i) {
        // Runs of seven consecutive rules share an action, and the action cycles through direct,
        // proxy and block: i 0..6 direct, 7..13 proxy, 14..20 block, 21 direct again.
        const RuleAction action = (i / 7) % 3 == 0 ? RuleAction::direct : (i / 7) % 3 == 1 ? RuleAction::proxy
                                                                                           : RuleAction::block;
        // The match kind cycles every five rules, independently of the action. For example, i = 7
        // gives a keyword rule with the proxy action.
        switch (i % 5) {
        case 0:
            choices.userRules.append({RuleMatch::domainSuffix, QStringLiteral("site%1.example").arg(i), action});
            break;
        case 1:
            choices.userRules.append({RuleMatch::fullDomain, QStringLiteral("www.host%1.example").arg(i), action});
            break;
        case 2:
            choices.userRules.append({RuleMatch::keyword, QStringLiteral("word%1").arg(i), action});
            break;
        case 3:
            choices.userRules.append({RuleMatch::regex, QStringLiteral("^ads%1\\.").arg(i), action});
            break;
        default:
            // Only i ≡ 4 (mod 5) reaches this branch. A repeated third octet would need two such i
            // that are 1280 apart, so with 1,000 rules all 200 address ranges are distinct.
            choices.userRules.append(
                {RuleMatch::address, QStringLiteral("198.18.%1.0/24").arg(i % 256), action});
            break;
        }
    }
    return choices;
}

void BM_ConfigWithRules(benchmark::State &state)
{
    const ProxyNode node = benchNode();
    const routing_config::Choices choices = choicesWithRules(int(state.range(0)));
    for (auto _ : state) {
        // The whole configuration, routing included, is rebuilt on each iteration. The 0-rule case
        // still passes choices with mode proxyAll.
        Json config = xray_config::oneNodeConfig(node, {}, {}, &choices);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_ConfigWithRules)->ArgName("rules")->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// From the start call to both inbounds accepting.
void BM_CoreStartWithRules(benchmark::State &state)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("app/xray-core/bin")));
    QFile::link(QStringLiteral(TARVO_SOURCE_DIR "/tools/dev-core/xray"), dir.filePath(QStringLiteral("app/xray-core/bin/xray")));
    XrayService xray(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("support")));
    const int count = int(state.range(0));
    // With 0 rules, setRouting is never called. The baseline start therefore uses the service's
    // own routing rather than empty choices.
    if (count > 0)
        xray.setRouting(choicesWithRules(count));
    const ProxyNode node = benchNode();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const bool up = runToEnd([&]() -> QCoro::Task<bool> {
            co_await xray.start(node);
            co_await xray.waitUntilListening(std::chrono::seconds(15));
            co_return true;
        }());
        // The time is taken before stop, so stopping the core is left out of the reported time.
        // UseManualTime makes this the measured value.
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // The core is stopped on every iteration, so each start begins with no core running.
        runToEnd(xray.stop());
        if (!up)
            state.SkipWithError("the core did not start");
    }
}
// The iteration count is fixed because each iteration launches a real core process.
BENCHMARK(BM_CoreStartWithRules)->ArgName("rules")->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
