// FindProxyForURL of the served PAC script in a real engine (pacparser), with
// domain tables of growing size: the cost per call should stay flat.
#include "services/pac_service.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <pacparser.h>

namespace {

QString templateText()
{
    QFile file(QStringLiteral(TARVO_SOURCE_DIR "/assets/pac/proxy.pac"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QByteArray scriptWithDomains(int count)
{
    QStringList domains;
    domains.reserve(count);
    for (int i = 0; i < count; ++i)
        domains.append(QStringLiteral("site%1.example%2.com").arg(i).arg(i % 97));
    return templateText()
        .replace(QStringLiteral("__PROXY__"), QStringLiteral("PROXY 127.0.0.1:20809"))
        .replace(QStringLiteral("__GFW_DOMAINS_JS__"), PacService::domainTable(domains))
        .toUtf8();
}

int quiet(const char *, va_list)
{
    return 0;
}

void findProxy(benchmark::State &state, const char *url, const char *host)
{
    pacparser_set_error_printer(quiet);
    pacparser_init();
    const QByteArray script = scriptWithDomains(int(state.range(0)));
    if (!pacparser_parse_pac_string(script.constData())) {
        state.SkipWithError("the script does not parse");
        return;
    }
    for (auto _ : state) {
        char *answer = pacparser_find_proxy(url, host);
        benchmark::DoNotOptimize(answer);
    }
    pacparser_cleanup();
}

// A host that is not listed: every parent domain is looked up.
void BM_UnlistedHost(benchmark::State &state)
{
    findProxy(state, "https://a.b.c.unlisted-host.org/path", "a.b.c.unlisted-host.org");
}

// A subdomain of a listed domain.
void BM_ListedSubdomain(benchmark::State &state)
{
    findProxy(state, "https://www.site42.example42.com/", "www.site42.example42.com");
}

} // namespace

BENCHMARK(BM_UnlistedHost)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListedSubdomain)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
