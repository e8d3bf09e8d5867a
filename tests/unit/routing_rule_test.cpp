// The user's own routing rules: what a rule may hold, their text form, and
// the list names read from the rule data files beside the core.
#include "models/routing_rule.h"
#include "models/routing_rule_lines.h"
#include "services/geo_data.h"

#include "support/geo_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The first set holds the geoip list names and the second the geosite names; the ip-only copy
// below keeps the first and empties the second. All names are lower case, so a value such as "CN"
// is folded before the lookup.
const GeoNames withGeoData{QSet<QString>{QStringLiteral("cn"), QStringLiteral("private")},
                           QSet<QString>{QStringLiteral("cn"), QStringLiteral("google"),
                                         QStringLiteral("geolocation-!cn")}};

// Each row runs one value through checkRule with the direct action. A kept row gives the
// normalised value the core will match, and a refused row gives exactly one problem. For example,
// "  Example.COM " is trimmed and lower-cased to "example.com", and a non-ASCII domain comes out
// in its xn-- form. A /33 on IPv4 or a /129 on IPv6 is prefixOutOfRange, but "/-1" or an empty
// prefix is badAddress. Lookarounds and backreferences in a regex are unsupportedRegex, while a
// regex that does not compile is badRegex.
TEST(RoutingRuleCheck, ValuesAreKeptAsTheCoreMatchesThemOrRefusedWithTheReason)
{
    using M = RuleMatch;
    using P = RuleProblem;
    // One row holds the match kind, the raw value as typed, the value expected to be kept, and the
    // problem expected when the value is refused.
    const struct {
        RuleMatch match;
        QString value;
        std::optional<QString> kept; // nothing: refused
        std::optional<RuleProblem> problem;
    } cases[] = {
        {M::domainSuffix, u"  Example.COM "_qs, u"example.com"_qs, {}},
        {M::domainSuffix, u".example.com."_qs, u"example.com"_qs, {}},
        {M::domainSuffix, u"例子.中国"_qs, u"xn--fsqu00a.xn--fiqs8s"_qs, {}},
        {M::fullDomain, u"www.example.com"_qs, u"www.example.com"_qs, {}},
        {M::domainSuffix, u""_qs, {}, P::emptyValue},
        {M::geoip, u"   "_qs, {}, P::emptyValue},
        {M::domainSuffix, u"exa mple.com"_qs, {}, P::badDomain},
        {M::domainSuffix, u"example.com/path"_qs, {}, P::badDomain},
        {M::fullDomain, u"a..b"_qs, {}, P::badDomain},
        {M::fullDomain, u"-lead.example"_qs, {}, P::badDomain},
        {M::fullDomain, u"example.com\nblock geoip:cn"_qs, {}, P::badDomain},
        {M::keyword, u"AdServer"_qs, u"adserver"_qs, {}},
        {M::keyword, u"ad server"_qs, {}, P::badDomain},
        {M::regex, u"^ads?\\.example\\.(com|net)$"_qs, u"^ads?\\.example\\.(com|net)$"_qs, {}},
        {M::regex, u"(unclosed"_qs, {}, P::badRegex},
        {M::regex, u"^(?!www\\.)example"_qs, {}, P::unsupportedRegex},
        {M::regex, u"(?<=a)b"_qs, {}, P::unsupportedRegex},
        {M::regex, u"(a)\\1"_qs, {}, P::unsupportedRegex},
        {M::address, u"192.0.2.1"_qs, u"192.0.2.1"_qs, {}},
        {M::address, u"192.0.2.0/24"_qs, u"192.0.2.0/24"_qs, {}},
        {M::address, u"2001:db8::/32"_qs, u"2001:db8::/32"_qs, {}},
        {M::address, u"0.0.0.0/0"_qs, u"0.0.0.0/0"_qs, {}},
        {M::address, u"192.0.2.0/33"_qs, {}, P::prefixOutOfRange},
        {M::address, u"2001:db8::/129"_qs, {}, P::prefixOutOfRange},
        {M::address, u"192.0.2.0/-1"_qs, {}, P::badAddress},
        {M::address, u"192.0.2.0/"_qs, {}, P::badAddress},
        {M::address, u"192.0.2.300"_qs, {}, P::badAddress},
        {M::address, u"example.com"_qs, {}, P::badAddress},
        {M::geoip, u"CN"_qs, u"cn"_qs, {}},
        {M::geosite, u"google@ads"_qs, u"google@ads"_qs, {}},
        {M::geosite, u"geolocation-!cn"_qs, u"geolocation-!cn"_qs, {}},
        {M::geosite, u"nowhere"_qs, {}, P::unknownGeoName},
        {M::geoip, u"google"_qs, {}, P::unknownGeoName},
    };
    // The rows carry no names, so the trace puts the offending value into any failure message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The geo names go in by pointer; the next test also passes a null pointer.
        const CheckedRule checked = checkRule({c.match, c.value, RuleAction::direct}, &withGeoData);
        // An ASSERT ends the whole test, so a wrong outcome never reaches the dereference of an
        // empty rule below.
        ASSERT_EQ(checked.rule.has_value(), c.kept.has_value());
        // A result holds a rule or a problem, never both and never neither.
        EXPECT_NE(checked.rule.has_value(), checked.problem.has_value());
        if (c.kept) {
            EXPECT_EQ(checked.rule->value, *c.kept);
            EXPECT_EQ(checked.rule->match, c.match);
            EXPECT_EQ(checked.rule->action, RuleAction::direct);
        } else {
            EXPECT_EQ(checked.problem, c.problem);
        }
    }
}

