// The routing modes, the user's rules and the DNS choice, through the real
// core against the rig. Which side can resolve a name proves where its
// traffic went: the "mainland" site is known only to a resolver of the
// client's (so it is reached only directly), the web host only to the proxy
// servers (so it is reached only through the node). Two counting resolvers
// tell which DNS server the core asked: a local one, and a remote one that
// the core reaches through the node.
#include "rig/rig.h"
#include "rig/rig_suite.h"

#include "models/node.h"
#include "services/link_parser.h"
#include "services/routing_config.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/counting_dns_server.h"
#include "support/proxy_fetch.h"
#include "support/temp_env.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::await;
using testing_support::fetchThroughSocksInbound;

namespace {

const QByteArray mainland = ProxyRig::mainlandHost;
const QByteArray web = ProxyRig::webHost;

struct Reached {
    bool mainland = false;
    bool web = false;
};

class RoutingRoadTest : public RigSuite<RoutingRoadTest> {
public:
    static void startServers(ProxyRig &rig)
    {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        v2ray = rig.startV2rayServer(uuid, QStringLiteral("routing-pw"));
    }

protected:
    void SetUp() override
    {
        RigSuite::SetUp();
        if (HasFatalFailure())
            return;
        appData.emplace("APPDATA", support.path().toUtf8());
        // The world's resolver knows both names, at addresses that are not
        // private (the mainland one inside the "cn" range); the local one
        // knows only the mainland site, where the client can reach it.
        remote = std::make_unique<CountingDnsServer>(QHash<QByteArray, QHostAddress>{
            {mainland, QHostAddress(QStringLiteral("198.51.100.7"))},
            {web, QHostAddress(QStringLiteral("203.0.113.10"))}});
        local = std::make_unique<CountingDnsServer>(
            QHash<QByteArray, QHostAddress>{{mainland, QHostAddress(QHostAddress::LocalHost)}});
    }

    routing_config::Choices choices(RoutingMode mode, QList<RoutingRule> rules = {}) const
    {
        routing_config::Choices c;
        c.mode = mode;
        c.userRules = std::move(rules);
        c.dns = {QStringLiteral("127.0.0.1:%1").arg(remote->port()), QStringLiteral("127.0.0.1:%1").arg(local->port())};
        c.listedDomains = {QString::fromLatin1(web)};
        return c;
    }

    // Starts the core with `routing`, fetches the token from both names
    // through the SOCKS inbound, stops the core.
    Reached road(const routing_config::Choices &routing)
    {
        const std::optional<ProxyNode> node =
            LinkParser::parseLink(QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=none#rig")
                                      .arg(uuid)
                                      .arg(v2ray.vlessTcp));
        if (!node) {
            ADD_FAILURE() << "the rig's link does not parse";
            return {};
        }
        XrayService xray(rig->appFolder(), support.path());
        xray.setRouting(routing);
        await(xray.start(*node));
        await(xray.waitUntilListening(10s), 15s);
        Reached reached;
        reached.mainland = await(fetchThroughSocksInbound(rig->webUrlAt(QString::fromLatin1(mainland))), 30s) == rig->token();
        reached.web = await(fetchThroughSocksInbound(rig->webUrl()), 30s) == rig->token();
        await(xray.stop(), 10s);
        return reached;
    }

    QTemporaryDir support;
    std::optional<ScopedEnv> appData;
    std::unique_ptr<CountingDnsServer> remote;
    std::unique_ptr<CountingDnsServer> local;

    static inline QString uuid;
    static inline ProxyRig::V2rayPorts v2ray;
};

} // namespace

TEST_F(RoutingRoadTest, EachModeSendsTheMainlandSiteAndTheWebHostTheirOwnWay)
{
    const struct {
        const char *what;
        RoutingMode mode;
        bool mainlandReached;
    } cases[] = {
        {"全部代理: everything through the node", RoutingMode::proxyAll, false},
        {"绕过大陆: the mainland site direct", RoutingMode::bypassMainland, true},
        {"仅名单代理: only the listed host through the node", RoutingMode::listedOnly, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Reached reached = road(choices(c.mode));
        EXPECT_EQ(reached.mainland, c.mainlandReached);
        EXPECT_TRUE(reached.web) << "the web host through the node";
    }
}

TEST_F(RoutingRoadTest, TheUsersRulesBeatTheModeAndABlockRuleBlocks)
{
    const Reached proxied = road(choices(RoutingMode::bypassMainland,
                                         {{RuleMatch::fullDomain, QString::fromLatin1(mainland), RuleAction::proxy}}));
    EXPECT_FALSE(proxied.mainland) << "the rule sends the mainland site through the node, which cannot resolve it";
    EXPECT_TRUE(proxied.web);

    const Reached blocked =
        road(choices(RoutingMode::proxyAll, {{RuleMatch::domainSuffix, u"rig.test"_qs, RuleAction::block}}));
    EXPECT_FALSE(blocked.web);
    EXPECT_FALSE(blocked.mainland);
}

TEST_F(RoutingRoadTest, NamesGoingThroughTheNodeAreNeverAskedOfTheLocalResolver)
{
    const Reached reached = road(choices(RoutingMode::bypassMainland));
    EXPECT_TRUE(reached.mainland);
    EXPECT_TRUE(reached.web);
    EXPECT_EQ(local->queriesFor(web), 0) << "the proxied host stays off the local network";
    EXPECT_GE(local->queriesFor(mainland), 1) << "the direct site is resolved locally";
    EXPECT_EQ(remote->queriesFor(mainland), 0) << "and not through the node";
    EXPECT_GE(remote->queriesFor(web), 1) << "the proxied host is resolved through the node";
}
