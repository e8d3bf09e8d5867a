/*
 * Tests LinkParser, which turns vmess, vless, trojan and ss share links into ProxyNode values and
 * unwraps subscription bodies. parseAll runs parseLink on each line of a body and keeps only the
 * nodes that parse. Where the _parseVmess, _parseVless, _parseTrojan, _parseShadowsocks or
 * _parseGenericUri steps throw FormatError on an input, parseLink on the same input gives nullopt.
 * Each node also keeps its scheme's extra parameters as a JSON object, read through raw() and
 * through rawParams' compact text. decodeSubscriptionBody decides whether a body is Base64 and is
 * checked against _padBase64 followed by the strict decoders.
 */
#include "services/link_parser.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

// Lets failures print QString and ProxyNode values readably; a node prints as its JSON dump.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const ProxyNode &node, std::ostream *out)
{
    *out << node.toJson().dump();
}

namespace {

// Uses the standard alphabet with padding by default; tests pass url-safe and no-padding options
// to check that the parser accepts those too.
QString base64(const QByteArray &bytes, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(bytes.toBase64(options));
}

QString vmessLink(const std::string &payload, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return u"vmess://"_s + base64(QByteArray::fromStdString(payload), options);
}

// Turns a failed parse into an exception holding the link, so a test can use the node directly.
ProxyNode parsed(const QString &link)
{
    std::optional<ProxyNode> node = LinkParser::parseLink(link);
    if (!node)
        throw std::runtime_error("link not parsed: " + link.toStdString());
    return *node;
}

QStringList namesOf(const QList<ProxyNode> &nodes)
{
    QStringList names;
    for (const ProxyNode &node : nodes)
        names.append(node.name);
    return names;
}

// A vmess payload `depth` levels deep: the object, then arrays inside its "v".
std::string nestedPayload(int depth)
{
    // Depth 3 gives {"add":"a","port":1,"v":[[]]}: the object plus two nested arrays.
    return R"({"add":"a","port":1,"v":)" + std::string(size_t(depth - 1), '[') + std::string(size_t(depth - 1), ']')
        + "}";
}

// The deepest nesting the parser keeps, counting the outer object as level 1; one level more is a
// FormatError.
constexpr int nestingLimit = 64;

const QString uuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
// A vmess payload that has every member the parser maps, used wherever a full node is needed.
const std::string fullVmessPayload
    = R"({"v":"2","ps":"香港 01","add":"hk.example.com","port":"443",)"
      R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","scy":"aes-128-gcm",)"
      R"("net":"ws","type":"none","host":"cdn.example.com","path":"/ray?ed=2048",)"
      R"("tls":"tls","sni":"hk.example.com","alpn":"h2,http/1.1","fp":"chrome"})";

// ------------------------------------------------------------ whole bodies

TEST(LinkParserParseAll, KeepsTheValidLinksOfAMessyBodyInLineOrder)
{
    // Starts with a byte order mark and uses \r\n line ends. Around four good links it holds a
    // blank line, a comment, a whitespace-only line, an https link, a capital VMESS scheme and a
    // vless link with no @. The ss line has blanks before it and after its remark, yet parses with
    // the name third. Since parseLink rejects a leading blank, parseAll must trim each line.
    const QString body = u"\uFEFFtrojan://secret@t.example.com:443#first\r\n"
                         u"\r\n"
                         u"# a comment line\r\n"
                         u"   \t  \r\n"
                         u"https://example.com/not-a-share-link\r\n"
                         u"VMESS://"_s
        + base64(QByteArray::fromStdString(fullVmessPayload)) + u"\r\n"_s + vmessLink(fullVmessPayload)
        + u"\r\n  ss://"_s + base64("aes-256-gcm:pw")
        + u"@1.2.3.4:8388#third  \r\nvless://no-at-sign.example.com:443#broken\r\n"
          u"trojan://secret@t.example.com:443#first"_s;

    const QList<ProxyNode> nodes = LinkParser::parseAll(body);

    EXPECT_EQ(namesOf(nodes), (QStringList { u"first"_s, u"香港 01"_s, u"third"_s, u"first"_s }))
        << "comments, other schemes, capital schemes and malformed links yield nothing; duplicates stay";
    ASSERT_EQ(nodes.size(), 4);
    EXPECT_EQ(nodes[0].protocol, u"trojan"_s);
    EXPECT_EQ(nodes[1].protocol, u"vmess"_s);
    EXPECT_EQ(nodes[2].protocol, u"ss"_s);
    // Identical text gives different ids, so ids are not derived from the link.
    EXPECT_NE(nodes[0].id, nodes[3].id) << "the same link parsed twice is two nodes";
}

// Text with no share link, even an HTML error page, is not an error; it just yields an empty list.
TEST(LinkParserParseAll, ABodyOfNoLinksGivesNoNodes)
{
    EXPECT_TRUE(LinkParser::parseAll(QString()).isEmpty());
    EXPECT_TRUE(LinkParser::parseAll(u"\n\r\n  \n"_s).isEmpty());
    EXPECT_TRUE(LinkParser::parseAll(u"<html><body>Not found</body></html>"_s).isEmpty());
}

// Ids must be lowercase canonical version 4 UUIDs: the version digit is 4 and the variant digit is
// one of 8, 9, a or b. A new node also has no latency and is neither premium nor from a custom
// subscription.
TEST(LinkParserParseAll, EveryNodeGetsAFreshVersion4IdAndNoMeasurementOrGroup)
{
    const QString link = u"trojan://secret@t.example.com:443#t"_s;
    const QList<ProxyNode> nodes = LinkParser::parseAll(link + u'\n' + link + u'\n'
        + vmessLink(fullVmessPayload) + u"\nss://"_s + base64("rc4-md5:pw") + u"@h:1"_s);
    ASSERT_EQ(nodes.size(), 4);
    static const QRegularExpression canonicalV4(
        u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
    QSet<QString> ids;
    for (const ProxyNode &node : nodes) {
        EXPECT_TRUE(canonicalV4.match(node.id).hasMatch()) << node.id.toStdString();
        ids.insert(node.id);
        EXPECT_EQ(node.latencyMs, std::nullopt);
        EXPECT_FALSE(node.isPremium);
        EXPECT_FALSE(node.isCustomSubscription);
    }
    EXPECT_EQ(ids.size(), 4);
    EXPECT_NE(parsed(link).id, parsed(link).id);
}

// ------------------------------------------------------------ schemes

TEST(LinkParserParseLink, RecognisesOnlyTheFourLowerCaseSchemes)
{
    const QString vmessPayload = base64(QByteArray::fromStdString(fullVmessPayload));
    // The scheme match is case-sensitive and must start the string. ssr and socks are not
    // accepted, and an empty link parses to nothing.
    for (const QString &link : { u"VMESS://"_s + vmessPayload, u"Vmess://"_s + vmessPayload,
             u"VLESS://"_s + uuid + u"@h:443"_s, u"Trojan://pw@h:443"_s, u"SS://YTpi@h:1"_s, u"ssr://abc"_s,
             u"socks://h:1080"_s, u" vmess://"_s + vmessPayload, QString() }) {
        EXPECT_EQ(LinkParser::parseLink(link), std::nullopt) << link.toStdString();
    }
    EXPECT_NE(LinkParser::parseLink(u"vmess://"_s + vmessPayload), std::nullopt);
}

// ------------------------------------------------------------ vmess

TEST(LinkParserVmess, MapsEveryMemberAndKeepsTheWholeObjectAsRaw)
{
    const ProxyNode node = parsed(vmessLink(fullVmessPayload));
    EXPECT_EQ(node.protocol, u"vmess"_s);
    EXPECT_EQ(node.name, u"香港 01"_s);
    EXPECT_EQ(node.address, u"hk.example.com"_s);
    EXPECT_EQ(node.port, 443);
    EXPECT_EQ(node.userId, uuid);
    EXPECT_EQ(node.alterId, 0);
    EXPECT_EQ(node.cipher, u"aes-128-gcm"_s);
    EXPECT_EQ(node.network, u"ws"_s);
    EXPECT_EQ(node.security, u"tls"_s);
    EXPECT_EQ(node.sni, u"hk.example.com"_s);
    EXPECT_EQ(node.path, u"/ray?ed=2048"_s);
    EXPECT_EQ(node.host, u"cdn.example.com"_s);
    EXPECT_EQ(node.flow, std::nullopt);
    // raw keeps the whole payload, including members already mapped to fields, with members in the
    // order Json::parse gives.
    EXPECT_EQ(node.raw().dump(), Json::parse(fullVmessPayload).dump()) << "members unchanged, in their order";
}

// One row per vmess payload, holding the four values it must produce; the what field also names
// the generated test.
struct VmessCase {
    const char *what;
    std::string payload;
    int port;
    int alterId;
    QString name;
    QString security;
};

class LinkParserVmessMembers : public testing::TestWithParam<VmessCase> { };

TEST_P(LinkParserVmessMembers, ReadsThePortAlterIdNameAndSecurity)
{
    const VmessCase &c = GetParam();
    const ProxyNode node = parsed(vmessLink(c.payload));
    EXPECT_EQ(node.port, c.port);
    EXPECT_EQ(node.alterId, c.alterId);
    EXPECT_EQ(node.name, c.name);
    EXPECT_EQ(node.security, c.security);
}

// Port and alter id may be text or numbers. Port text may carry a sign and surrounding blanks, and
// the port is not range-checked. An alter id that is not an integer, is a decimal or is null
// becomes 0. tls is lowercased, and empty, none or null all give none. The name falls back to add
// and then to the scheme, but an empty ps stays empty and a numeric ps becomes its text.
INSTANTIATE_TEST_SUITE_P(Cases, LinkParserVmessMembers,
    testing::Values(
        VmessCase { "port as text", R"({"ps":"n","add":"a","port":"443"})", 443, 0, u"n"_s, u"none"_s },
        VmessCase { "port as number", R"({"ps":"n","add":"a","port":443})", 443, 0, u"n"_s, u"none"_s },
        VmessCase { "port with sign and blanks", R"({"ps":"n","add":"a","port":" +8443 "})", 8443, 0, u"n"_s,
            u"none"_s },
        VmessCase { "port outside 1..65535 kept", R"({"ps":"n","add":"a","port":70000})", 70000, 0, u"n"_s,
            u"none"_s },
        VmessCase {
            "alter id as text", R"({"ps":"n","add":"a","port":1,"aid":"64"})", 1, 64, u"n"_s, u"none"_s },
        VmessCase {
            "alter id as number", R"({"ps":"n","add":"a","port":1,"aid":2})", 1, 2, u"n"_s, u"none"_s },
        VmessCase { "alter id not an integer", R"({"ps":"n","add":"a","port":1,"aid":"x"})", 1, 0, u"n"_s,
            u"none"_s },
        VmessCase {
            "alter id decimal", R"({"ps":"n","add":"a","port":1,"aid":1.5})", 1, 0, u"n"_s, u"none"_s },
        VmessCase { "alter id null", R"({"ps":"n","add":"a","port":1,"aid":null})", 1, 0, u"n"_s, u"none"_s },
        VmessCase {
            "tls upper case", R"({"ps":"n","add":"a","port":1,"tls":"TLS"})", 1, 0, u"n"_s, u"tls"_s },
        VmessCase { "tls empty", R"({"ps":"n","add":"a","port":1,"tls":""})", 1, 0, u"n"_s, u"none"_s },
        VmessCase { "tls none", R"({"ps":"n","add":"a","port":1,"tls":"none"})", 1, 0, u"n"_s, u"none"_s },
        VmessCase { "tls null", R"({"ps":"n","add":"a","port":1,"tls":null})", 1, 0, u"n"_s, u"none"_s },
        VmessCase { "tls reality kept", R"({"ps":"n","add":"a","port":1,"tls":"reality"})", 1, 0, u"n"_s,
            u"reality"_s },
        VmessCase {
            "no ps: named after add", R"({"add":"1.2.3.4","port":1})", 1, 0, u"1.2.3.4"_s, u"none"_s },
        VmessCase { "null ps: named after add", R"({"ps":null,"add":"1.2.3.4","port":1})", 1, 0, u"1.2.3.4"_s,
            u"none"_s },
        VmessCase { "neither ps nor add", R"({"port":1})", 1, 0, u"vmess"_s, u"none"_s },
        VmessCase { "empty ps kept", R"({"ps":"","add":"a","port":1})", 1, 0, QString(), u"none"_s },
        VmessCase { "numeric ps as text", R"({"ps":12,"add":"a","port":1})", 1, 0, u"12"_s, u"none"_s }),
    [](const testing::TestParamInfo<VmessCase> &info) {
        // gtest test names allow only letters, digits and underscores, so every other character
        // becomes an underscore; "port as text" gives port_as_text.
        std::string name = info.param.what;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Without scy or net the cipher is auto and the network tcp. Members absent from the payload stay
// nullopt rather than empty strings.
TEST(LinkParserVmess, DefaultsForAMinimalPayload)
{
    const ProxyNode node = parsed(vmessLink(R"({"add":"a","port":1})"));
    EXPECT_EQ(node.cipher, u"auto"_s);
    EXPECT_EQ(node.network, u"tcp"_s);
    EXPECT_EQ(node.userId, std::nullopt);
    EXPECT_EQ(node.sni, std::nullopt);
    EXPECT_EQ(node.path, std::nullopt);
    EXPECT_EQ(node.host, std::nullopt);
    EXPECT_EQ(node.address, u"a"_s);
}

TEST(LinkParserVmess, RawIsExactlyWhatAJsonReaderMakesOfThePayload)
{
    // Escapes, nesting, decimals, large and negative numbers, repeated keys
    // and white space all reach raw as a JSON reader reads them.
    for (const std::string &payload : {
             std::string(R"({"add":"a","port":1,"ps":"caf\u00e9 \"quoted\"","path":"\/x"})"),
             std::string(R"({"add":"a","port":1,"alpn":["h2","http/1.1"],"extra":{"k":[1,{"x":null}]}})"),
             std::string(
                 R"({"add":"a","port":1,"ratio":1.5,"big":18446744073709551615,"neg":-9223372036854775808})"),
             std::string(R"({"add":"a","port":1,"tooBig":18446744073709551616,"exp":1e3,"zero":-0})"),
             std::string(R"({"ps":"first","add":"a","port":1,"ps":"second"})"),
             std::string(" \n{ \"add\" : \"a\" ,\t\"port\" : 1 , \"flag\" : true , \"off\" : false }\r\n"),
             std::string(R"({"add":"a","port":1,"ps":"🇭🇰 香港 | 1x"})"),
             std::string(R"({"add":"a","port":1,"path":"\/x\u002fy\n"})"),
         }) {
        // Compared with the dump of Json::parse, not with the payload text, so raw must hold
        // exactly what the Json reader makes of each value.
        const ProxyNode node = parsed(vmessLink(payload));
        EXPECT_EQ(node.raw().dump(), Json::parse(payload).dump()) << payload;
    }
    EXPECT_EQ(parsed(vmessLink(R"({"ps":"first","add":"a","port":1,"ps":"second"})")).name, u"second"_s)
        << "a repeated key takes the later value";
}

TEST(LinkParserVmess, NestingUpToTheLimitIsKeptAndBracketsInStringsDoNotCount)
{
    EXPECT_EQ(parsed(vmessLink(nestedPayload(nestingLimit))).raw().dump(), Json::parse(nestedPayload(nestingLimit)).dump());
    // A run of 200 brackets inside a string must not count toward the nesting limit. The expected
    // name undoes the JSON escapes for quote and backslash.
    const std::string brackets = R"({"add":"a","port":1,"v":[],"ps":"\"[{)" + std::string(200, '[') + R"(\\"})";
    EXPECT_EQ(parsed(vmessLink(brackets)).name, u"\"[{"_s + QString(200, u'[') + u"\\"_s);
    // One level past the limit is checked on _parseVmess directly, which throws FormatError where
    // parseLink gives nullopt.
    EXPECT_THROW(LinkParser::_parseVmess(vmessLink(nestedPayload(nestingLimit + 1))), FormatError);
}

TEST(LinkParserRaw, KeptAsTextItIsExactlyTheCompactFormOfItsDocument)
{
    // The node cache writes the kept text as it is, so it must be byte for
    // byte what dumping the document gives, whatever the link held.
    const std::vector<QString> links = {
        vmessLink(fullVmessPayload),
        vmessLink(R"({"add":"a","port":1,"ps":"first","ps":"second","zero":-0,"n":-12,"big":18446744073709551615})"),
        vmessLink(" {\"add\" :\"a\",\t\"port\":1, \"on\":true,\"off\":false,\"none\":null}\n"),
        vmessLink("{\"add\":\"a\",\"port\":1,\"del\":\"x\x7Fy\",\"path\":\"/a/b\",\"ps\":\"香港 🇭🇰\"}"),
        vmessLink(R"({"add":"a","port":1,"ps":"caf\u00e9 \"q\"","alpn":["h2"]})"),
        vmessLink(R"({"port":1})"),
        u"vless://u@h:1?q=%22quoted%22&b=back%5Cslash&nl=a%0Ab&tab=%09&del=%7F&ctl=%01"_s,
        u"vless://u@h:1?raw=\"quoted\"&b=back\\slash&香=港&mixed=%E9%A6%99+港"_s,
        u"trojan://pw@h:1?a=1&amp;b=2&a=3&=empty-key&flag&sni=s#n"_s,
        u"vless://u@h:1"_s,
        u"ss://"_s + base64("aes-256-gcm:pw") + u"@h:1#n"_s,
    };
    for (const QString &link : links) {
        const ProxyNode node = parsed(link);
        // An empty kept text is skipped, but raw() must still be an object for every link.
        if (const std::string_view text = node.rawParams.compactJson(); !text.empty()) {
            EXPECT_EQ(text, node.raw().dump()) << link.toStdString();
        }
        EXPECT_TRUE(node.raw().is_object()) << link.toStdString();
    }
    // Percent escapes are decoded first, then the dump re-escapes the quote, backslash, newline,
    // tab and control characters. DEL comes out as the raw byte.
    EXPECT_EQ(parsed(links[6]).raw().dump(),
        R"({"q":"\"quoted\"","b":"back\\slash","nl":"a\nb","tab":"\t","del":")" "\x7F" R"(","ctl":"\u0001"})")
        << "escaped as the document's dump escapes them";
}