// A geoip value needs the ip set and a geosite value needs the site set. An empty slot means the
// data file is missing, which gives noGeoData rather than unknownGeoName.
TEST(RoutingRuleCheck, GeoRulesNeedTheirDataFile)
{
    // Keeps the ip names and marks the site file as absent.
    const GeoNames ipOnly{withGeoData.ip, std::nullopt};
    // Default-constructed: neither data file is at hand.
    const GeoNames noGeoData;
    EXPECT_TRUE(checkRule({RuleMatch::geoip, u"cn"_qs, RuleAction::direct}, &ipOnly).rule);
    EXPECT_EQ(checkRule({RuleMatch::geosite, u"cn"_qs, RuleAction::direct}, &ipOnly).problem, RuleProblem::noGeoData);
    EXPECT_EQ(checkRule({RuleMatch::geoip, u"cn"_qs, RuleAction::direct}, &noGeoData).problem, RuleProblem::noGeoData);
    // Rules stored earlier are not looked up again: a missing file loses none.
    EXPECT_TRUE(checkRule({RuleMatch::geosite, u"atlantis"_qs, RuleAction::direct}, nullptr).rule);
    // Other rules do not care.
    EXPECT_TRUE(checkRule({RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct}, &noGeoData).rule);
}

// Refused entries carry the line number within the text, counting comment and blank lines:
// "forward domain:example.com" is the 11th line.
TEST(RoutingRuleLines, ImportKeepsTheGoodLinesInOrderAndReportsTheRest)
{
    // The lines cover upper-case and non-English action words (the 4th and 7th lines map to proxy
    // and block, per the expected list), padding and a CRLF ending, and values without a prefix,
    // read as a domain suffix or an address. A regex keeps its inner space.
    const QString text = u"# my rules\n"
                         "direct domain:Example.CN\n"
                         "\n"
                         "  代理   full:www.example.com  \r\n"
                         "BLOCK keyword:adserver\n"
                         "block regexp:^ads? \\.\n"
                         "阻止 192.0.2.0/24\n"
                         "direct geoip:cn\n"
                         "proxy example.org\n"
                         "proxy 2001:db8::1\n"
                         "forward domain:example.com\n"
                         "direct\n"
                         "proxy domain:\n"
                         "direct 10.0.0.0/40\n"
                         "direct geosite:atlantis\n"
                         "block regexp:(\n"_qs;
    // A line that fails does not stop the reading: good lines before and after it are still
    // returned.
    const ReadRuleLines read = readRuleLines(text, &withGeoData);
    const QList<RoutingRule> expected{
        {RuleMatch::domainSuffix, u"example.cn"_qs, RuleAction::direct},
        {RuleMatch::fullDomain, u"www.example.com"_qs, RuleAction::proxy},
        {RuleMatch::keyword, u"adserver"_qs, RuleAction::block},
        {RuleMatch::regex, u"^ads? \\."_qs, RuleAction::block},
        {RuleMatch::address, u"192.0.2.0/24"_qs, RuleAction::block},
        {RuleMatch::geoip, u"cn"_qs, RuleAction::direct},
        {RuleMatch::domainSuffix, u"example.org"_qs, RuleAction::proxy},
        {RuleMatch::address, u"2001:db8::1"_qs, RuleAction::proxy},
    };
    // Accepted rules keep the order of their lines.
    EXPECT_EQ(read.rules, expected);
    const QList<RefusedRuleLine> refused{
        {11, u"forward domain:example.com"_qs, RuleProblem::unknownAction},
        {12, u"direct"_qs, RuleProblem::emptyValue},
        {13, u"proxy domain:"_qs, RuleProblem::emptyValue},
        {14, u"direct 10.0.0.0/40"_qs, RuleProblem::prefixOutOfRange},
        {15, u"direct geosite:atlantis"_qs, RuleProblem::unknownGeoName},
        {16, u"block regexp:("_qs, RuleProblem::badRegex},
    };
    EXPECT_EQ(read.refused, refused);

    // What is exported reads back the same, nothing refused.
    const ReadRuleLines again = readRuleLines(ruleLines(read.rules), &withGeoData);
    EXPECT_EQ(again.rules, read.rules);
    EXPECT_TRUE(again.refused.isEmpty());
    // Exported lines use the lower-case English action word, a domain suffix is written with the
    // domain: prefix, and an address is written bare.
    EXPECT_EQ(ruleLine(expected[0]), u"direct domain:example.cn"_qs);
    EXPECT_EQ(ruleLine(expected[4]), u"block 192.0.2.0/24"_qs);
}

