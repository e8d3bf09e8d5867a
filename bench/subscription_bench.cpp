// What a subscription fetch does once the body is downloaded, on a 5 MB HTML
// page: the whole pipeline (HTML extraction, entity decoding, Base64, link
// parsing, the "[订阅]" log lines and the node dump), then each step alone so
// the total can be attributed. Two pages: Base64 in a <pre> (76-character
// lines), and plain links in a <pre> with "&amp;" between query parameters.

#include "services/link_parser.h"
#include "services/subscription_service.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "support/fixed_random.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The size each generated page aims at; the generators ask for a fraction of it, since encoding or
// escaping enlarges the text.
constexpr qsizetype pageBytes = 5 * 1024 * 1024;

// Encodes the UTF-8 bytes, so the non-Latin name in the vmess JSON survives; the Base64 output is
// all ASCII, so reading it as Latin-1 loses nothing.
QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// Draws from the shared generator in a fixed order, so the same index sequence always yields the
// same links. Hosts come from 40 names and repeat, while the index keeps each name distinct.
QString link(FixedRandom &random, int index)
{
    const QString host = QStringLiteral("hk%1.node-example.net").arg(random.below(40));
    const QString name = QStringLiteral("%E9%A6%99%E6%B8%AF%20") + QString::number(index);
    switch (random.below(4)) {
    case 0:
        return QStringLiteral("vmess://")
            + base64(QStringLiteral(R"({"v":"2","ps":"香港 %1","add":"%2","port":"443","id":"%3","aid":"0",)"
                                    R"("net":"ws","type":"none","host":"%2","path":"/ws","tls":"tls","sni":"%2"})")
                         .arg(QString::number(index), host, random.uuid()));
    case 1:
        return QStringLiteral("vless://%1@%2:443?encryption=none&security=reality&sni=www.microsoft.com&fp=chrome"
                              "&pbk=%3&sid=%4&type=tcp&flow=xtls-rprx-vision#%5")
            .arg(random.uuid(), host, random.hex(43), random.hex(8), name);
    case 2:
        return QStringLiteral("trojan://%1@%2:443?security=tls&sni=%2&type=tcp#%3").arg(random.hex(16), host, name);
    default:
        return QStringLiteral("ss://%1@%2:8388#%3")
            .arg(base64(QStringLiteral("aes-256-gcm:") + random.hex(22)), host, name);
    }
}

// Adds links until the running count reaches totalChars, counting one extra per link for the
// newline that join adds later. The last link may overshoot: with a limit of 100 and links of 60
// and 50 characters, the count goes 61, then 112, and stops with two links.
QStringList links(qsizetype totalChars)
{
    FixedRandom random;
    QStringList out;
    qsizetype chars = 0;
    for (int i = 0; chars < totalChars; ++i) {
        out.append(link(random, i));
        chars += out.last().size() + 1;
    }
    return out;
}

// Inserts the content as it is inside <pre>, so any escaping is the caller's job.
QByteArray page(const QString &preContent)
{
    return (QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>订阅</title></head>\n"
                           "<body><h1>节点列表</h1>\n<pre>\n")
            + preContent + QStringLiteral("</pre>\n</body></html>\n"))
        .toUtf8();
}

struct Page {
    // linkCount is how many links went in; the pipeline benchmark compares it with the nodes that
    // come out.
    QByteArray body;
    qsizetype linkCount = 0;
};

// Base64 of the links, 76 characters to a line, filling about 5 MB.
const Page &base64Page()
{
    // Built once, on first use, and shared by every benchmark and argument, so generating the page
    // is never timed.
    static const Page made = [] {
        // Base64 turns every 3 bytes into 4, so 3/4 of the target in plain links encodes to about
        // the full 5 MB.
        const QStringList list = links(pageBytes * 3 / 4);
        const QByteArray encoded = list.join(u'\n').toUtf8().toBase64();
        QString wrapped;
        // Cuts the encoding into 76-character lines, each ended by a newline; the last line may be
        // shorter.
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            wrapped += QLatin1StringView(encoded.mid(at, 76)) + u'\n';
        return Page{page(wrapped), list.size()};
    }();
    return made;
}

// The links as they are, HTML-escaped, filling about 5 MB.
const Page &escapedLinksPage()
{
    static const Page made = [] {
        // 9/10 leaves room for escaping, since each '&' grows by four characters when it becomes
        // "&amp;".
        const QStringList list = links(pageBytes * 9 / 10);
        QString escaped = list.join(u'\n');
        escaped.replace(u'&', QStringLiteral("&amp;"));
        return Page{page(escaped), list.size()};
    }();
    return made;
}

const Page &pageFor(const benchmark::State &state)
{
    // Argument 0 selects the Base64 page; any other value selects the escaped-links page.
    return state.range(0) == 0 ? base64Page() : escapedLinksPage();
}

