// The settings store with large node caches: reading a 10,000-node cache,
// saving 10,000 nodes, and start-up (init) with 10,000 nodes over the three
// caches. Goals: < 100 ms, < 100 ms and < 150 ms. init reads the stored caches
// on the thread pool, so BM_ReadNodeCacheText shows what that costs by itself.
// The last benchmark shows what synchronous=FULL costs against NORMAL for one
// committed row.

#include "common/json.h"
#include "platform/protected_data.h"
#include "services/node_cache_codec.h"
#include "services/settings_service.h"

#include <QCoreApplication>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "support/bench_nodes.h"
#include "support/memory_protected_data.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<SettingsService> openStore(const QString &file)
{
    auto store = std::make_unique<SettingsService>(file, std::make_unique<MemoryProtectedData>());
    QCoro::waitFor(store->init());
    return store;
}

// A store file whose free cache holds 10,000 nodes.
const QString &tenThousandFreeNodesFile()
{
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString path = dir.filePath(QStringLiteral("free.sqlite"));
        QCoro::waitFor(openStore(path)->saveNodes(benchNodes(10'000)));
        return path;
    }();
    return file;
}

// A store file with 10,000 nodes over the three caches, and the other values.
const QString &startUpFile()
{
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString path = dir.filePath(QStringLiteral("startup.sqlite"));
        auto store = openStore(path);
        QCoro::waitFor(store->saveNodes(benchNodes(5'000)));
        QCoro::waitFor(store->saveCustomNodes(benchNodes(3'000, false, true)));
        QCoro::waitFor(store->savePremiumNodes(benchNodes(2'000, true)));
        QCoro::waitFor(store->setSubscriptionUrl(QStringLiteral("https://sub.example.net/s?token=abc")));
        QCoro::waitFor(store->setMode(ProxyMode::global));
        QCoro::waitFor(store->setAuthUser(AuthUser{7, QStringLiteral("user"), QStringLiteral("u@example.net"), {}}));
        return path;
    }();
    return file;
}

// The first read after start-up, as the application does it.
void BM_CachedNodesFirstRead(benchmark::State &state)
{
    const QString &file = tenThousandFreeNodesFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = openStore(file);
        state.ResumeTiming();
        QList<ProxyNode> nodes = store->cachedNodes();
        benchmark::DoNotOptimize(nodes);
        state.PauseTiming();
        if (nodes.size() != 10'000)
            state.SkipWithError("wrong node count");
        store.reset();
        state.ResumeTiming();
    }
}
// The timed part is tiny against the untimed init: a fixed count keeps the
// run short.
BENCHMARK(BM_CachedNodesFirstRead)->Iterations(10)->Unit(benchmark::kMillisecond);

// Reading the stored text of 10,000 nodes into nodes: the work init hands
// to the thread pool for each cache.
void BM_ReadNodeCacheText(benchmark::State &state)
{
    const QByteArray text = writeNodeCache(benchNodes(10'000));
    for (auto _ : state) {
        QList<ProxyNode> nodes = readNodeCache(text);
        state.PauseTiming();
        if (nodes.size() != 10'000)
            state.SkipWithError("wrong node count");
        nodes = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReadNodeCacheText)->Unit(benchmark::kMillisecond);

// Later reads share the parsed list.
void BM_CachedNodesLaterRead(benchmark::State &state)
{
    auto store = openStore(tenThousandFreeNodesFile());
    (void)store->cachedNodes();
    for (auto _ : state) {
        QList<ProxyNode> nodes = store->cachedNodes();
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_CachedNodesLaterRead)->Unit(benchmark::kMicrosecond);

void BM_SaveNodes(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir.filePath(QStringLiteral("save.sqlite")));
    const QList<ProxyNode> lists[2] = {benchNodes(10'000), benchNodes(10'000)};
    int turn = 0;
    for (auto _ : state)
        QCoro::waitFor(store->saveNodes(lists[turn++ % 2]));
}
BENCHMARK(BM_SaveNodes)->Unit(benchmark::kMillisecond);

// Start-up as the application does it: init, then the three caches read.
void BM_InitAndReadCaches(benchmark::State &state)
{
    const QString &file = startUpFile();
    for (auto _ : state) {
        auto store = openStore(file);
        const qsizetype count =
            store->cachedNodes().size() + store->cachedCustomNodes().size() + store->cachedPremiumNodes().size();
        state.PauseTiming();
        if (count != 10'000)
            state.SkipWithError("wrong node count");
        store.reset();
        state.ResumeTiming();
    }
}
// The caches are read on the thread pool: count every thread's time.
BENCHMARK(BM_InitAndReadCaches)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// One committed row in WAL mode, synchronous FULL (1) against NORMAL (0),
// for a small value and for a 10,000-node cache's worth of text.
void BM_CommitRow(benchmark::State &state)
{
    const bool full = state.range(0) == 1;
    const QByteArray value(int(state.range(1)), 'x');
    QTemporaryDir dir;
    const QString connection = QStringLiteral("bench-commit");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(dir.filePath(QStringLiteral("commit.sqlite")));
        db.open();
        QSqlQuery setup(db);
        setup.exec(QStringLiteral("PRAGMA page_size=65536"));
        setup.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        setup.exec(full ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"));
        setup.exec(QStringLiteral("CREATE TABLE settings(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID"));
        QSqlQuery put(db);
        put.prepare(QStringLiteral("INSERT OR REPLACE INTO settings(key, value) VALUES('k', CAST(? AS TEXT))"));
        for (auto _ : state) {
            put.bindValue(0, value);
            if (!put.exec())
                state.SkipWithError("write failed");
        }
    }
    QSqlDatabase::removeDatabase(connection);
    state.SetLabel(full ? "FULL" : "NORMAL");
}
BENCHMARK(BM_CommitRow)
    ->ArgsProduct({{1, 0}, {100, 7'000'000}})
    ->ArgNames({"full", "chars"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