// geoListNames gives the lower-cased list names of one rule data file, or nothing when the bytes
// do not parse. readGeoNames reads both files from a folder and leaves a slot empty when its file
// is absent.
TEST(GeoData, ListNamesAreReadFromBothFilesAndDamageReadsAsNoFile)
{
    // The helper builds files with upper-case names such as "CN", which come back as "cn".
    const QByteArray geoip = geoipFile({{"CN", {"198.51.100.0/24"}}, {"PRIVATE", {"10.0.0.0/8"}}});
    const QByteArray geosite = geositeFile({{"CN", {"example.cn"}}, {"GOOGLE", {"example.com", "example.net"}}});
    EXPECT_EQ(geoListNames(geoip), (QSet<QString>{u"cn"_qs, u"private"_qs}));
    EXPECT_EQ(geoListNames(geosite), (QSet<QString>{u"cn"_qs, u"google"_qs}));
    EXPECT_EQ(geoListNames(privateOnlyGeoip()), QSet<QString>{u"private"_qs});

    // Empty bytes, a file cut short by one byte and other damaged bytes each read as no file at
    // all, not as a partial set of names.
    for (const QByteArray &damaged : {QByteArray(), geoip.chopped(1), QByteArray("\x0a\x05" "CN"),
                                      QByteArray("garbage, not a rule data file"), QByteArray(16, '\xff')})
        EXPECT_FALSE(geoListNames(damaged)) << damaged.toHex().toStdString();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only geoip.dat is written, so the site slot must come back empty.
    QFile file(QDir(folder.path()).filePath(u"geoip.dat"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(geoip);
    file.close();
    const GeoNames names = readGeoNames(folder.path());
    EXPECT_EQ(names.ip, (QSet<QString>{u"cn"_qs, u"private"_qs}));
    EXPECT_FALSE(names.site) << "no geosite.dat in the folder";
}

} // namespace
