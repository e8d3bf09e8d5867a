// Subscription parsing speed: a Base64-wrapped body of 100,000 mixed share
// links, decoded and parsed, against the floor of decoding and splitting the
// same body without parsing it. Parsing keeps each link's own parameters as
// text; what reading them costs later is measured on its own.

#include "services/link_parser.h"
#include "services/node_cache_codec.h"

#include "common/json.h"

#include "support/fixed_random.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <string>
#include <utility>

namespace {

constexpr int linkCount = 100'000;

QString remark(FixedRandom &random, int index)
{
    static const QStringList regions
        = { QStringLiteral("🇭🇰 香港"), QStringLiteral("🇯🇵 日本"), QStringLiteral("🇺🇸 美国"),
              QStringLiteral("🇸🇬 新加坡"), QStringLiteral("🇹🇼 台湾"), QStringLiteral("🇩🇪 Germany") };
    return regions[random.below(int(regions.size()))]
        + QStringLiteral(" %1 | %2x").arg(index % 100, 2, 10, QLatin1Char('0')).arg(1 + random.below(3));
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString hostName(FixedRandom &random)
{
    static const QStringList zones = { QStringLiteral("hk"), QStringLiteral("jp"), QStringLiteral("us"),
        QStringLiteral("sg"), QStringLiteral("tw"), QStringLiteral("de") };
    return zones[random.below(int(zones.size()))] + QString::number(1 + random.below(40))
        + QStringLiteral(".node-example.net");
}

QString ipv4(FixedRandom &random)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(20 + random.below(200))
        .arg(random.below(256))
        .arg(random.below(256))
        .arg(1 + random.below(254));
}

QString vmessLink(FixedRandom &random, int index)
{
    const QString host = hostName(random);
    const bool portAsText = random.below(2) == 0;
    const QString json
        = QStringLiteral(R"({"v":"2","ps":"%1","add":"%2","port":%3,"id":"%4","aid":"0","scy":"auto",)"
                         R"("net":"ws","type":"none","host":"%2","path":"/%5?ed=2048","tls":"tls",)"
                         R"("sni":"%2","alpn":"h2,http/1.1","fp":"chrome"})")
              .arg(remark(random, index), host,
                  portAsText ? QStringLiteral("\"443\"") : QStringLiteral("443"), random.uuid(),
                  random.token(10));
    return QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64());
}

QString vlessLink(FixedRandom &random, int index)
{
    const QString name = percentEncoded(remark(random, index));
    if (random.below(2) == 0) {
        return QStringLiteral("vless://%1@%2:443?encryption=none&flow=xtls-rprx-vision&security=reality"
                              "&sni=www.microsoft.com&fp=chrome&pbk=%3&sid=%4&spx=%2F&type=tcp"
                              "&headerType=none#%5")
            .arg(random.uuid(), ipv4(random), random.token(43), random.hex(8), name);
    }
    const QString host = hostName(random);
    return QStringLiteral("vless://%1@%2:443?encryption=none&security=tls&sni=%2&alpn=h2&fp=chrome"
                          "&type=grpc&serviceName=grpc-%3&mode=gun#%4")
        .arg(random.uuid(), host, random.token(6), name);
}

QString trojanLink(FixedRandom &random, int index)
{
    const QString host = hostName(random);
    return QStringLiteral("trojan://%1@%2:443?security=tls&sni=%2&alpn=h2%2Chttp%2F1.1&type=tcp"
                          "&headerType=none&allowInsecure=0#%3")
        .arg(random.token(16), host, percentEncoded(remark(random, index)));
}

