// The routing and DNS parts of the core's configuration for each routing
// mode and kind of rule, with and without the rule data files.
#include "services/routing_config.h"

#include "common/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using routing_config::Choices;

GeoNames fullGeo()
{
    return {QSet<QString>{u"cn"_qs, u"private"_qs}, QSet<QString>{u"cn"_qs, u"google"_qs}};
}

Choices choices(RoutingMode mode, QList<RoutingRule> rules = {}, GeoNames geo = fullGeo())
{
    Choices c;
    c.mode = mode;
    c.userRules = std::move(rules);
    c.geo = std::move(geo);
    c.listedDomains = {u"google.com"_qs, u"Example.ORG"_qs, u"not a domain"_qs};
    return c;
}

const Json dnsRule = Json::parse(R"({"type":"field","inboundTag":["dns-query"],"outboundTag":"proxy"})");
const Json privateRule = Json::parse(R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"})");

TEST(RoutingConfig, EachModeAddsItsRulesAfterThePrivateAddresses)
{
    const struct {
        const char *what;
        RoutingMode mode;
        GeoNames geo;
        const char *modeRules;
    } cases[] = {
        {"all", RoutingMode::proxyAll, fullGeo(), "[]"},
        {"bypass", RoutingMode::bypassMainland, fullGeo(),
         R"([{"type":"field","domain":["geosite:cn"],"outboundTag":"direct"},
             {"type":"field","ip":["geoip:cn"],"outboundTag":"direct"}])"},
        {"bypass without geosite.dat", RoutingMode::bypassMainland, GeoNames{fullGeo().ip, std::nullopt}, "[]"},
        {"bypass without cn in geoip.dat", RoutingMode::bypassMainland,
         GeoNames{QSet<QString>{u"private"_qs}, fullGeo().site}, "[]"},
        {"listed", RoutingMode::listedOnly, GeoNames{},
         R"([{"type":"field","domain":["domain:google.com","domain:example.org"],"outboundTag":"proxy"},
             {"type":"field","network":"tcp,udp","outboundTag":"direct"}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Json expected = Json::array({dnsRule, privateRule});
        for (const Json &rule : Json::parse(c.modeRules))
            expected.push_back(rule);
        EXPECT_EQ(routing_config::rules(choices(c.mode, {}, c.geo)), expected);
    }
    EXPECT_TRUE(routing_config::canBypassMainland(fullGeo()));
    EXPECT_FALSE(routing_config::canBypassMainland(GeoNames{}));
}

TEST(RoutingConfig, UserRulesComeFirstInOrderWithNeighboursOfOneKindJoined)
{
    const QList<RoutingRule> rules{
        {RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct},
        {RuleMatch::fullDomain, u"www.example.net"_qs, RuleAction::direct},
        {RuleMatch::keyword, u"tracker"_qs, RuleAction::direct},
        {RuleMatch::address, u"192.0.2.0/24"_qs, RuleAction::direct},
        {RuleMatch::geoip, u"cn"_qs, RuleAction::direct},
        {RuleMatch::regex, u"^ads?\\."_qs, RuleAction::block},
        {RuleMatch::geosite, u"google"_qs, RuleAction::proxy},
        {RuleMatch::geosite, u"atlantis"_qs, RuleAction::proxy}, // not in the file: left out
        {RuleMatch::domainSuffix, u"example.com"_qs, RuleAction::proxy},
        {RuleMatch::address, u"2001:db8::1"_qs, RuleAction::block},
    };
    const Json expected = Json::parse(R"([
        {"type":"field","domain":["domain:example.cn","full:www.example.net","tracker"],"outboundTag":"direct"},
        {"type":"field","ip":["192.0.2.0/24","geoip:cn"],"outboundTag":"direct"},
        {"type":"field","domain":["regexp:^ads?\\."],"outboundTag":"block"},
        {"type":"field","domain":["geosite:google","domain:example.com"],"outboundTag":"proxy"},
        {"type":"field","ip":["2001:db8::1"],"outboundTag":"block"}])");
    const Json all = routing_config::rules(choices(RoutingMode::proxyAll, rules));
    ASSERT_EQ(all.size(), expected.size() + 2);
    EXPECT_EQ(all.front(), dnsRule);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(all[i + 1], expected[i]) << i;
    EXPECT_EQ(all.back(), privateRule) << "a user rule beats the private addresses' rule too";

    // Without the rule data files every rule naming a list is left out.
    const Json bare = routing_config::rules(choices(RoutingMode::proxyAll, rules, GeoNames{}));
    EXPECT_EQ(bare.dump().find("geo"), bare.dump().rfind("geoip:private"));
}