TEST(LinkParserRaw, CopiesOfANodeShareItsParameters)
{
    const ProxyNode node = parsed(vmessLink(fullVmessPayload));
    const ProxyNode copy = node.copyWith({ .latencyMs = 42 });
    // Equal data pointers show that the kept text is one shared block. Equal raw() addresses show
    // that the parsed document is shared as well.
    EXPECT_EQ(copy.rawParams.compactJson().data(), node.rawParams.compactJson().data())
        << "one block for both, not a copy";
    EXPECT_EQ(&copy.raw(), &node.raw()) << "the document is read once for both";
}

// host and sni are read as given, even when host equals add; trojan takes both from its query.
TEST(LinkParserVmess, HostAndSniAreTheirOwnTextsWhenTheyDifferFromTheAddress)
{
    const ProxyNode node = parsed(
        vmessLink(R"({"add":"hk.example.com","port":1,"host":"hk.example.net","sni":"hk.example.co"})"));
    EXPECT_EQ(node.address, u"hk.example.com"_s);
    EXPECT_EQ(node.host, u"hk.example.net"_s);
    EXPECT_EQ(node.sni, u"hk.example.co"_s);
    const ProxyNode same = parsed(vmessLink(R"({"add":"hk.example.com","port":1,"host":"hk.example.com"})"));
    EXPECT_EQ(same.host, u"hk.example.com"_s);
    const ProxyNode trojan = parsed(u"trojan://pw@t.example.com:443?sni=t.example.org&host=t.example.com"_s);
    EXPECT_EQ(trojan.sni, u"t.example.org"_s);
    EXPECT_EQ(trojan.host, u"t.example.com"_s);
}

