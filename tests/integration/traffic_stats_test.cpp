// The core's traffic counters read from its statistics service, against the real core (Debian's
// v2ray behind the rig's shim) with traffic through a real proxy server: the
// readings follow the bytes sent and received through the SOCKS inbound,
// each reading resets the counters, and the statistics service sits on a
// loopback port of its own that is no proxy.
#include "rig/rig.h"
#include "rig/rig_suite.h"

#include "models/node.h"
#include "services/link_parser.h"
#include "services/traffic_stats_client.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/proxy_fetch.h"
#include "support/temp_env.h"
#include "support/wait.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <stdexcept>

using testing_support::await;
using testing_support::fetchThrough;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

const QNetworkProxy socksInbound(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"),
                                 XrayService::socksInboundPort);

// The answer to a POST of `body` through `proxy`; empty when it failed.
QCoro::Task<QByteArray> postThrough(QNetworkProxy proxy, QString url, QByteArray body)
{
    QNetworkAccessManager network;
    network.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network.post(request, body);
    co_await qCoro(reply).waitForFinished(15s);
    const QByteArray answer = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    co_return answer;
}

class TrafficStatsTest : public RigSuite<TrafficStatsTest> {
public:
    static void startServers(ProxyRig &rig)
    {
        ssPort = rig.startShadowsocksServer(QStringLiteral("aes-256-gcm"), QStringLiteral("stats-pw"));
    }

protected:
    void SetUp() override
    {
        RigSuite::SetUp();
        if (HasFatalFailure())
            return;
        appData.emplace("APPDATA", support.path().toUtf8());
        xray.setStatsApiEnabled(true);
        await(xray.start(ssNode()));
        await(xray.waitUntilListening(10s));
        ASSERT_NE(xray.statsApiPort(), 0);
        ASSERT_TRUE(ProxyRig::waitForListener(xray.statsApiPort(), 10000)) << "the statistics service listens";
    }
    void TearDown() override
    {
        if (xray.isRunning())
            await(xray.stop(), 10s);
    }

    static ProxyNode ssNode()
    {
        const QByteArray user = QByteArray("aes-256-gcm:stats-pw").toBase64(QByteArray::Base64UrlEncoding
                                                                             | QByteArray::OmitTrailingEquals);
        const std::optional<ProxyNode> node = LinkParser::parseLink(
            QStringLiteral("ss://%1@127.0.0.1:%2#stats").arg(QString::fromLatin1(user)).arg(ssPort));
        if (!node)
            throw std::runtime_error("the test's ss link does not parse");
        return *node;
    }

    // The readings of `client`, kept as they arrive.
    void record(TrafficStatsClient &client)
    {
        QObject::connect(&client, &TrafficStatsClient::measured, &client,
                         [this, &client](TrafficCounters sinceLast, std::chrono::milliseconds) {
                             readings.push_back(sinceLast);
                             askedAtReading.push_back(client.queriesSent());
                         });
    }
    TrafficCounters sumFrom(std::size_t first) const
    {
        TrafficCounters sum;
        for (std::size_t i = first; i < readings.size(); ++i)
            sum += readings[i];
        return sum;
    }

    QTemporaryDir support;
    std::optional<ScopedEnv> appData;
    XrayService xray{rig ? rig->appFolder() : QString(), support.path()};
    std::vector<TrafficCounters> readings;
    // How many queries the client had sent when each reading arrived.
    std::vector<int> askedAtReading;

    static inline quint16 ssPort = 0;
};

} // namespace

