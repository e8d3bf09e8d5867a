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

// Each open() builds a new SettingsService on the same settings.db, so closing one store and
// opening another plays the part of a restart.
class RoutingSettingsTest : public testing::Test {
protected:
    std::unique_ptr<SettingsService> open()
    {
        // Protected values go to MemoryProtectedData rather than a system keychain.
        auto store = std::make_unique<SettingsService>(dir_.filePath(u"settings.db"_qs),
                                                       std::make_unique<MemoryProtectedData>());
        // init must finish before RoutingSettings reads anything from the store.
        await(store->init());
        return store;
    }

    QTemporaryDir dir_;
};

// The defaults are proxyAll, no user rules, and a DnsChoice whose remote is a DNS-over-HTTPS URL
// and whose local part is empty. Every setter then persists across a reopen.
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

// Raw text is put under the keys RoutingSettings reads. An unknown mode name, a non-https DNS URL
// and an unreadable flag each fall back to the default. Stored rules keep their good lines and
// drop the rest without an error.
TEST_F(RoutingSettingsTest, WhatDoesNotReadIsTheDefaultAndRefusedDnsIsNeverStored)
{
    auto store = open();
    RoutingSettings routing(*store);
    await(store->setText(u"routing.mode"_qs, u"everything"_qs));
    // Only the first line survives: "garbage" is no action, the blank line is skipped, and /99 is
    // out of range.
    await(store->setText(u"routing.user_rules"_qs, u"direct domain:example.cn\ngarbage line\n\nblock 10.0.0.0/99\n"_qs));
    await(store->setText(u"dns.remote"_qs, u"ftp://dns.example"_qs));
    await(store->setText(u"start.auto_connect"_qs, u"yes please"_qs));
    EXPECT_EQ(routing.mode(), RoutingMode::proxyAll);
    EXPECT_EQ(routing.userRules(),
              (QList<RoutingRule>{{RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct}}));
    EXPECT_EQ(routing.dns(), DnsChoice{});
    EXPECT_FALSE(routing.connectAtStart());

    // A valid choice is stored first, so each refusal below can be seen leaving it in place.
    await(routing.setDns({u"https://dns.example/q"_qs, {}}));
    // Refused in turn: plain http, no scheme at all, credentials in the URL, a host name as the
    // local server, and a port above 65535.
    for (const DnsChoice &refused : {DnsChoice{u"http://dns.example/q"_qs, {}}, DnsChoice{u"dns.example"_qs, {}},
                                     DnsChoice{u"https://user:pw@dns.example/"_qs, {}},
                                     DnsChoice{u"https://dns.example/q"_qs, u"resolver.local"_qs},
                                     DnsChoice{u"https://dns.example/q"_qs, u"192.0.2.1:99999"_qs}}) {
        EXPECT_THROW(await(routing.setDns(refused)), AppException) << refused.remote.toStdString();
        EXPECT_EQ(routing.dns().remote, u"https://dns.example/q"_qs) << "nothing stored";
    }
    // A plain address without a port gets 53. An IPv6 address with a port needs brackets, and the
    // host comes back without them. Port 0, a trailing path, a host name and empty text are all
    // refused.
    const struct {
        QString text;
        std::optional<QString> host;
        int port;
    } plain[] = {
        {u"192.0.2.53"_qs, u"192.0.2.53"_qs, 53},        {u"192.0.2.53:5353"_qs, u"192.0.2.53"_qs, 5353},
        {u"2001:db8::53"_qs, u"2001:db8::53"_qs, 53},    {u"[2001:db8::53]:5353"_qs, u"2001:db8::53"_qs, 5353},
        {u"192.0.2.53:0"_qs, {}, 0},                     {u"192.0.2.53:53/x"_qs, {}, 0},
        {u"resolver.example:53"_qs, {}, 0},              {u""_qs, {}, 0},
    };
    for (const auto &c : plain) {
        const std::optional<DnsAddress> address = plainDnsAddress(c.text);
        ASSERT_EQ(address.has_value(), c.host.has_value()) << c.text.toStdString();
        if (address) {
            EXPECT_EQ(address->host, *c.host);
            EXPECT_EQ(address->port, c.port);
            // Every accepted plain address must also pass dnsProblem, both as the local server and
            // as the remote one.
            EXPECT_FALSE(dnsProblem({DnsChoice::defaultRemoteDns(), c.text})) << "a local server";
            EXPECT_FALSE(dnsProblem({c.text, {}})) << "a remote server through the node";
        }
    }
}

} // namespace
