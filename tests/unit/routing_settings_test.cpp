// The stored routing choices: they outlive the process, and what cannot be
// read falls back to the default without losing anything else.
#include "services/routing_settings.h"

#include "common/errors.h"
#include "models/routing_rule_lines.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/memory_protected_data.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::await;

namespace {

class RoutingSettingsTest : public testing::Test {
protected:
    std::unique_ptr<SettingsService> open()
    {
        auto store = std::make_unique<SettingsService>(dir_.filePath(u"settings.db"_qs),
                                                       std::make_unique<MemoryProtectedData>());
        await(store->init());
        return store;
    }

    QTemporaryDir dir_;
};

TEST_F(RoutingSettingsTest, DefaultsThenEveryChoiceOutlivesTheProcess)
{
    const QList<RoutingRule> rules{
        {RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct},
        {RuleMatch::regex, u"^ads? \\."_qs, RuleAction::block},
        {RuleMatch::address, u"2001:db8::/32"_qs, RuleAction::proxy},
        {RuleMatch::geosite, u"google"_qs, RuleAction::proxy},
    };
    const DnsChoice dns{u"https://dns.example/dns-query"_qs, u"192.0.2.53:5353"_qs};
    {
        auto store = open();
        RoutingSettings routing(*store);
        EXPECT_EQ(routing.mode(), RoutingMode::proxyAll);
        EXPECT_TRUE(routing.userRules().isEmpty());
        EXPECT_EQ(routing.dns(), DnsChoice{});
        EXPECT_EQ(routing.dns().remote, u"https://1.1.1.1/dns-query"_qs);
        EXPECT_TRUE(routing.dns().local.isEmpty()) << "the system's resolver";
        EXPECT_FALSE(routing.connectAtStart());
        EXPECT_FALSE(routing.wasConnected());

        await(routing.setMode(RoutingMode::bypassMainland));
        await(routing.setUserRules(rules));
        await(routing.setDns(dns));
        await(routing.setConnectAtStart(true));
        await(routing.setWasConnected(true));
    }
    auto store = open();
    RoutingSettings routing(*store);
    EXPECT_EQ(routing.mode(), RoutingMode::bypassMainland);
    EXPECT_EQ(routing.userRules(), rules) << "kept though no rule data file is at hand";
    EXPECT_EQ(routing.dns(), dns);
    EXPECT_TRUE(routing.connectAtStart());
    EXPECT_TRUE(routing.wasConnected());
}

TEST_F(RoutingSettingsTest, WhatDoesNotReadIsTheDefaultAndRefusedDnsIsNeverStored)
{
    auto store = open();
    RoutingSettings routing(*store);
    await(store->setText(u"routing.mode"_qs, u"everything"_qs));
    await(store->setText(u"routing.user_rules"_qs, u"direct domain:example.cn\ngarbage line\n\nblock 10.0.0.0/99\n"_qs));
    await(store->setText(u"dns.remote"_qs, u"ftp://dns.example"_qs));
    await(store->setText(u"start.auto_connect"_qs, u"yes please"_qs));
    EXPECT_EQ(routing.mode(), RoutingMode::proxyAll);
    EXPECT_EQ(routing.userRules(),
              (QList<RoutingRule>{{RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct}}));
    EXPECT_EQ(routing.dns(), DnsChoice{});
    EXPECT_FALSE(routing.connectAtStart());

    await(routing.setDns({u"https://dns.example/q"_qs, {}}));
    for (const DnsChoice &refused : {DnsChoice{u"http://dns.example/q"_qs, {}}, DnsChoice{u"1.1.1.1"_qs, {}},
                                     DnsChoice{u"https://user:pw@dns.example/"_qs, {}},
                                     DnsChoice{u"https://dns.example/q"_qs, u"resolver.local"_qs},
                                     DnsChoice{u"https://dns.example/q"_qs, u"192.0.2.1:99999"_qs}}) {
        EXPECT_THROW(await(routing.setDns(refused)), AppException) << refused.remote.toStdString();
        EXPECT_EQ(routing.dns().remote, u"https://dns.example/q"_qs) << "nothing stored";
    }
    for (const QString &local : {u"192.0.2.53"_qs, u"192.0.2.53:53"_qs, u"2001:db8::53"_qs, u"[2001:db8::53]:5353"_qs})
        EXPECT_FALSE(dnsProblem({DnsChoice::defaultRemoteDns(), local})) << local.toStdString();
}

} // namespace