TEST_F(TrafficStatsTest, ReadingsFollowTheBytesThroughTheProxyAndEachResetsTheCounters)
{
    TrafficStatsClient client;
    client.interval = 200ms;
    record(client);
    client.start(xray.statsApiPort());
    ASSERT_TRUE(waitUntil([&] { return !readings.empty(); }, 10s)) << "no reading arrived";
    EXPECT_EQ(client.answeringService(), QStringLiteral("v2ray.core.app.stats.command.StatsService"))
        << "the core knows only the v2ray name: asked under Xray's first, then under that";
    EXPECT_EQ(askedAtReading.front(), 2);

    const std::size_t before = readings.size();
    constexpr qint64 downloaded = 400 * 1024;
    constexpr qint64 uploaded = 300 * 1024;
    const QString base = QStringLiteral("http://%1:%2").arg(QLatin1String(ProxyRig::webHost)).arg(rig->webPort());
    EXPECT_EQ(await(fetchThrough(socksInbound, base + QStringLiteral("/bytes/%1").arg(downloaded)), 30s).size(),
              downloaded);
    EXPECT_EQ(await(postThrough(socksInbound, base + QStringLiteral("/upload"), QByteArray(uploaded, 'u')), 30s),
              rig->token());
    ASSERT_TRUE(waitUntil(
        [&] {
            const TrafficCounters sum = sumFrom(before);
            return sum.downlink >= downloaded && sum.uplink >= uploaded;
        },
        10s))
        << "up " << sumFrom(before).uplink << ", down " << sumFrom(before).downlink;

    // Quiet from here on: the next readings find the counters reset and
    // report nothing new.
    const std::size_t settled = readings.size();
    ASSERT_TRUE(waitUntil([&] { return readings.size() >= settled + 3; }, 10s));
    const TrafficCounters sum = sumFrom(before);
    // On top of the bodies: the request and answer heads and the protocol's
    // framing, a few percent at most.
    EXPECT_LE(sum.downlink, downloaded * 105 / 100 + 4096);
    EXPECT_LE(sum.uplink, uploaded * 105 / 100 + 4096);
    EXPECT_EQ(readings.back(), TrafficCounters{}) << "a reading without reset would repeat the total";

    client.stop();
    const int asked = client.queriesSent();
    const std::size_t seen = readings.size();
    EXPECT_FALSE(waitUntil([&] { return client.queriesSent() != asked || readings.size() != seen; }, 1s))
        << "nothing is asked once stopped";

    client.start(xray.statsApiPort());
    ASSERT_TRUE(waitUntil([&] { return readings.size() > seen; }, 10s));
    EXPECT_EQ(askedAtReading[seen], asked + 1) << "the name that answered is asked first from then on";
}

TEST_F(TrafficStatsTest, TheServiceHasAFreeLoopbackPortOfItsOwnThatIsNoProxy)
{
    const quint16 api = xray.statsApiPort();
    EXPECT_NE(api, XrayService::socksInboundPort);
    EXPECT_NE(api, XrayService::httpInboundPort);
    EXPECT_NE(api, ssPort);
    EXPECT_NE(api, rig->webPort());

    for (const QNetworkProxy::ProxyType type : {QNetworkProxy::Socks5Proxy, QNetworkProxy::HttpProxy}) {
        SCOPED_TRACE(int(type));
        EXPECT_TRUE(await(fetchThrough(QNetworkProxy(type, QStringLiteral("127.0.0.1"), api), rig->webUrl()), 30s)
                        .isEmpty());
    }
    EXPECT_EQ(await(fetchThrough(socksInbound, rig->webUrl()), 30s), rig->token()) << "the proxy itself works";

    // The next core gets a port of its own choosing again, and the one
    // before is given back.
    await(xray.stop(), 10s);
    EXPECT_EQ(xray.statsApiPort(), 0) << "no core, no statistics port";
    EXPECT_TRUE(waitUntil([&] { return !ProxyRig::isListening(api); }, 5s));
    await(xray.start(ssNode()));
    EXPECT_NE(xray.statsApiPort(), 0);
    EXPECT_TRUE(ProxyRig::waitForListener(xray.statsApiPort(), 10000));
}

TEST_F(TrafficStatsTest, AReadingThatFailsIsSkippedAndTheNextOnesStillGo)
{
    // A port where nothing listens.
    const quint16 silent = ProxyRig::freePort();
    TrafficStatsClient client;
    client.interval = 100ms;
    client.queryTimeout = 300ms;
    record(client);
    client.start(silent);
    EXPECT_TRUE(waitUntil([&] { return client.queriesSent() >= 3; }, 10s)) << "asked again after each failure";
    EXPECT_TRUE(readings.empty());
    EXPECT_TRUE(client.isActive());

    // The same client, moved to the real service, reads again.
    client.start(xray.statsApiPort());
    EXPECT_TRUE(waitUntil([&] { return !readings.empty(); }, 10s));
}