TEST(RoutingConfig, NamesGoingDirectAreResolvedLocallyAndTheRestThroughTheNode)
{
    const QList<RoutingRule> rules{
        {RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct},
        {RuleMatch::address, u"192.0.2.0/24"_qs, RuleAction::direct},
        {RuleMatch::domainSuffix, u"example.com"_qs, RuleAction::proxy},
    };
    Choices bypass = choices(RoutingMode::bypassMainland, rules);
    EXPECT_EQ(routing_config::dnsSection(bypass), Json::parse(R"({"servers":[
        {"address":"https://1.1.1.1/dns-query"},
        {"address":"localhost","domains":["domain:example.cn","geosite:cn"],"skipFallback":true}],
        "tag":"dns-query"})"));

    // A local server of the user's own is reached directly, before the rule
    // that sends the core's queries through the node.
    bypass.dns = {u"192.0.2.1:5353"_qs, u"127.0.0.53"_qs};
    EXPECT_EQ(routing_config::dnsSection(bypass)["servers"][0], Json::parse(R"({"address":"192.0.2.1","port":5353})"));
    EXPECT_EQ(routing_config::dnsSection(bypass)["servers"][1]["address"], "127.0.0.53");
    EXPECT_EQ(routing_config::rules(bypass).front(),
              Json::parse(R"({"type":"field","ip":["127.0.0.53"],"port":"53","outboundTag":"direct"})"));
    EXPECT_EQ(routing_config::rules(bypass)[1], dnsRule);

    // Listed-only: the local server answers by default, the list goes remote.
    EXPECT_EQ(routing_config::dnsSection(choices(RoutingMode::listedOnly)), Json::parse(R"({"servers":[
        {"address":"localhost"},
        {"address":"https://1.1.1.1/dns-query","domains":["domain:google.com","domain:example.org"]}],
        "tag":"dns-query"})"));
}

// A document with TUN mode's inbounds on Linux, or without them.
Json documentWithInbounds(bool transparent)
{
    Json config = Json::parse(R"({"inbounds":[{"tag":"socks-in"}],
        "outbounds":[{"tag":"proxy"},{"tag":"direct","protocol":"freedom"},{"tag":"block"}],"routing":{}})");
    if (transparent) {
        config["inbounds"].push_back(Json{{"tag", "redirect-in"}});
        config["inbounds"].push_back(Json{{"tag", "dns-in"}});
    }
    return config;
}

TEST(RoutingConfig, UnderTunRulesNothingButPrivateAddressesGoesDirect)
{
    const QList<RoutingRule> rules{
        {RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct},
        {RuleMatch::address, u"198.51.100.0/24"_qs, RuleAction::block},
        {RuleMatch::domainSuffix, u"example.com"_qs, RuleAction::proxy},
    };
    const auto outbounds = [](const Json &config) {
        std::multiset<std::string> tags;
        for (const Json &rule : config["routing"]["rules"])
            if (rule != privateRule)
                tags.insert(rule.value("outboundTag", std::string()));
        return tags;
    };
    for (const RoutingMode mode : {RoutingMode::bypassMainland, RoutingMode::listedOnly}) {
        SCOPED_TRACE(int(mode));
        Choices chosen = choices(mode, rules);
        chosen.dns = {u"https://dns.example/dns-query"_qs, u"192.0.2.53"_qs};

        Json plain = documentWithInbounds(false);
        routing_config::applyTo(plain, chosen);
        EXPECT_TRUE(outbounds(plain).count("direct")) << "without TUN the choices go direct";
        EXPECT_EQ(plain["dns"]["servers"].size(), 2u);

        Json underRules = documentWithInbounds(true);
        routing_config::applyTo(underRules, chosen);
        const Json &routed = underRules["routing"]["rules"];
        EXPECT_EQ(routed.front(), Json::parse(R"({"type":"field","inboundTag":["dns-in"],"outboundTag":"dns-out"})"));
        EXPECT_EQ(outbounds(underRules).count("direct"), 0u) << routed.dump();
        EXPECT_EQ(outbounds(underRules).count("block"), 1u) << "a block rule still blocks";
        EXPECT_NE(std::find(routed.begin(), routed.end(), privateRule), routed.end());
        EXPECT_EQ(underRules["dns"]["servers"], Json::parse(R"([{"address":"https://dns.example/dns-query"}])"))
            << "every name resolved through the node";
    }
}

} // namespace