QString shadowsocksLink(FixedRandom &random, int index)
{
    static const QStringList methods = { QStringLiteral("aes-256-gcm"),
        QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("2022-blake3-aes-128-gcm") };
    const QString method = methods[random.below(int(methods.size()))];
    const QString password = random.token(22);
    const QString address = ipv4(random);
    const QString port = QString::number(8000 + random.below(2000));
    const QString name = percentEncoded(remark(random, index));
    switch (random.below(3)) {
    case 0: // user info in URL-safe Base64 without padding
        return QStringLiteral("ss://%1@%2:%3#%4")
            .arg(QString::fromLatin1(
                     (method + u':' + password)
                         .toUtf8()
                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
                address, port, name);
    case 1: // with a plugin after a slash
        return QStringLiteral("ss://%1@%2:%3/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dwww.bing.com#%4")
            .arg(QString::fromLatin1((method + u':' + password).toUtf8().toBase64()), address, port, name);
    default: // everything in Base64
        return QStringLiteral("ss://%1#%2")
            .arg(QString::fromLatin1(
                     (method + u':' + password + u'@' + address + u':' + port).toUtf8().toBase64()),
                name);
    }
}

QString generateBody()
{
    FixedRandom random;
    QStringList links;
    links.reserve(linkCount);
    for (int i = 0; i < linkCount; ++i) {
        const int kind = random.below(10);
        if (kind < 3)
            links.append(vmessLink(random, i));
        else if (kind < 6)
            links.append(vlessLink(random, i));
        else if (kind < 8)
            links.append(trojanLink(random, i));
        else
            links.append(shadowsocksLink(random, i));
    }
    const QByteArray base64 = links.join(u'\n').toUtf8().toBase64();
    QString wrapped;
    wrapped.reserve(base64.size() + base64.size() / 76 + 1);
    for (qsizetype at = 0; at < base64.size(); at += 76) {
        wrapped.append(QLatin1StringView(base64.mid(at, 76)));
        wrapped.append(u'\n');
    }
    return wrapped;
}

const QString &body()
{
    static const QString generated = generateBody();
    return generated;
}

// glibc's allocator finishes releasing small blocks (merging them) only at
// the next large request; one made here keeps that part of the release out
// of the next measured run.
void settleReleasedMemory()
{
    auto *block = new char[1 << 20];
    benchmark::DoNotOptimize(block);
    delete[] block;
}

// Decoding and parsing only: the node list is released with the clock
// stopped, as releasing it is the caller's business.
void BM_DecodeAndParse(benchmark::State &state)
{
    const QString &text = body();
    qsizetype parsed = 0;
    for (auto _ : state) {
        QList<ProxyNode> nodes = LinkParser::parseAll(LinkParser::decodeSubscriptionBody(text));
        state.PauseTiming();
        parsed = nodes.size();
        nodes = {};
        settleReleasedMemory();
        state.ResumeTiming();
    }
    if (parsed != linkCount)
        state.SkipWithError("not every generated link was parsed");
    state.SetItemsProcessed(state.iterations() * linkCount);
    state.counters["body_chars"] = double(text.size());
}

// The same with the node list released inside the measured time, as when a
// refreshed list replaces the previous one.
void BM_DecodeParseAndRelease(benchmark::State &state)
{
    const QString &text = body();
    for (auto _ : state) {
        const QList<ProxyNode> nodes = LinkParser::parseAll(LinkParser::decodeSubscriptionBody(text));
        benchmark::DoNotOptimize(nodes.constData());
    }
    state.SetItemsProcessed(state.iterations() * linkCount);
}

// The floor: the same decoding, then the body split into trimmed lines,
// without looking at the links.
void BM_DecodeAndSplitOnly(benchmark::State &state)
{
    const QString &text = body();
    qsizetype lines = 0;
    for (auto _ : state) {
        const QString decoded = LinkParser::decodeSubscriptionBody(text);
        lines = 0;
        for (QStringView line : QStringView(decoded).tokenize(u'\n', Qt::SkipEmptyParts))
            lines += line.trimmed().isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(lines);
    }
    if (lines != linkCount)
        state.SkipWithError("the decoded body does not hold every generated link");
    state.SetItemsProcessed(state.iterations() * linkCount);
}

// What parsing leaves for later: the first read of each node's own
// parameters as a JSON document, which the core configuration builder makes
// for the one node it connects to. Here every node's, the most there can be.
void BM_FirstReadOfEveryNodesParameters(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QList<ProxyNode> nodes = LinkParser::parseAll(LinkParser::decodeSubscriptionBody(body()));
        state.ResumeTiming();
        for (const ProxyNode &node : std::as_const(nodes))
            benchmark::DoNotOptimize(&node.raw());
        state.PauseTiming();
        nodes = {};
        settleReleasedMemory();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * linkCount);
}

// Saving a parsed list as the node cache, which copies the kept parameters
// into the text as they are.
void BM_WriteParsedNodesAsCache(benchmark::State &state)
{
    const QList<ProxyNode> nodes = LinkParser::parseAll(LinkParser::decodeSubscriptionBody(body()));
    qsizetype bytes = 0;
    for (auto _ : state) {
        bytes = writeNodeCache(nodes).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * nodes.size());
    state.counters["cache_bytes"] = double(bytes);
}

QString ownCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

std::optional<QString> ownCopy(const std::optional<QString> &text)
{
    return text ? std::optional(ownCopy(*text)) : std::nullopt;
}

RawParams ownCopy(const RawParams &raw)
{
    const std::string_view text = raw.compactJson();
    if (text == "{}")
        return {};
    return text.empty() ? RawParams::fromDocument(raw.document()) : RawParams::fromCompactJson(text);
}

// Another floor: the same nodes built from finished values, without reading
// any text. Every block of memory a parsed node owns is allocated and
// filled, so this is what the node model itself costs.
void BM_BuildSameNodesWithoutParsing(benchmark::State &state)
{
    const QList<ProxyNode> model = LinkParser::parseAll(LinkParser::decodeSubscriptionBody(body()));
    for (auto _ : state) {
        QList<ProxyNode> nodes;
        nodes.reserve(model.size());
        for (const ProxyNode &source : model) {
            ProxyNode &node = nodes.emplaceBack();
            node.id = newNodeId();
            node.name = ownCopy(source.name);
            node.protocol = source.protocol;
            node.address = ownCopy(source.address);
            node.port = source.port;
            node.userId = ownCopy(source.userId);
            node.cipher = source.cipher;
            node.alterId = source.alterId;
            node.network = source.network;
            node.security = source.security;
            node.sni = source.sni == source.address ? source.sni : ownCopy(source.sni);
            node.path = ownCopy(source.path);
            node.host = source.host == source.address ? source.host : ownCopy(source.host);
            node.flow = source.flow;
            node.rawParams = ownCopy(source.rawParams);
        }
        state.PauseTiming();
        nodes = {};
        settleReleasedMemory();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * model.size());
}

} // namespace

BENCHMARK(BM_DecodeAndParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeParseAndRelease)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAndSplitOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildSameNodesWithoutParsing)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstReadOfEveryNodesParameters)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteParsedNodesAsCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