TEST(LinkParserVmess, AcceptsUrlSafeBase64WithoutPadding)
{
    // "?>" encodes to characters that differ between the two alphabets.
    const std::string payload = R"({"ps":"?>?>","add":"a","port":1})";
    const QString link = vmessLink(payload, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Without - or _ in the link, the url-safe path would not be exercised.
    ASSERT_TRUE(link.contains(u'_') || link.contains(u'-'));
    EXPECT_EQ(parsed(link).name, u"?>?>"_s);
}

// ------------------------------------------------------------ vless, trojan

TEST(LinkParserVless, ReadsTheQueryTheUserAndTheRemark)
{
    // The query and remark are percent-decoded. raw holds only the query keys, in their order,
    // with decoded values.
    const ProxyNode node = parsed(u"vless://"_s + uuid
        + u"@v.example.com:443?type=ws&security=tls&path=%2Fws%3Fed%3D2048"
          u"&sni=sni.example.com#My%20Node"_s);
    EXPECT_EQ(node.protocol, u"vless"_s);
    EXPECT_EQ(node.name, u"My Node"_s);
    EXPECT_EQ(node.userId, uuid);
    EXPECT_EQ(node.address, u"v.example.com"_s);
    EXPECT_EQ(node.port, 443);
    EXPECT_EQ(node.network, u"ws"_s);
    EXPECT_EQ(node.security, u"tls"_s);
    EXPECT_EQ(node.path, u"/ws?ed=2048"_s);
    EXPECT_EQ(node.sni, u"sni.example.com"_s);
    EXPECT_EQ(node.host, std::nullopt);
    EXPECT_EQ(node.flow, std::nullopt);
    EXPECT_EQ(node.cipher, std::nullopt);
    EXPECT_EQ(node.alterId, std::nullopt);
    EXPECT_EQ(
        node.raw().dump(), R"({"type":"ws","security":"tls","path":"/ws?ed=2048","sni":"sni.example.com"})");
}

TEST(LinkParserVless, RealityParametersAndFlowPassThrough)
{
    const ProxyNode node = parsed(u"vless://"_s + uuid
        + u"@1.2.3.4:443?encryption=none&flow=xtls-rprx-vision&security=reality"
          u"&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
          u"&sid=6ba85179e30d4fc2&spx=%2F&type=tcp&headerType=none#r"_s);
    EXPECT_EQ(node.flow, u"xtls-rprx-vision"_s);
    EXPECT_EQ(node.security, u"reality"_s);
    EXPECT_EQ(node.network, u"tcp"_s);
    EXPECT_EQ(node.raw().value("pbk", ""), "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc");
    EXPECT_EQ(node.raw().value("spx", ""), "/");
    // All ten query keys reach raw, including those also mapped to fields, such as flow, security
    // and type.
    EXPECT_EQ(node.raw().size(), 10u);
}

TEST(LinkParserVless, WithoutAQueryTheTransportIsPlainTcp)
{
    // With no query there is no type or security, so the network defaults to tcp, security to none
    // and the name to the scheme.
    const ProxyNode node = parsed(u"vless://"_s + uuid + u"@[2001:db8::1]:443"_s);
    EXPECT_EQ(node.address, u"[2001:db8::1]"_s) << "the address is kept as written, brackets included";
    EXPECT_EQ(node.network, u"tcp"_s);
    EXPECT_EQ(node.security, u"none"_s);
    EXPECT_EQ(node.sni, std::nullopt);
    EXPECT_TRUE(node.raw().empty());
    EXPECT_EQ(node.name, u"vless"_s);
}

// peer is used for sni only when the query has no sni key.
TEST(LinkParserVless, SniFallsBackToPeerButWinsOverIt)
{
    EXPECT_EQ(parsed(u"vless://u@h:1?peer=p.example.com"_s).sni, u"p.example.com"_s);
    EXPECT_EQ(parsed(u"vless://u@h:1?peer=p.example.com&sni=s.example.com"_s).sni, u"s.example.com"_s);
    EXPECT_EQ(parsed(u"trojan://pw@h:1?peer=p.example.com"_s).sni, u"p.example.com"_s);
}

// The user part is percent-decoded after the split at the real @, so an escaped @ or colon ends up
// in the password.
TEST(LinkParserTrojan, ThePasswordIsPercentDecoded)
{
    const ProxyNode node = parsed(u"trojan://p%40ss%3Aword@t.example.com:8443?sni=t.example.com"_s);
    EXPECT_EQ(node.protocol, u"trojan"_s);
    EXPECT_EQ(node.userId, u"p@ss:word"_s);
    EXPECT_EQ(node.port, 8443);
    EXPECT_EQ(node.sni, u"t.example.com"_s);
    EXPECT_EQ(node.network, u"tcp"_s);
}

// trojan defaults to tls when the query names no security, even when it has other keys; vless
// defaults to none.
TEST(LinkParserTrojan, RunsOverTlsUnlessTheLinkNamesItsSecurity)
{
    const struct {
        QString link;
        QString security;
    } cases[] = {
        { u"trojan://pw@t.example.com:443#t"_s, u"tls"_s },
        { u"trojan://pw@t.example.com:443?sni=t.example.com&type=ws"_s, u"tls"_s },
        { u"trojan://pw@t.example.com:443?security=none"_s, u"none"_s },
        { u"trojan://pw@t.example.com:443?security=reality&pbk=k"_s, u"reality"_s },
        { u"vless://u@v.example.com:443"_s, u"none"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsed(c.link).security, c.security) << c.link.toStdString();
}

struct NameCase {
    QString link;
    QString name;
};

// An empty remark after # gives an empty name; only a link with no # falls back to the scheme. The
// remark is percent-decoded, + stays +, and a raw remark may hold spaces and a second #.
TEST(LinkParserNames, ComeFromTheRemarkOrTheProtocol)
{
    const std::vector<NameCase> cases = {
        { u"trojan://pw@h:443"_s, u"trojan"_s },
        { u"vless://u@h:443?type=ws"_s, u"vless"_s },
        { u"vless://u@h:443#"_s, QString() },
        { u"ss://"_s + base64("m:p") + u"@h:1"_s, u"ss"_s },
        { u"ss://"_s + base64("m:p") + u"@h:1#"_s, QString() },
        { u"trojan://pw@h:443#%F0%9F%87%AD%F0%9F%87%B0%20%E9%A6%99%E6%B8%AF"_s, u"🇭🇰 香港"_s },
        { u"trojan://pw@h:443#a+b"_s, u"a+b"_s },
        { u"trojan://pw@h:443#raw 香港 #2"_s, u"raw 香港 #2"_s },
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(parsed(c.link).name, c.name) << c.link.toStdString();
}

// A port is an optional sign and then decimal digits, leading zeros allowed, with any value that
// fits an int and no check against 1 to 65535. 2147483648 is one past INT_MAX and fails, as do
// hex, blanks, an empty port, a trailing slash, exponents and decimals.
TEST(LinkParserPorts, AreDecimalIntegersOfAnyValueThatFitsAnInt)
{
    EXPECT_EQ(parsed(u"trojan://pw@h:0"_s).port, 0);
    EXPECT_EQ(parsed(u"trojan://pw@h:70000"_s).port, 70000);
    EXPECT_EQ(parsed(u"trojan://pw@h:-1"_s).port, -1);
    EXPECT_EQ(parsed(u"trojan://pw@h:+443"_s).port, 443);
    EXPECT_EQ(parsed(u"trojan://pw@h:00443"_s).port, 443);
    EXPECT_EQ(parsed(u"trojan://pw@h:2147483647"_s).port, 2147483647);
    for (const QString &port : { u"2147483648"_s, u"99999999999999999999"_s, u"0x1BB"_s, u"44 3"_s, u""_s,
             u"443/"_s, u"1e3"_s, u"443.0"_s, u"-"_s })
        EXPECT_EQ(LinkParser::parseLink(u"trojan://pw@h:"_s + port), std::nullopt) << port.toStdString();
}

// ------------------------------------------------------------ query

struct QueryCase {
    const char *query;
    const char *json;
};

// Keys keep the order they were first seen in, but a repeated key takes its last value:
// a=1&b=2&a=3 gives a:3 before b. &amp; counts as &, leading amp; pieces are dropped, and parts
// with no = are skipped. A value is split at its first =, and + stays +.
TEST(LinkParserQuery, DecodesKeysAndValuesInFirstSeenOrder)
{
    const std::vector<QueryCase> cases = {
        { "", "{}" },
        { "a=1&b=2", R"({"a":"1","b":"2"})" },
        { "a=1&amp;b=2&amp;c=3", R"({"a":"1","b":"2","c":"3"})" },
        { "amp;amp;a=1", R"({"a":"1"})" },
        { "a=1&b=2&a=3", R"({"a":"3","b":"2"})" },
        { "flag&a=1&&b", R"({"a":"1"})" },
        { "a=b=c", R"({"a":"b=c"})" },
        { "a=1+2&b=", R"({"a":"1+2","b":""})" },
        { "=x", R"({"":"x"})" },
        { "%61%3D=%E9%A6%99%20%2B", R"({"a=":"香 +"})" },
        { "alpn=h2%2Chttp%2F1.1", R"({"alpn":"h2,http/1.1"})" },
    };
    for (const QueryCase &c : cases) {
        const Json query = LinkParser::_parseQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(query.dump(), Json::parse(c.json).dump()) << c.query;
    }
}

TEST(LinkParserQuery, AnHtmlEscapedQueryGivesTheSameNodeAsThePlainOne)
{
    const QString plain = u"vless://u@h:443?type=grpc&serviceName=svc&security=tls&sni=s#n"_s;
    const QString escaped = u"vless://u@h:443?type=grpc&amp;serviceName=svc&amp;security=tls&amp;sni=s#n"_s;
    ProxyNode fromEscaped = parsed(escaped);
    // The ids are made equal on both nodes so that the comparison covers every other field.
    fromEscaped.id = parsed(plain).id;
    ProxyNode fromPlain = parsed(plain);
    fromPlain.id = fromEscaped.id;
    EXPECT_EQ(fromEscaped, fromPlain);
}

TEST(LinkParserQuery, ABadPercentEscapeIsAFormatError)
{
    // An escape that is not two hex digits throws, and so do escaped bytes that are not valid
    // UTF-8, including a sequence cut short by a plain character.
    for (const QString &query :
        { u"a=%zz"_s, u"a=%4"_s, u"%=1"_s, u"a=%C3%28"_s, u"a=%E9%A6"_s, u"a=%E9中"_s, u"a=%E4中%B8%AD"_s })
        EXPECT_THROW(LinkParser::_parseQuery(query), FormatError) << query.toStdString();
}

// ------------------------------------------------------------ ss

TEST(LinkParserShadowsocks, BothFormsGiveTheSameServer)
{
    // Two forms give the same server: Base64 user info before @, and the whole
    // method:password@host:port in Base64. Only the first carries a remark.
    const QString withAt
        = u"ss://"_s + base64("chacha20-ietf-poly1305:pa:ss") + u"@198.51.100.7:8388#%E9%A6%99%E6%B8%AF"_s;
    const QString whole = u"ss://"_s + base64("chacha20-ietf-poly1305:pa:ss@198.51.100.7:8388");
    for (const QString &link : { withAt, whole }) {
        const ProxyNode node = parsed(link);
        EXPECT_EQ(node.protocol, u"ss"_s);
        EXPECT_EQ(node.cipher, u"chacha20-ietf-poly1305"_s);
        EXPECT_EQ(node.userId, u"pa:ss"_s) << "the password is everything after the first colon";
        EXPECT_EQ(node.address, u"198.51.100.7"_s);
        EXPECT_EQ(node.port, 8388);
        EXPECT_EQ(node.alterId, std::nullopt);
        EXPECT_EQ(node.network, std::nullopt);
        EXPECT_EQ(node.security, std::nullopt);
        EXPECT_EQ(node.sni, std::nullopt);
        EXPECT_EQ(node.path, std::nullopt);
        EXPECT_EQ(node.host, std::nullopt);
        EXPECT_EQ(node.flow, std::nullopt);
        EXPECT_TRUE(node.raw().empty());
    }
    EXPECT_EQ(parsed(withAt).name, u"香港"_s);
    EXPECT_EQ(parsed(whole).name, u"ss"_s);
}

TEST(LinkParserShadowsocks, UserPartsAndPluginTailsThatKeepTheNode)
{
    // User info may be url-safe Base64, plain text or percent-escaped.
    const QString userInfo
        = base64("aes-256-gcm:pw", QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // A plugin query, a slash before it or before the remark, and a plugin inside the Base64 form
    // are all accepted and then dropped.
    for (const QString &link : {
             u"ss://"_s + userInfo + u"@h.example.com:8388#n"_s,
             u"ss://aes-256-gcm:pw@h.example.com:8388#n"_s,
             u"ss://aes-256-gcm%3Apw@h.example.com:8388#n"_s,
             u"ss://"_s + userInfo + u"@h.example.com:8388?plugin=obfs-local%3Bobfs%3Dhttp#n"_s,
             u"ss://"_s + userInfo + u"@h.example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp#n"_s,
             u"ss://"_s + userInfo + u"@h.example.com:8388/#n"_s,
             u"ss://"_s + base64("aes-256-gcm:pw@h.example.com:8388/?plugin=v2ray-plugin") + u"#n"_s,
         }) {
        const std::optional<ProxyNode> node = LinkParser::parseLink(link);
        ASSERT_NE(node, std::nullopt) << link.toStdString();
        EXPECT_EQ(node->cipher, u"aes-256-gcm"_s);
        EXPECT_EQ(node->userId, u"pw"_s);
        EXPECT_EQ(node->address, u"h.example.com"_s);
        EXPECT_EQ(node->port, 8388);
        EXPECT_TRUE(node->raw().empty()) << "plugin parameters are dropped";
    }
    EXPECT_EQ(parsed(u"ss://"_s + userInfo + u"@[2001:db8::7]:8388"_s).address, u"[2001:db8::7]"_s);
}

TEST(LinkParserShadowsocks, JsonFormWritesNullsForWhatSsLacksAndAnEmptyRaw)
{
    // toJson writes null for the fields ss leaves unset, and an empty object for raw rather than
    // leaving the member out.
    const Json json = parsed(u"ss://"_s + base64("aes-256-gcm:pw") + u"@1.2.3.4:8388#n"_s).toJson();
    EXPECT_EQ(json.at("userId"), "pw");
    EXPECT_EQ(json.at("cipher"), "aes-256-gcm");
    EXPECT_TRUE(json.at("alterId").is_null());
    EXPECT_TRUE(json.at("network").is_null());
    EXPECT_EQ(json.at("raw"), Json::object());
}

// ------------------------------------------------------------ malformed links

struct MalformedCase {
    const char *what;
    QString link;
};

TEST(LinkParserMalformed, EachYieldsNothingAndTheRestOfTheBodyStillParses)
{
    const std::vector<MalformedCase> cases = {
        { "vmess: not Base64", u"vmess://@@@@"_s },
        { "vmess: one character cannot be Base64", u"vmess://A"_s },
        { "vmess: line break inside the Base64", u"vmess://eyJhZGQiOiJhIiwi\ncG9ydCI6MX0="_s },
        { "vmess: pad in the middle", u"vmess://eyJh=ZGQiOiJhIn0="_s },
        { "vmess: not JSON", vmessLink("add=a port=1") },
        { "vmess: JSON array", vmessLink(R"([{"add":"a","port":1}])") },
        { "vmess: JSON text", vmessLink(R"("add")") },
        { "vmess: trailing garbage", vmessLink(R"({"add":"a","port":1} x)") },
        { "vmess: byte order mark before the JSON", vmessLink("\xEF\xBB\xBF{\"add\":\"a\",\"port\":1}") },
        { "vmess: invalid UTF-8 in a string", vmessLink("{\"add\":\"a\xC3\x28\",\"port\":1}") },
        { "vmess: overlong UTF-8", vmessLink("{\"add\":\"\xC0\xAF\",\"port\":1}") },
        { "vmess: missing port", vmessLink(R"({"add":"a"})") },
        { "vmess: null port", vmessLink(R"({"add":"a","port":null})") },
        { "vmess: non-numeric port", vmessLink(R"({"add":"a","port":"https"})") },
        { "vmess: decimal port", vmessLink(R"({"add":"a","port":443.5})") },
        { "vmess: port beyond int", vmessLink(R"({"add":"a","port":4294967296})") },
        { "vmess: array where text is wanted", vmessLink(R"({"add":["a"],"port":1})") },
        { "vmess: nested one level too deep", vmessLink(nestedPayload(nestingLimit + 1)) },
        // Deep enough to overflow the stack of anything that walks the nesting.
        { "vmess: nested 100,000 levels", vmessLink(nestedPayload(100'000)) },
        { "vless: missing @", u"vless://h.example.com:443?type=ws#n"_s },
        { "vless: @ only in the query", u"vless://h.example.com:443?email=a@b#n"_s },
        { "vless: missing port", u"vless://u@h.example.com?type=ws#n"_s },
        { "vless: non-numeric port", u"vless://u@h.example.com:44x#n"_s },
        { "vless: slash after the port", u"vless://u@h.example.com:443/?type=ws#n"_s },
        { "vless: bad escape in the remark", u"vless://u@h:443#100%zz"_s },
        { "vless: bad escape in the query", u"vless://u@h:443?path=%zz#n"_s },
        { "vless: bad escape in the user", u"vless://u%4@h:443#n"_s },
        { "vless: escaped bytes not UTF-8", u"vless://u@h:443#%C3%28"_s },
        { "vless: escaped sequence cut by a character", u"vless://u@h:443#%E4中"_s },
        { "vless: overlong escaped sequence", u"vless://u@h:443#%E0%80%AF"_s },
        { "trojan: missing @", u"trojan://h.example.com:443#n"_s },
        { "trojan: missing port", u"trojan://pw@h.example.com#n"_s },
        { "ss: whole form not Base64", u"ss://!!!!#n"_s },
        { "ss: whole form without @", u"ss://"_s + base64("aes-256-gcm:pw") },
        { "ss: whole form not UTF-8", u"ss://"_s + base64("aes-256-gcm:\xC3\x28@h:1") },
        { "ss: missing port", u"ss://"_s + base64("aes-256-gcm:pw") + u"@h.example.com#n"_s },
        { "ss: non-numeric port", u"ss://"_s + base64("aes-256-gcm:pw") + u"@h.example.com:port#n"_s },
        { "ss: user info without colon", u"ss://"_s + base64("aes-256-gcm") + u"@h:8388#n"_s },
        { "ss: bad escape in plain user info", u"ss://aes%zz@h:8388#n"_s },
    };
    const QString good = u"trojan://pw@good.example.com:443#good"_s;
    // Each bad link must give nullopt on its own, and placed between two good lines it must not
    // stop parseAll from keeping both.
    for (const MalformedCase &c : cases) {
        EXPECT_EQ(LinkParser::parseLink(c.link), std::nullopt) << c.what;
        const QList<ProxyNode> nodes = LinkParser::parseAll(good + u'\n' + c.link + u'\n' + good);
        EXPECT_EQ(namesOf(nodes), (QStringList { u"good"_s, u"good"_s })) << c.what;
    }
}

TEST(LinkParserMalformed, TheStepsRaiseFormatErrorsWithTheirMessages)
{
    // Returns the FormatError message, or a marker when nothing was thrown, so a step that does
    // not throw shows up as a mismatch.
    const auto messageOf = [](auto &&parse) {
        try {
            parse();
        } catch (const FormatError &error) {
            return error.message();
        }
        return u"(no error)"_s;
    };
    EXPECT_EQ(messageOf([] { LinkParser::_parseVless(u"vless://h:443"_s); }), u"Missing @ in vless link"_s);
    EXPECT_EQ(
        messageOf([] { LinkParser::_parseTrojan(u"trojan://h:443"_s); }), u"Missing @ in trojan link"_s);
    EXPECT_EQ(messageOf([] { LinkParser::_parseGenericUri(u"x://h"_s, u"x://"_s, u"x"_s); }),
        u"Missing @ in x link"_s);
    EXPECT_EQ(messageOf([] { LinkParser::_parseVless(u"vless://u@h"_s); }), u"Missing port"_s);
    EXPECT_EQ(messageOf([] { LinkParser::_parseTrojan(u"trojan://pw@h?sni=a:b"_s); }), u"Missing port"_s)
        << "a colon in the query is not a port";
    EXPECT_THROW(LinkParser::_parseVmess(u"vmess://e30"_s), FormatError) << "{} has no port";
    EXPECT_THROW(LinkParser::_parseShadowsocks(u"ss://bad"_s), FormatError);
}

// ------------------------------------------------------------ subscription bodies

TEST(LinkParserSubscriptionBody, UnwrapsBase64InEitherAlphabetWithOrWithoutPaddingAndLineBreaks)
{
    // "~~~" and "???" encode to "fn5+" and "Pz8/", which differ between the
    // two alphabets; the length needs padding.
    const QString links = u"~~~???\ntrojan://pw@h:443#t\nss://"_s + base64("m:p") + u"@h:1#香港>!"_s;
    const QByteArray utf8 = links.toUtf8();
    const QString urlSafe = base64(utf8, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    ASSERT_TRUE(urlSafe.contains(u'-') && urlSafe.contains(u'_'));
    // The body must need padding and use both url-safe characters, or those paths would go
    // unexercised.
    ASSERT_NE(urlSafe.size() % 4, 0);

    QString wrapped;
    // Wraps at 76 characters with \r\n, the way MIME-style Base64 lines are broken.
    for (qsizetype at = 0; at < urlSafe.size(); at += 76)
        wrapped += urlSafe.mid(at, 76) + u"\r\n"_s;

    // Four forms: standard padded, url-safe unpadded, wrapped, and wrapped with a byte order mark,
    // blanks and trailing newlines. All four must decode to the same links.
    for (const QString &body : { base64(utf8), urlSafe, wrapped, u"\uFEFF  "_s + wrapped + u"\n\n"_s }) {
        EXPECT_EQ(LinkParser::decodeSubscriptionBody(body), links) << body.toStdString();
        EXPECT_EQ(LinkParser::parseAll(LinkParser::decodeSubscriptionBody(body)).size(), 2);
    }
}

TEST(LinkParserSubscriptionBody, AnythingElseComesBackWithoutCarriageReturnsAndTrimmed)
{
    const QString links = u"vless://u@h:443#a\r\ntrojan://pw@h:443#b"_s;
    // A body containing :// is not decoded; it only loses its \r characters and its outer blanks.
    EXPECT_EQ(LinkParser::decodeSubscriptionBody(u"\n "_s + links + u"\r\n"_s),
        u"vless://u@h:443#a\ntrojan://pw@h:443#b"_s)
        << "a body with :// is not decoded";
    // Base64 of text holding "://" is still decoded: only the body is looked at.
    EXPECT_EQ(LinkParser::decodeSubscriptionBody(base64("a://b")), u"a://b"_s);
    // Base64 with a stray !, padding in the middle or an extra =, decoded bytes that are not
    // UTF-8, and an empty body all fall back to the trimmed body.
    for (const QString &body : { u"<html>Not found</html>"_s, u"QUJD!"_s, u"QQ==QUFB"_s,
             u"QUJDRA=="_s + u"="_s, base64("\xC3\x28 not UTF-8"), QString() }) {
        EXPECT_EQ(LinkParser::decodeSubscriptionBody(body), body.trimmed()) << body.toStdString();
    }
    EXPECT_EQ(LinkParser::decodeSubscriptionBody(base64("  x \n")), u"  x \n"_s)
        << "the decoded text is not trimmed";
}

TEST(LinkParserSubscriptionBody, DecodesExactlyWhatPaddingThenStrictDecodingWould)
{
    // The body decoder does the work of _padBase64, decodeBase64Strict and
    // decodeUtf8Strict in one pass; it must agree with them everywhere.
    const auto reference = [](const QString &body) {
        // Mirrors the fallback path: \r is removed and the text trimmed, and newlines are removed
        // only for decoding. A failed decode therefore returns text that still has its newlines.
        QString text = body;
        text.remove(u'\r');
        text = trimUnicode(text);
        QString joined = text;
        joined.remove(u'\n');
        if (const std::optional<QByteArray> bytes = decodeBase64Strict(LinkParser::_padBase64(joined)))
            if (std::optional<QString> decoded = decodeUtf8Strict(*bytes))
                return *decoded;
        return text;
    };
    QByteArray sample;
    // Every seven bytes the sample has the same three high bytes followed by four letters, so some
    // of the cut lengths below land between those high bytes.
    for (int i = 0; i < 300; ++i)
        sample.append(char(i % 7 == 0 ? 0xE4 : (i % 7 == 1 ? 0xB8 : (i % 7 == 2 ? 0xAD : 'a' + i % 26))));
    std::vector<QString> bodies;
    // The lengths sit around multiples of 3 and 16 so that every padding case comes up. Each
    // length is tried in eleven variants, some valid and some broken.
    for (int length : { 0, 1, 2, 3, 4, 5, 15, 16, 17, 47, 48, 49, 100, 299 }) {
        const QByteArray bytes = sample.left(length);
        const QString standard = base64(bytes);
        const QString urlSafe = base64(bytes, QByteArray::Base64UrlEncoding);
        bodies.push_back(standard);
        bodies.push_back(urlSafe);
        bodies.push_back(base64(bytes, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        bodies.push_back(standard + u"="_s);
        bodies.push_back(standard + u"A"_s);
        bodies.push_back(u"="_s + standard);
        bodies.push_back(standard.left(standard.size() / 2) + u"\n=\n"_s + standard.mid(standard.size() / 2));
        bodies.push_back(standard.left(standard.size() / 3) + u" "_s + standard.mid(standard.size() / 3));
        bodies.push_back(standard.left(standard.size() / 3) + u"é"_s + standard.mid(standard.size() / 3));
        QString broken = urlSafe;
        if (!broken.isEmpty())
            broken[broken.size() / 2] = u'*';
        bodies.push_back(broken);
        QString wrappedOddly;
        for (qsizetype at = 0; at < standard.size(); at += 5)
            wrappedOddly += standard.mid(at, 5) + u'\n';
        bodies.push_back(wrappedOddly);
    }
    bodies.push_back(base64("\xEF\xBB\xBFtext after a byte order mark"));
    bodies.push_back(base64("\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 four-byte sequences"));
    bodies.push_back(base64("\xED\xA0\x80 an encoded surrogate"));
    bodies.push_back(base64("cut in the middle of a sequence \xE4\xB8"));
    bodies.push_back(base64("overlong \xE0\x80\xAF and \xC0\xAF"));
    bodies.push_back(base64("overlong four bytes \xF0\x80\x80\xAF"));
    bodies.push_back(base64("beyond U+10FFFF \xF4\x90\x80\x80"));
    bodies.push_back(base64("largest code point \xF4\x8F\xBF\xBF"));
    for (const QString &body : bodies)
        EXPECT_EQ(LinkParser::decodeSubscriptionBody(body), reference(body)) << body.toStdString();
}

TEST(LinkParserPadBase64, RewritesTheUrlSafeAlphabetAndPadsToAMultipleOfFour)
{
    // - and _ become + and /, then = is added up to a multiple of four: a gives a===, and ab=
    // gives ab==.
    EXPECT_EQ(LinkParser::_padBase64(u""_s), u""_s);
    EXPECT_EQ(LinkParser::_padBase64(u"a"_s), u"a==="_s);
    EXPECT_EQ(LinkParser::_padBase64(u"ab-_"_s), u"ab+/"_s);
    EXPECT_EQ(LinkParser::_padBase64(u"ab-_c"_s), u"ab+/c==="_s);
    EXPECT_EQ(LinkParser::_padBase64(u"abc="_s), u"abc="_s) << "pad characters already present stay";
    EXPECT_EQ(LinkParser::_padBase64(u"ab="_s), u"ab=="_s);
}

} // namespace
