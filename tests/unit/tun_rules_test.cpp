// TUN mode's Linux side without root: the helper's argument checks, and the
// elevation path with a stand-in pkexec on PATH. The real rules are proven
// in tests/integration/tun_road_test.cpp.
#include "helper_request.h"
#include "services/tun_rules.h"
#include "services/tun_service.h"

#include "common/errors.h"
#include "models/node.h"

#include "support/await.h"
#include "support/temp_env.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using testing_support::await;

namespace {

// parseArguments accepts status or down with nothing after them, or up with all three ports, each
// plain decimal digits in 1..65535, plus optional --exempt dotted quads. Case shows the cases:
// "UP", a sign, a trailing space, a leading-zero overflow such as 080000, a missing port or value,
// an address with extra text and an unknown option are all refused.
TEST(TunHelperArguments, OnlyKnownOperationsPortsAndIpv4AddressesAreAccepted)
{
    using Words = std::vector<std::string>;
    const struct {
        Words arguments;
        bool accepted;
    } cases[] = {
        {{"status"}, true},
        {{"down"}, true},
        {{"up", "--tcp-port", "31101", "--dns-port", "31102", "--socks-port", "20808"}, true},
        {{"up", "--tcp-port", "1", "--dns-port", "65535", "--socks-port", "1", "--exempt", "10.77.0.1", "--exempt", "8.8.8.8"},
         true},
        {{}, false},
        {{"UP"}, false},
        {{"status", "extra"}, false},
        {{"down", "--exempt", "1.2.3.4"}, false},
        {{"up"}, false},
        {{"up", "--tcp-port", "31101"}, false},
        {{"up", "--tcp-port", "31101", "--dns-port", "31102"}, false},
        {{"up", "--tcp-port", "31101", "--dns-port", "31102", "--socks-port", "0"}, false},
        {{"up", "--tcp-port", "31101", "--dns-port", "31102", "--socks-port", "127.0.0.1:20808"}, false},
        {{"up", "--tcp-port", "0", "--dns-port", "53"}, false},
        {{"up", "--tcp-port", "65536", "--dns-port", "53"}, false},
        {{"up", "--tcp-port", "+80", "--dns-port", "53"}, false},
        {{"up", "--tcp-port", "80 ", "--dns-port", "53"}, false},
        {{"up", "--tcp-port", "080000", "--dns-port", "53"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt"}, false},
        // Only plain dotted quads: no names, ranges, IPv6 or anything nft would read further.
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "example.com"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "10.0.0.0/8"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "1.2.3.4; flush ruleset"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "1.2.3.4 }"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "::1"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "1.2.3"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--exempt", "256.1.1.1"}, false},
        {{"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808", "--table", "filter"}, false},
    };
    // Each case checks both outputs together: accepted means a value and an empty error, refused
    // means no value and a non-empty error, so a refusal without a reason fails too.
    for (const auto &c : cases) {
        std::string error;
        const auto request = tun_helper::parseArguments(c.arguments, error);
        // Bracketing each word makes empty words and trailing spaces visible in a failure message.
        std::string shown;
        for (const std::string &word : c.arguments)
            shown += '[' + word + ']';
        EXPECT_EQ(request.has_value(), c.accepted) << shown;
        EXPECT_EQ(error.empty(), c.accepted) << shown << ": " << error;
    }
}

// Builds maxExemptAddresses + 1 distinct addresses, which must be refused, then drops one so
// exactly the limit remains, which must pass. Address i is 10.0.(i/256).(i%256); for example i =
// 300 gives 10.0.1.44.
TEST(TunHelperArguments, TooManyAddressesAreRefused)
{
    std::vector<std::string> arguments = {"up", "--tcp-port", "80", "--dns-port", "53", "--socks-port", "20808"};
    for (std::size_t i = 0; i <= tun_helper::maxExemptAddresses; ++i) {
        arguments.push_back("--exempt");
        arguments.push_back("10.0." + std::to_string(i / 256) + '.' + std::to_string(i % 256));
    }
    std::string error;
    EXPECT_FALSE(tun_helper::parseArguments(arguments, error));
    // Removes the last "--exempt" and its address together, leaving exactly maxExemptAddresses.
    arguments.resize(arguments.size() - 2);
    EXPECT_TRUE(tun_helper::parseArguments(arguments, error));
}

// Builds the ruleset for a parsed up request with 40123 as the UDP relay's port and checks its
// parts and their order.
TEST(TunHelperRules, TheRulesReplaceOneTableAtomicallyAndNeverExemptDns)
{
    std::string error;
    const auto request = tun_helper::parseArguments(
        {"up", "--tcp-port", "31101", "--dns-port", "31102", "--socks-port", "20808", "--exempt", "198.51.100.53"},
        error);
    ASSERT_TRUE(request);
    const std::string rules = tun_helper::upRuleset(*request, 40123);
    // rfind at position 0 tests for a prefix. Declaring the table first gives the following delete
    // a table to remove even when none existed, and the new definition comes after it.
    EXPECT_EQ(rules.rfind("table inet tarvo_tun\ndelete table inet tarvo_tun\ntable inet tarvo_tun {", 0), 0u);
    EXPECT_NE(rules.find("198.51.100.53"), std::string::npos);
    // DNS is steered before the direct addresses are looked at: a node that
    // is also the resolver does not take the queries around the core.
    const auto dns = rules.find("th dport 53 redirect to :31102");
    const auto direct = rules.find("ip daddr @direct4 return");
    ASSERT_NE(dns, std::string::npos);
    ASSERT_NE(direct, std::string::npos);
    EXPECT_LT(dns, direct);
    EXPECT_NE(rules.find("redirect to :31101"), std::string::npos);
    // IPv6 that leaves by any interface other than loopback is rejected.
    EXPECT_NE(rules.find("meta nfproto ipv6 oifname != \"lo\" reject"), std::string::npos);
    // Other UDP goes to the relay's port, but never DNS, and never the
    // relay's own datagrams, which would come back to it.
    const auto ownTraffic = rules.find("meta mark " + std::to_string(tun_helper::relayOwnMark) + " return");
    const auto marking = rules.find("udp dport != 53 ip daddr != @direct4");
    ASSERT_NE(ownTraffic, std::string::npos);
    ASSERT_NE(marking, std::string::npos);
    EXPECT_LT(ownTraffic, marking);
    EXPECT_NE(rules.find("tproxy ip to 127.0.0.1:40123"), std::string::npos);
    // Taking the mode down uses the same declare-then-delete pair with no new definition after it.
    EXPECT_EQ(tun_helper::downRuleset(), "table inet tarvo_tun\ndelete table inet tarvo_tun\n");
}

// A pkexec on PATH that records its arguments and ends with the code given.
class TunElevationTest : public ::testing::Test {
protected:
    // Every path used below lives in the temporary folder, so a failed creation makes the rest
    // meaningless.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Writes bin/pkexec as a shell script that saves each argument on its own line to
    // pkexec-arguments, prints errorLine to standard error when given, and exits with exitCode.
    // Because the path member puts bin first on PATH, a lookup of "pkexec" reaches it; writing
    // again replaces the previous script.
    void standInPkexec(int exitCode, const QByteArray &errorLine = {})
    {
        QFile script(folder.filePath(QStringLiteral("bin/pkexec")));
        QDir().mkpath(folder.filePath(QStringLiteral("bin")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // printf '%s\n' "$@" keeps an argument that holds spaces on one line. errorLine is put
        // inside single quotes, so it must not contain one itself.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + folder.filePath(QStringLiteral("pkexec-arguments")).toUtf8()
                     + "\"\n" + (errorLine.isEmpty() ? QByteArray() : "echo '" + errorLine + "' >&2\n")
                     + "exit " + QByteArray::number(exitCode) + "\n");
        script.close();
        // Owner read, write and execute: the shell runs the script through its execute bit.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Returns an empty list when pkexec-arguments does not exist, which is how the tests tell that
    // nothing was asked.
    QStringList pkexecArguments() const
    {
        QFile file(folder.filePath(QStringLiteral("pkexec-arguments")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // SkipEmptyParts drops the empty piece after the last newline.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QString stateFile() const { return folder.filePath(QStringLiteral("tun/rules.state")); }

    // Each call builds a new TunService on the same folder: runtime files in tun, the helper
    // called as /opt/tarvo/tarvo-tun-helper through "pkexec" by name, and its state in
    // tun/rules.state.
    TunService service()
    {
        return TunService(TunService::Setup{folder.filePath(QStringLiteral("tun")), {}, {}, {}},
                          std::make_shared<TunRules>(TunRules::Setup{QStringLiteral("/opt/tarvo/tarvo-tun-helper"),
                                                                     {QStringLiteral("pkexec")}, stateFile()}));
    }

    // Smallest node JSON that fromJson takes, varying only the address.
    static ProxyNode node(const char *address)
    {
        return ProxyNode::fromJson(nlohmann::ordered_json{{"id", "n"}, {"name", "n"}, {"protocol", "vmess"},
                                                  {"address", address}, {"port", 443}, {"userId", "u"}});
    }

    QTemporaryDir folder;
    // Members are built in declaration order, so folder exists before its bin path is put first on
    // PATH.
    ScopedEnv path{"PATH", folder.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH")};
};

// For each pkexec exit code the start must fail with its own message: 126 and 127 both give the
// authorization message; 2 gives the exit code plus the helper's standard error line; 3 gives the
// UDP relay message plus that line. Each time the mode stays off and no state file is left.
TEST_F(TunElevationTest, ACancelledOrRefusedPromptLeavesTheModeOffWithAClearMessage)
{
    const struct {
        int exitCode;
        QByteArray errorLine;
        QString message;
    } cases[] = {
        {126, {}, QStringLiteral("TUN 模式需要管理员授权：授权已取消或被拒绝，TUN 模式未开启")},
        {127, "Error executing command as another user: Not authorized",
         QStringLiteral("TUN 模式需要管理员授权：授权已取消或被拒绝，TUN 模式未开启")},
        {2, "tarvo-tun-helper: nft refused the rules",
         QStringLiteral("TUN 启动失败 (exit=2)\ntarvo-tun-helper: nft refused the rules")},
        {3, "tarvo-tun-helper: the UDP relay cannot start: Operation not permitted",
         QStringLiteral("TUN 启动失败：UDP 转发无法启动\ntarvo-tun-helper: the UDP relay cannot start: Operation not permitted")},
    };
    for (const auto &c : cases) {
        standInPkexec(c.exitCode, c.errorLine);
        TunService tun = service();
        QString message;
        try {
            await(tun.start({node("203.0.113.7"), node("203.0.113.7"), node("198.51.100.9")}, {31101, 31102}));
        } catch (const AppException &error) {
            message = error.message();
        }
        EXPECT_EQ(message, c.message) << c.exitCode;
        EXPECT_FALSE(tun.isRunning());
        EXPECT_FALSE(QFile::exists(stateFile()));
        // The helper's fixed words, numbers and checked addresses: nothing a
        // shell would read, no outside text.
        EXPECT_EQ(pkexecArguments(),
                  (QStringList{QStringLiteral("/opt/tarvo/tarvo-tun-helper"), QStringLiteral("up"),
                               QStringLiteral("--tcp-port"), QStringLiteral("31101"), QStringLiteral("--dns-port"),
                               QStringLiteral("31102"), QStringLiteral("--socks-port"), QStringLiteral("20808"),
                               QStringLiteral("--exempt"), QStringLiteral("203.0.113.7"),
                               QStringLiteral("--exempt"), QStringLiteral("198.51.100.9")}));
        // Stopping after a failed start asks for nothing.
        QFile::remove(folder.filePath(QStringLiteral("pkexec-arguments")));
        // With pkexec-arguments removed, any call from stop would recreate it.
        await(tun.stop());
        EXPECT_TRUE(pkexecArguments().isEmpty());
    }
}

// An unresolvable node address, or an empty second argument to start, both throw before pkexec is
// run.
TEST_F(TunElevationTest, NoPromptWhenNoNodeAddressResolvesOrTheCoreHasNoTransparentInbounds)
{
    standInPkexec(0);
    TunService tun = service();
    EXPECT_THROW(await(tun.start({node("no-such-host.invalid")}, {31101, 31102})), AppException);
    EXPECT_THROW(await(tun.start({node("203.0.113.7")}, {})), AppException);
    EXPECT_TRUE(pkexecArguments().isEmpty());
    EXPECT_FALSE(tun.isRunning());
}

// A state file left on disk makes removeLeftover ask for down; the file is removed only when the
// helper exits 0, and with no file nothing is asked.
TEST_F(TunElevationTest, ALeftoverStateFileIsClearedOnlyWhenTheHelperTookTheRulesDown)
{
    QDir().mkpath(folder.filePath(QStringLiteral("tun")));
    QFile state(stateFile());
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write("helper 4242\n");
    state.close();

    standInPkexec(126);
    // Each TunService is built fresh by service() and reads the same tun/rules.state written
    // above.
    TunService refused = service();
    await(refused.removeLeftover());
    EXPECT_EQ(pkexecArguments(), (QStringList{QStringLiteral("/opt/tarvo/tarvo-tun-helper"), QStringLiteral("down")}));
    EXPECT_TRUE(QFile::exists(stateFile()));

    standInPkexec(0);
    TunService accepted = service();
    await(accepted.removeLeftover());
    EXPECT_FALSE(QFile::exists(stateFile()));

    // Without a state file nothing is asked.
    QFile::remove(folder.filePath(QStringLiteral("pkexec-arguments")));
    await(accepted.removeLeftover());
    EXPECT_TRUE(pkexecArguments().isEmpty());
}

TEST(TunPinnedNode, TheCoreGetsTheServersAddressAndKeepsTheNameWhereTheServerSeesIt)
{
    using Json = nlohmann::ordered_json;
    const auto pinned = [](Json fields) {
        // update overwrites these keys, so each case only supplies address and transport fields.
        fields.update(Json{{"id", "n"}, {"name", "n"}, {"protocol", "vmess"}, {"port", 443}, {"userId", "u"}});
        return await(TunService::_pinnedToServerAddress(ProxyNode::fromJson(fields)));
    };
    const ProxyNode literal = pinned({{"address", "203.0.113.7"}, {"network", "ws"}, {"security", "tls"}});
    EXPECT_EQ(literal.address, QStringLiteral("203.0.113.7"));
    EXPECT_FALSE(literal.sni.has_value());
    EXPECT_FALSE(literal.host.has_value());

    const ProxyNode tlsOverTcp = pinned({{"address", "localhost"}, {"security", "tls"}});
    EXPECT_EQ(tlsOverTcp.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(tlsOverTcp.sni, QStringLiteral("localhost"));
    EXPECT_FALSE(tlsOverTcp.host.has_value()) << "plain TCP sends no Host of its own";

    const ProxyNode ws = pinned({{"address", "localhost"}, {"network", "WS"}, {"security", "tls"}});
    EXPECT_EQ(ws.host, QStringLiteral("localhost"));

    const ProxyNode named = pinned({{"address", "localhost"}, {"network", "ws"}, {"sni", "cdn.example"},
                                    {"host", "front.example"}});
    EXPECT_EQ(named.sni, QStringLiteral("cdn.example"));
    EXPECT_EQ(named.host, QStringLiteral("front.example"));

    EXPECT_THROW(pinned({{"address", "no-such-host.invalid"}}), AppException);
}

} // namespace