// The debug log goes to a temporary folder and its echo to /dev/null while a
// benchmark runs; the report is printed after the function returns.
class QuietLog {
public:
    QuietLog()
    {
        // truncate expects the debug log under this temporary folder, at Tarvo/debug.log.
        qputenv("APPDATA", folder_.path().toUtf8());
        // Flushing first sends anything already buffered to the real standard output before it is
        // redirected.
        std::fflush(stdout);
        // Keeps a copy of descriptor 1 so the destructor can restore it.
        savedStdout_ = ::dup(1);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::close(devNull);
    }
    ~QuietLog()
    {
        // Flushing before restoring sends what was written during the benchmark to /dev/null, not
        // to the report.
        std::fflush(stdout);
        ::dup2(savedStdout_, 1);
        ::close(savedStdout_);
    }
    // Deleting the log between iterations keeps it from growing across iterations.
    void truncate() { QFile::remove(folder_.path() + QStringLiteral("/Tarvo/debug.log")); }

private:
    QTemporaryDir folder_;
    int savedStdout_ = -1;
};

void BM_PipelineAfterDownload(benchmark::State &state)
{
    const Page &input = pageFor(state);
    QuietLog log;
    qsizetype parsed = 0;
    for (auto _ : state) {
        const QList<ProxyNode> nodes = SubscriptionService::nodesFromBody(input.body);
        parsed = nodes.size();
        // Deleting the log is paused so that only nodesFromBody is timed.
        state.PauseTiming();
        log.truncate();
        state.ResumeTiming();
    }
    // Only the count from the last iteration is checked.
    if (parsed != input.linkCount)
        state.SkipWithError("not every link came out as a node");
    state.counters["MB"] = double(input.body.size()) / (1024 * 1024);
    state.counters["nodes"] = double(parsed);
}

// The same without the node dump and the log lines: the steps alone.
void BM_StepsWithoutLog(benchmark::State &state)
{
    const Page &input = pageFor(state);
    for (auto _ : state) {
        // The steps run in the order of the full pipeline: decode UTF-8, extract the HTML text,
        // decode entities, unwrap Base64, then parse the links.
        const QString text = QString::fromUtf8(input.body);
        const QString extracted = SubscriptionService::_extractTextFromHtml(text);
        const QString links = LinkParser::decodeSubscriptionBody(SubscriptionService::_decodeHtmlEntities(extracted));
        // DoNotOptimize on the size keeps the parse from being optimised away.
        benchmark::DoNotOptimize(LinkParser::parseAll(links).size());
    }
}

void BM_Utf8AndHtmlExtraction(benchmark::State &state)
{
    const Page &input = pageFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(SubscriptionService::_extractTextFromHtml(QString::fromUtf8(input.body)).size());
}

void BM_EntityDecoding(benchmark::State &state)
{
    // Each single-step benchmark runs the earlier steps once, before its loop, so only its own
    // step is timed.
    const QString extracted = SubscriptionService::_extractTextFromHtml(QString::fromUtf8(pageFor(state).body));
    for (auto _ : state)
        benchmark::DoNotOptimize(SubscriptionService::_decodeHtmlEntities(extracted).size());
}

void BM_Base64Unwrapping(benchmark::State &state)
{
    const QString unescaped = SubscriptionService::_decodeHtmlEntities(
        SubscriptionService::_extractTextFromHtml(QString::fromUtf8(pageFor(state).body)));
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkParser::decodeSubscriptionBody(unescaped).size());
}

void BM_LinkParsing(benchmark::State &state)
{
    const QString links = LinkParser::decodeSubscriptionBody(SubscriptionService::_decodeHtmlEntities(
        SubscriptionService::_extractTextFromHtml(QString::fromUtf8(pageFor(state).body))));
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkParser::parseAll(links).size());
}

void BM_NodeDump(benchmark::State &state)
{
    const QList<ProxyNode> nodes = LinkParser::parseAll(LinkParser::decodeSubscriptionBody(
        SubscriptionService::_decodeHtmlEntities(SubscriptionService::_extractTextFromHtml(QString::fromUtf8(pageFor(state).body)))));
    // The log is made quiet only after the nodes are built, so setup output is not redirected.
    QuietLog log;
    for (auto _ : state) {
        SubscriptionService::_debugPrintNodes(nodes);
        state.PauseTiming();
        log.truncate();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(nodes.size());
}

void pages(benchmark::internal::Benchmark *bench)
{
    // Runs each benchmark with argument 0 (Base64 page) and 1 (escaped links), both reported in
    // milliseconds.
    bench->ArgName("escaped_links")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

} // namespace

// Each registration runs twice, once per page.
BENCHMARK(BM_PipelineAfterDownload)->Apply(pages);
BENCHMARK(BM_StepsWithoutLog)->Apply(pages);
BENCHMARK(BM_Utf8AndHtmlExtraction)->Apply(pages);
BENCHMARK(BM_EntityDecoding)->Apply(pages);
BENCHMARK(BM_Base64Unwrapping)->Apply(pages);
BENCHMARK(BM_LinkParsing)->Apply(pages);
BENCHMARK(BM_NodeDump)->Apply(pages);

// Supplies main; no Qt application object is created for these benchmarks.
BENCHMARK_MAIN();
