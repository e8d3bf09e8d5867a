/*
 * Tests for the xray_config builder, which turns a ProxyNode into the JSON document the Xray core
 * reads. Each test makes nodes from small JSON fragments laid over a plain vless default and
 * passes them to configText, oneNodeConfig, nodeOutbound, nodeStreamSettings, maskedConfigText or
 * manyNodesConfig. Parts are compared with expected JSON as dumped text, and whole documents with
 * golden files under the fixtures folder. When a golden comparison fails, the actual text is
 * written under the build folder and a line diff goes into the failure message, so accepting a
 * change means copying that file over the golden one by hand.
 */
#include "services/xray_config_builder.h"

#include "common/errors.h"
#include "common/json.h"
#include "models/node.h"
#include "services/link_parser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// --- Nodes ---------------------------------------------------------------

// A node from its cached JSON form. Members left out take the values of a
// plain vless node: the id below, protocol "vless", address "a", port 1.
ProxyNode node(const Json &fields)
{
    // The defaults make any fragment a node that fromJson accepts. update then overwrites them
    // with the fragment's members, so a fragment naming only "protocol" keeps this id, address "a"
    // and port 1.
    Json object = {{"id", "0f8b6c1e-2f4a-4c3b-9d6e-7a1b2c3d4e5f"}, {"protocol", "vless"}, {"address", "a"},
                   {"port", 1}};
    object.update(fields);
    return ProxyNode::fromJson(object);
}

ProxyNode node(const char *json)
{
    // Lets case tables hold raw JSON text instead of Json objects.
    return node(Json::parse(json));
}

Json parsed(const char *json)
{
    return Json::parse(json);
}

// Tests compare this text rather than Json values, so a mismatch is reported as two readable JSON
// strings and member order is part of the comparison.
std::string text(const Json &value)
{
    return value.dump();
}

// The message of the AppException that `build` throws; nothing when it
// throws nothing.
std::optional<std::string> appError(const std::function<void()> &build)
{
    // Only AppException is caught here; any other exception leaves this function, and gtest
    // reports it as an unexpected throw in the test.
    try {
        build();
    } catch (const AppException &error) {
        return error.message().toStdString();
    }
    // Returning nothing lets a case assert, by comparing with std::nullopt, that building
    // succeeded.
    return std::nullopt;
}

// --- Golden files --------------------------------------------------------

QString goldenFile(const QString &name)
{
    // TARVO_FIXTURES_DIR must be a string-literal macro supplied by the build; literal
    // concatenation joins it to "/xray/" at compile time.
    return QStringLiteral(TARVO_FIXTURES_DIR "/xray/") + name;
}

// Beside the test program in the build folder, never in the source tree.
QString actualFile(const QString &name)
{
    // Every golden test shares this folder, and writing truncates, so a later failure under the
    // same name overwrites an earlier actual file.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/xray_config_actual/") + name;
}

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    // A missing or unreadable golden file gives nothing, which matchesGolden reports as missing
    // rather than as a diff against empty text.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file is decoded as UTF-8 so that golden files holding non-ASCII names compare equal to
    // the QString the builder returns.
    return QString::fromUtf8(file.readAll());
}

void writeUtf8(const QString &path, const QString &content)
{
    // mkpath creates the output folder on the first failure. A failed open is passed over without
    // notice, since the written file only supports the failure message.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content.toUtf8());
}

// A line diff from the longest common subsequence: "-" lines only the golden
// file has, "+" lines only the actual text has, two lines of context.
std::string lineDiff(const QStringList &expected, const QStringList &actual)
{
    const qsizetype n = expected.size();
    const qsizetype m = actual.size();
    // common[i][j] is the length of the longest common subsequence of expected[i..] and
    // actual[j..]. The extra zero row and column stand for empty tails, so the loops can read i +
    // 1 and j + 1 freely. The table takes (n + 1)(m + 1) ints, which is 40,401 for two 200-line
    // texts.
    std::vector<std::vector<int>> common(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    // The table is filled from the bottom-right so that each cell's lower and right neighbours are
    // ready. With expected {a, b} and actual {b}: common[1][0] = 1 because b matches, and
    // common[0][0] = max(common[1][0], common[0][1]) = max(1, 0) = 1.
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1
                                                    : std::max(common[i + 1][j], common[i][j + 1]);
    // mark is ' ' for shared lines, '-' for golden-only lines and '+' for actual-only lines.
    // number is 1-based, counted in the actual text for ' ' and '+' and in the golden text for
    // '-'.
    struct Line {
        char mark;
        qsizetype number;
        QString text;
    };
    std::vector<Line> lines;
    qsizetype i = 0;
    qsizetype j = 0;
    // The walk keeps equal heads as context. Otherwise it drops the golden line when that leaves
    // at least as long a common tail, so on ties '-' lines come before '+' lines. With expected
    // {a, b} and actual {b}: a differs from b and common[1][0] = 1 >= common[0][1] = 0, giving
    // "-a" then " b".
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] == actual[j]) {
            lines.push_back({' ', j + 1, actual[j]});
            ++i, ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            // When j == m the actual text is used up, so each remaining golden line becomes a '-'.
            // When i == n the else branch turns the rest of the actual text into '+' lines.
            lines.push_back({'-', i + 1, expected[i]});
            ++i;
        } else {
            lines.push_back({'+', j + 1, actual[j]});
            ++j;
        }
    }
    std::string out;
    bool skipped = false;
    // A line is printed only if it, or an entry up to two places before or after it, is a change.
    // Each run of hidden lines shows once as "   ..." before the next printed line, and a hidden
    // run at the end shows nothing.
    for (size_t k = 0; k < lines.size(); ++k) {
        bool nearChange = false;
        for (size_t d = (k >= 2 ? k - 2 : 0); d <= k + 2 && d < lines.size(); ++d)
            nearChange = nearChange || lines[d].mark != ' ';
        if (!nearChange) {
            skipped = true;
            continue;
        }
        if (skipped)
            out += "   ...\n";
        skipped = false;
        out += lines[k].mark;
        out += QStringLiteral("%1 | ").arg(lines[k].number, 3).toStdString();
        out += lines[k].text.toStdString() + "\n";
    }
    return out;
}

// The text must equal the golden file byte for byte. On a mismatch the actual
// text is written beside the build so a person can review it and copy it over
// the golden file on purpose.
testing::AssertionResult matchesGolden(const QString &name, const QString &actual)
{
    const std::optional<QString> expected = readUtf8(goldenFile(name));
    // An absent file never equals the text, and the match is exact, so even one missing trailing
    // newline counts as a difference.
    if (expected == actual)
        return testing::AssertionSuccess();
    // The actual text is written on every mismatch, a missing golden file included, so a new case
    // can be accepted by copying its output into place.
    writeUtf8(actualFile(name), actual);
    auto failure = testing::AssertionFailure();
    if (!expected)
        failure << "golden file " << goldenFile(name).toStdString() << " is missing\n";
    else
        failure << "differs from " << goldenFile(name).toStdString() << " (- golden, + actual):\n"
                << lineDiff(expected->split(u'\n'), actual.split(u'\n'));
    // Every failure message ends by naming where the actual text went and how to accept it.
    return failure << "actual text written to " << actualFile(name).toStdString()
                   << "\nreview it, then copy it over the golden file to accept it";
}

} // namespace

// --- The whole document, one golden file per kind of node -------------------

TEST(XrayConfigGolden, EachProtocolNetworkAndSecurityGivesItsDocument)
{
    // Each case pairs a golden file name with a node in its cached JSON form, where raw holds the
    // link's own parameters. The same golden file serves both ss cases, so the two nodes must
    // produce identical text.
    const struct {
        const char *golden;
        const char *node;
    } cases[] = {
        // fp is trimmed; the link's allowInsecure changes nothing.
        {"vmess-ws-tls.json", R"({"name": "vmess ws tls", "protocol": "vmess", "address": "vm.example.com",
            "port": 443, "userId": "b831381d-6324-4d53-ad4f-8cda48b30811", "cipher": "aes-128-gcm",
            "alterId": 2, "network": "ws", "security": "tls", "sni": "cdn.example.com", "path": "/ray",
            "host": "cdn.example.com", "raw": {"v": "2", "ps": "vmess ws tls", "add": "vm.example.com",
            "port": "443", "id": "b831381d-6324-4d53-ad4f-8cda48b30811", "aid": "2", "scy": "aes-128-gcm",
            "net": "ws", "type": "none", "host": "cdn.example.com", "path": "/ray", "tls": "tls",
            "sni": "cdn.example.com", "alpn": "h2,http/1.1", "fp": " firefox ", "allowInsecure": true}})"},
        // Null path and host: "/" and the default Host; null alterId and cipher: 0 and "auto".
        {"vmess-tcp-http-header.json", R"({"name": "vmess tcp http", "protocol": "vmess",
            "address": "203.0.113.7", "port": 80, "userId": "5a1d4f0e-93c8-4b2a-8e6f-0c7d9b1a2e34",
            "cipher": null, "alterId": null, "network": "tcp", "security": null, "path": null, "host": null,
            "raw": {"add": "203.0.113.7", "port": 80, "id": "5a1d4f0e-93c8-4b2a-8e6f-0c7d9b1a2e34",
            "net": "tcp", "type": "http"}})"},
        {"vmess-h2.json", R"({"name": "vmess h2", "protocol": "vmess", "address": "h2.example.com",
            "port": 443, "userId": "0d6e4c2a-1b3f-4e5d-8a7c-9f0e1d2c3b4a", "cipher": "auto", "alterId": 0,
            "network": "h2", "security": "tls", "sni": "h2.example.com", "path": "/h2",
            "host": "h2.example.com", "raw": {"net": "h2", "tls": "tls", "path": "/h2",
            "host": "h2.example.com"}})"},
        {"vmess-mkcp-seed.json", R"({"name": "vmess mkcp", "protocol": "vmess", "address": "kcp.example.com",
            "port": 9000, "userId": "7e2b9c4d-5f6a-4b1c-8d3e-2a1f0b9c8d7e", "cipher": "auto", "alterId": 0,
            "network": "mkcp", "security": "none", "path": "kcp-seed",
            "raw": {"net": "mkcp", "header": "wechat-video", "path": "kcp-seed"}})"},
        // Non-ASCII text reaches the file as it is, not as \u escapes.
        {"vmess-ws-non-ascii.json", R"({"name": "香港 01 · 专线", "protocol": "vmess",
            "address": "hk.example.com", "port": 8080, "userId": "c3d2e1f0-a9b8-4c7d-8e6f-5a4b3c2d1e0f",
            "cipher": "auto", "alterId": 0, "network": "ws", "security": "none", "path": "/路径/视频",
            "host": "例子.测试",
            "raw": {"ps": "香港 01 · 专线", "net": "ws", "path": "/路径/视频", "host": "例子.测试"}})"},
        // Security in capitals with a trailing space; no fp gives "chrome".
        {"vless-reality.json", R"({"name": "vless reality", "protocol": "vless", "address": "198.51.100.20",
            "port": 443, "userId": "e4f5a6b7-c8d9-4e0f-a1b2-c3d4e5f6a7b8", "network": "tcp",
            "security": "REALITY ", "sni": "www.microsoft.com",
            "raw": {"type": "tcp", "security": "REALITY ", "sni": "www.microsoft.com",
            "pbk": "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw", "sid": "6ba85179e30d4fc2", "spx": "/"}})"},
        // The header type of a vless link is its headerType; its type names the network.
        {"vless-tcp-http-header.json", R"({"name": "vless tcp http", "protocol": "vless",
            "address": "static.example.com", "port": 80, "userId": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
            "network": "tcp", "security": "none", "path": "/index.html", "host": "static.example.com",
            "raw": {"encryption": "none", "type": "tcp", "headerType": "http", "path": "/index.html",
            "host": "static.example.com"}})"},
        {"vless-grpc-multi.json", R"({"name": "vless grpc", "protocol": "vless",
            "address": "grpc.example.com", "port": 443, "userId": "9f8e7d6c-5b4a-4392-8817-a6b5c4d3e2f1",
            "network": "grpc", "security": "tls", "sni": "grpc.example.com",
            "raw": {"type": "grpc", "security": "tls", "sni": "grpc.example.com", "serviceName": "tunnel",
            "mode": "multi", "fp": "safari"}})"},
        // xtls: no fingerprint.
        {"vless-xtls.json", R"({"name": "vless xtls", "protocol": "vless", "address": "xtls.example.com",
            "port": 443, "userId": "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e", "network": "tcp",
            "security": "xtls", "sni": "xtls.example.com", "flow": "xtls-rprx-direct",
            "raw": {"type": "tcp", "security": "xtls", "sni": "xtls.example.com", "flow": "xtls-rprx-direct",
            "alpn": "h2", "fp": "chrome"}})"},
        {"vless-tls-flow.json", R"({"name": "vless vision", "protocol": "vless", "address": "tls.example.com",
            "port": 443, "userId": "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f", "network": "tcp",
            "security": "tls", "sni": "tls.example.com", "flow": "xtls-rprx-vision",
            "raw": {"type": "tcp", "security": "tls", "sni": "tls.example.com", "flow": "xtls-rprx-vision",
            "fp": "randomized"}})"},
        {"vless-quic-header.json", R"({"name": "vless quic", "protocol": "vless",
            "address": "quic.example.com", "port": 443, "userId": "4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a",
            "network": "quic", "security": "none",
            "raw": {"type": "quic", "quicSecurity": "aes-128-gcm", "key": "quic-key", "header": "srtp"}})"},
        // An empty sni gives no serverName; the ALPN list is trimmed and has no empty entry.
        {"trojan-tls-alpn.json", R"({"name": "trojan tls", "protocol": "trojan", "address": "tj.example.com",
            "port": 443, "userId": "p@ss w0rd", "network": "tcp", "security": "tls", "sni": "",
            "raw": {"security": "tls", "sni": "", "type": "tcp", "alpn": "h2, http/1.1,"}})"},
        {"trojan-ws.json", R"({"name": "trojan ws", "protocol": "trojan", "address": "ws.example.com",
            "port": 443, "userId": "trojan-secret", "network": "ws", "security": "tls",
            "sni": "ws.example.com", "path": "/trojan-ws?ed=2048", "host": "ws.example.com",
            "raw": {"type": "ws", "security": "tls", "sni": "ws.example.com", "path": "/trojan-ws?ed=2048",
            "host": "ws.example.com"}})"},
        {"ss.json", R"({"name": "ss", "protocol": "ss", "address": "ss.example.com", "port": 8388,
            "userId": "ss-secret", "cipher": "chacha20-ietf-poly1305", "raw": {}})"},
        // Network, security and raw parameters do not reach a shadowsocks outbound.
        {"ss.json", R"({"name": "ss", "protocol": "ss", "address": "ss.example.com", "port": 8388,
            "userId": "ss-secret", "cipher": "chacha20-ietf-poly1305", "network": "ws", "security": "tls",
            "sni": "x.example.com", "path": "/p", "host": "h.example.com", "flow": "xtls-rprx-vision",
            "raw": {"type": "grpc", "serviceName": "s", "fp": "firefox", "alpn": "h2"}})"},
    };
    // SCOPED_TRACE adds the golden file name to every failure inside the loop, and EXPECT_TRUE
    // prints the AssertionResult message, diff included.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        EXPECT_TRUE(matchesGolden(QString::fromUtf8(c.golden), xray_config::configText(node(c.node))));
    }
}

// --- Failures --------------------------------------------------------------

TEST(XrayConfigErrors, IncompleteRealityAndUnsupportedProtocolsFailWithTheirMessages)
{
    // The exact message for a reality node that lacks a usable public key, shared by the first six
    // cases. The comparison is byte for byte, so the builder's wording and punctuation must match
    // it.
    const std::string reality = "Reality 节点缺少 publicKey/pbk，节点链接不完整";
    // The cases show several things. A blank pbk or publicKey, including tab, U+3000 and U+FEFF,
    // counts as absent. The reality check runs before the protocol check, even for ss. The
    // protocol name is matched case-sensitively and echoed after the prefix, an empty one
    // included.
    const struct {
        const char *why;
        const char *node;
        std::string message;
    } cases[] = {
        {"reality without pbk or publicKey", R"({"security": "reality", "raw": {"sid": "ab"}})", reality},
        {"pbk of white space only", R"({"security": "reality", "raw": {"pbk": " \t\u3000\ufeff"}})", reality},
        {"publicKey of white space only", R"({"security": "Reality", "raw": {"publicKey": "  "}})", reality},
        {"null pbk", R"({"security": "reality", "raw": {"pbk": null}})", reality},
        {"the reality check comes before the protocol check",
         R"({"protocol": "socks", "security": "reality"})", reality},
        {"stream settings are built for ss too, then left out",
         R"({"protocol": "ss", "security": "reality"})", reality},
        {"the protocol is compared case-sensitively", R"({"protocol": "VMESS"})", "不支持的协议: VMESS"},
        {"an unknown protocol", R"({"protocol": "hysteria2"})", "不支持的协议: hysteria2"},
        {"an empty protocol", R"({"protocol": ""})", "不支持的协议: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const ProxyNode n = node(c.node);
        // oneNodeConfig and configText must both throw AppException with the same message, so
        // neither path skips a check.
        EXPECT_EQ(appError([&] { xray_config::oneNodeConfig(n); }), c.message);
        EXPECT_EQ(appError([&] { xray_config::configText(n); }), c.message);
    }
    // nodeStreamSettings alone accepts an unknown protocol name without throwing; only the
    // whole-node builders reject it.
    EXPECT_EQ(appError([] { xray_config::nodeStreamSettings(node(R"({"protocol": "VMESS"})")); }), std::nullopt)
        << "the transport part does not judge the protocol";
}

// --- Outbounds -----------------------------------------------------------

TEST(XrayConfigOutbound, UserEntriesFillDefaultsAndWriteFlowOnlyWhenGiven)
{
    // Each node keeps the vless default unless it names its protocol, and address "a" and port 1
    // come from that default. Settings are compared as whole text. vmess fills alterId 0 and
    // security "auto". vless writes encryption "none", and writes flow only when it is non-empty.
    // A missing credential is written as null rather than left out, and a port of 70000 is written
    // as given.
    const struct {
        const char *why;
        const char *node;
        const char *settings;
    } cases[] = {
        {"vmess with null alterId and cipher",
         R"({"protocol": "vmess", "userId": "u", "alterId": null, "cipher": null})",
         R"({"vnext": [{"address": "a", "port": 1,
             "users": [{"id": "u", "alterId": 0, "security": "auto"}]}]})"},
        {"vmess with its own alterId and cipher",
         R"({"protocol": "vmess", "userId": "u", "alterId": 64, "cipher": "none"})",
         R"({"vnext": [{"address": "a", "port": 1,
             "users": [{"id": "u", "alterId": 64, "security": "none"}]}]})"},
        {"vmess without a user id", R"({"protocol": "vmess"})",
         R"({"vnext": [{"address": "a", "port": 1,
             "users": [{"id": null, "alterId": 0, "security": "auto"}]}]})"},
        {"vless with an empty flow", R"({"userId": "u", "flow": ""})",
         R"({"vnext": [{"address": "a", "port": 1, "users": [{"id": "u", "encryption": "none"}]}]})"},
        {"vless without a flow", R"({"userId": "u"})",
         R"({"vnext": [{"address": "a", "port": 1, "users": [{"id": "u", "encryption": "none"}]}]})"},
        {"vless with a flow, written unchanged after encryption",
         R"({"userId": "u", "flow": " XTLS-rprx-Vision"})",
         R"({"vnext": [{"address": "a", "port": 1, "users": [{"id": "u", "encryption": "none",
             "flow": " XTLS-rprx-Vision"}]}]})"},
        {"trojan without a password", R"({"protocol": "trojan", "address": "[2001:db8::1]", "port": 443})",
         R"({"servers": [{"address": "[2001:db8::1]", "port": 443, "password": null}]})"},
        {"ss without method and password", R"({"protocol": "ss", "port": 70000})",
         R"({"servers": [{"address": "a", "port": 70000, "method": null, "password": null}]})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // nodeOutbound gives the outbound entry alone; only its settings member is checked here.
        const Json outbound = xray_config::nodeOutbound(node(c.node));
        EXPECT_EQ(text(outbound.at("settings")), text(parsed(c.settings)));
    }
}

// --- Transport -----------------------------------------------------------

TEST(XrayConfigStream, NamesAreNormalisedAndOnlyKnownNamesGetSettings)
{
    // A null network gives "tcp", and a null or blank security gives "none". Names are trimmed and
    // lower-cased, yet an empty network stays empty, and unknown names such as xhttp and ssl pass
    // through with no settings member. http and h2 share httpSettings, kcp and mkcp share
    // kcpSettings, and an empty host or path adds nothing to them. quic without link parameters
    // gets security "none" and an empty key.
    const struct {
        const char *node;
        const char *stream;
    } cases[] = {
        {R"({"network": null, "security": null})", R"({"network": "tcp", "security": "none"})"},
        {R"({"network": " WS ", "security": "\tNONE"})",
         R"({"network": "ws", "security": "none", "wsSettings": {}})"},
        {R"({"network": "", "security": "  "})", R"({"network": "", "security": "none"})"},
        {R"({"network": "xhttp", "security": "ssl"})", R"({"network": "xhttp", "security": "ssl"})"},
        {R"({"network": "http", "host": "h", "path": "/p"})",
         R"({"network": "http", "security": "none", "httpSettings": {"host": ["h"], "path": "/p"}})"},
        {R"({"network": "h2", "host": "", "path": ""})",
         R"({"network": "h2", "security": "none", "httpSettings": {}})"},
        {R"({"network": "kcp"})", R"({"network": "kcp", "security": "none", "kcpSettings": {}})"},
        {R"({"network": "MKCP", "path": ""})",
         R"({"network": "mkcp", "security": "none", "kcpSettings": {}})"},
        {R"({"network": "quic"})",
         R"({"network": "quic", "security": "none", "quicSettings": {"security": "none", "key": ""}})"},
        {R"({"network": "ws", "path": "", "host": "h"})",
         R"({"network": "ws", "security": "none", "wsSettings": {"headers": {"Host": "h"}}})"},
        // Trojan runs over TLS unless the node names its security.
        {R"({"protocol": "trojan", "network": "tcp", "security": null})",
         R"({"network": "tcp", "security": "tls", "tlsSettings": {"allowInsecure": false,
             "fingerprint": "chrome"}})"},
        {R"({"protocol": "trojan", "network": "tcp", "security": " "})",
         R"({"network": "tcp", "security": "tls", "tlsSettings": {"allowInsecure": false,
             "fingerprint": "chrome"}})"},
        {R"({"protocol": "trojan", "network": "tcp", "security": "none"})",
         R"({"network": "tcp", "security": "none"})"},
    };
    // On failure the node fragment is printed, since this table has no case names.
    for (const auto &c : cases)
        EXPECT_EQ(text(xray_config::nodeStreamSettings(node(c.node))), text(parsed(c.stream))) << c.node;
}

TEST(XrayConfigStream, TcpHeaderTypeComesFromHeaderTypeForVlessAndTrojanAndFromTypeFirstForVmess)
{
    // tcpSettings appears only when the chosen key says http, compared case-insensitively. For
    // vless and trojan that key is headerType, and type alone never sets it, so vless type "http"
    // gives no header. For vmess, type comes first: "Http" wins over headerType "none" and "none"
    // wins over headerType "http", while headerType is read when type is absent.
    const struct {
        const char *protocol;
        const char *raw;
        bool httpHeader;
    } cases[] = {
        {"vless", R"({"type": "tcp", "headerType": "http"})", true},
        {"vless", R"({"type": "tcp", "headerType": "HTTP"})", true},
        {"trojan", R"({"headerType": "http"})", true},
        {"vless", R"({"type": "tcp"})", false},
        {"vless", R"({"type": "http"})", false},
        {"trojan", R"({"type": "tcp", "headerType": "none"})", false},
        {"vmess", R"({"net": "tcp", "type": "http"})", true},
        {"vmess", R"({"net": "tcp", "type": "Http", "headerType": "none"})", true},
        {"vmess", R"({"net": "tcp", "headerType": "http"})", true},
        {"vmess", R"({"net": "tcp", "type": "none", "headerType": "http"})", false},
        {"vmess", R"({"net": "tcp", "type": ""})", false},
    };
    for (const auto &c : cases) {
        // The node's own network is set to tcp, so only raw decides the header.
        const Json fields = {{"protocol", c.protocol}, {"network", "tcp"}, {"raw", parsed(c.raw)}};
        const Json stream = xray_config::nodeStreamSettings(node(fields));
        EXPECT_EQ(stream.contains("tcpSettings"), c.httpHeader) << c.protocol << " " << c.raw;
    }
}

TEST(XrayConfigStream, KcpAndQuicHeaderTypeComesFromHeaderThenHeaderTypeThenTheTypeOfVmess)
{
    // The header comes from "header", then "headerType", then, for vmess, "type". A blank value
    // moves on to the next key. "none" in any case stops the search and leaves no header member,
    // and so does an empty vmess type. vless and trojan do not take a header from type, so vless
    // mkcp with only a type has none.
    const struct {
        const char *protocol;
        const char *network;
        const char *raw;
        const char *header; // nullptr: no header member
    } cases[] = {
        {"vmess", "kcp", R"({"net": "kcp", "type": "wechat-video"})", "wechat-video"},
        {"vmess", "quic", R"({"net": "quic", "type": "srtp"})", "srtp"},
        {"vmess", "kcp", R"({"header": "utp", "headerType": "dtls", "type": "srtp"})", "utp"},
        {"vmess", "kcp", R"({"headerType": "dtls", "type": "srtp"})", "dtls"},
        {"vmess", "kcp", R"({"type": "none"})", nullptr},
        {"vmess", "kcp", R"({"type": ""})", nullptr},
        {"vmess", "kcp", R"({"header": " ", "type": "srtp"})", "srtp"},
        {"vmess", "kcp", R"({"header": "None", "type": "srtp"})", nullptr},
        {"vless", "kcp", R"({"type": "kcp", "headerType": "wireguard"})", "wireguard"},
        {"vless", "mkcp", R"({"type": "mkcp"})", nullptr},
        {"trojan", "quic", R"({"type": "quic", "headerType": "wechat-video"})", "wechat-video"},
        {"trojan", "kcp", R"({"type": "kcp", "headerType": "none"})", nullptr},
        {"vless", "quic", R"({"type": "quic", "header": "srtp", "headerType": "utp"})", "srtp"},
    };
    for (const auto &c : cases) {
        const Json fields = {{"protocol", c.protocol}, {"network", c.network}, {"raw", parsed(c.raw)}};
        const Json stream = xray_config::nodeStreamSettings(node(fields));
        // quic nodes are read from quicSettings, and kcp and mkcp nodes from kcpSettings.
        const Json &settings = stream.at(std::string(c.network) == "quic" ? "quicSettings" : "kcpSettings");
        // A null Json stands for no header member, because value returns it when "header" is
        // absent.
        const Json expected = c.header ? Json{{"type", c.header}} : Json();
        EXPECT_EQ(text(settings.value("header", Json())), text(expected)) << c.protocol << " " << c.raw;
    }
}

TEST(XrayConfigStream, GrpcServiceNameFallsBackToThePathOnlyWhenTheLinkNamesNone)
{
    // serviceName is read from "serviceName", then "servicename", and the node's path is used only
    // when neither key exists. An empty serviceName therefore counts as given and leaves no
    // member, and so does an empty path. A number is written as text. multiMode appears only for
    // mode "multi" in any case; "gun" and "multi " with a trailing space give none.
    const struct {
        const char *node;
        const char *grpc;
    } cases[] = {
        {R"({"path": "p", "raw": {"serviceName": "s", "servicename": "t", "mode": "MULTI"}})",
         R"({"serviceName": "s", "multiMode": true})"},
        {R"({"path": "p", "raw": {"servicename": "t", "mode": "gun"}})", R"({"serviceName": "t"})"},
        {R"({"path": "p", "raw": {}})", R"({"serviceName": "p"})"},
        {R"({"path": "p", "raw": {"serviceName": ""}})", R"({})"},
        {R"({"raw": {"serviceName": 42}})", R"({"serviceName": "42"})"},
        {R"({"path": "", "raw": {"mode": "multi "}})", R"({})"},
    };
    for (const auto &c : cases) {
        Json fields = parsed(c.node);
        // Each case gets grpc as its network, so the table needs only the path and raw members.
        fields["network"] = "grpc";
        const Json stream = xray_config::nodeStreamSettings(node(fields));
        EXPECT_EQ(text(stream.value("grpcSettings", Json())), text(parsed(c.grpc))) << c.node;
    }
}

TEST(XrayConfigStream, SecuritySettingsReadFallbackParametersAndNeverAllowInsecureCertificates)
{
    // tls takes its fingerprint from "fp", or from "fingerprint" when fp is absent, trims it, and
    // falls back to "chrome" when it is blank; xtls gets no fingerprint even when fp is given.
    // allowInsecure is false in every tls and xtls case whatever the link says. alpn turns a
    // number into text, splits on commas and trims; an empty string gives no member, and
    // separators alone give an empty list. reality prefers pbk, sid and spx over publicKey,
    // shortId and spiderX, trims only the key, fills absent ones with empty strings and writes no
    // allowInsecure.
    const struct {
        const char *node;
        const char *settings;
    } cases[] = {
        // tls: fingerprint from "fingerprint" when "fp" is absent; numbers accepted as text.
        {R"({"security": "tls", "sni": "s",
             "raw": {"fingerprint": " edge ", "alpn": 3, "allowInsecure": "1"}})",
         R"({"serverName": "s", "allowInsecure": false, "fingerprint": "edge", "alpn": ["3"]})"},
        {R"({"security": "tls", "raw": {"fp": "  ", "alpn": ""}})",
         R"({"allowInsecure": false, "fingerprint": "chrome"})"},
        // Only separators: the list is there but holds nothing.
        {R"({"security": "tls", "raw": {"alpn": " , ,"}})",
         R"({"allowInsecure": false, "fingerprint": "chrome", "alpn": []})"},
        {R"({"security": "xtls", "raw": {"fp": "firefox", "alpn": "h2 ,http/1.1"}})",
         R"({"allowInsecure": false, "alpn": ["h2", "http/1.1"]})"},
        // reality: publicKey, shortId and spiderX stand in; short id and spider path are not trimmed.
        {R"({"security": "reality", "sni": "s", "raw": {"publicKey": " key ", "shortId": " 0a ",
             "spiderX": "/x "}})",
         R"({"serverName": "s", "fingerprint": "chrome", "publicKey": "key", "shortId": " 0a ",
             "spiderX": "/x "})"},
        {R"({"security": "reality", "raw": {"pbk": "k", "publicKey": "other", "sid": "1", "shortId": "2",
             "spx": "/a", "spiderX": "/b", "fp": "ios"}})",
         R"({"fingerprint": "ios", "publicKey": "k", "shortId": "1", "spiderX": "/a"})"},
        {R"({"security": "reality", "raw": {"pbk": "k"}})",
         R"({"fingerprint": "chrome", "publicKey": "k", "shortId": "", "spiderX": ""})"},
    };
    for (const auto &c : cases) {
        Json fields = parsed(c.node);
        // The network is fixed so that only the security part varies between cases.
        fields["network"] = "none";
        const Json stream = xray_config::nodeStreamSettings(node(fields));
        // The settings member is named after the security, so "reality" gives "realitySettings"
        // and one table covers tls, xtls and reality.
        const std::string key = stream.at("security").get<std::string>() + "Settings";
        EXPECT_EQ(text(stream.value(key, Json())), text(parsed(c.settings))) << c.node;
    }
}

TEST(XrayConfigStream, WithoutSniTheTlsServerNameIsTheWsOrH2Host)
{
    // A non-empty sni wins. Otherwise the host stands in for ws, h2 and http but not for grpc or
    // tcp, and an empty host gives no serverName. The node's address is not used, even when it is
    // the only name present.
    const struct {
        const char *node;
        const char *serverName; // nullptr: no serverName member
    } cases[] = {
        {R"({"network": "ws", "address": "198.51.100.1", "host": "cdn.example.com"})", "cdn.example.com"},
        {R"({"network": "h2", "host": "h2.example.com", "sni": ""})", "h2.example.com"},
        {R"({"network": "http", "host": "h2.example.com"})", "h2.example.com"},
        {R"({"network": "ws", "host": "cdn.example.com", "sni": "sni.example.com"})", "sni.example.com"},
        {R"({"network": "ws", "host": ""})", nullptr},
        {R"({"network": "grpc", "host": "g.example.com"})", nullptr},
        {R"({"network": "tcp", "host": "t.example.com"})", nullptr},
    };
    for (const auto &c : cases) {
        Json fields = parsed(c.node);
        // Security is forced to tls so that each case has tlsSettings to read.
        fields["security"] = "tls";
        const Json tls = xray_config::nodeStreamSettings(node(fields)).at("tlsSettings");
        EXPECT_EQ(text(tls.value("serverName", Json())), text(c.serverName ? Json(c.serverName) : Json()))
            << c.node;
    }
}

TEST(XrayConfigStream, AParsedLinksOwnParametersReachTheStreamSettings)
{
    // Parsed links keep their parameters as text; the builder reads them the
    // same as the parameters of a cached node.
    const QString vmessPayload = QString::fromLatin1(
        QByteArray(R"({"add":"v.example.com","port":"443","id":"u","net":"tcp","type":"http","tls":"tls",)"
                   R"("sni":"s.example.com","alpn":"h2, http/1.1,","fp":"safari"})")
            .toBase64());
    const QString vmessKcpPayload = QString::fromLatin1(
        QByteArray(R"({"add":"k.example.com","port":"9000","id":"u","net":"kcp","type":"wechat-video",)"
                   R"("path":"kcp-seed","tls":""})")
            .toBase64());
    const struct {
        QString link;
        const char *stream;
    } cases[] = {
        {QStringLiteral("vmess://") + vmessKcpPayload,
         R"({"network": "kcp", "security": "none", "kcpSettings": {"header": {"type": "wechat-video"},
             "seed": "kcp-seed"}})"},
        {QStringLiteral("vmess://") + vmessPayload,
         R"({"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "s.example.com",
             "allowInsecure": false, "fingerprint": "safari", "alpn": ["h2", "http/1.1"]},
             "tcpSettings": {"header": {"type": "http", "request": {"version": "1.1", "method": "GET",
             "path": ["/"], "headers": {"Host": ["www.bing.com"],
             "User-Agent": ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"],
             "Accept-Encoding": ["gzip, deflate"], "Connection": ["keep-alive"]}}, "response": {}}}})"},
        {QStringLiteral("vless://u@1.2.3.4:443?security=reality&sni=www.microsoft.com&fp=chrome"
                        "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179&spx=%2F&type=tcp#r"),
         R"({"network": "tcp", "security": "reality", "realitySettings": {"serverName": "www.microsoft.com",
             "fingerprint": "chrome", "publicKey": "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc",
             "shortId": "6ba85179", "spiderX": "/"}})"},
        {QStringLiteral("trojan://pw@t.example.com:443?sni=t.example.com#no-security"),
         R"({"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "t.example.com",
             "allowInsecure": false, "fingerprint": "chrome"}})"},
        {QStringLiteral("vless://u@g.example.com:443?type=grpc&serviceName=svc%20one&mode=Multi&security=none"),
         R"({"network": "grpc", "security": "none", "grpcSettings": {"serviceName": "svc one",
             "multiMode": true}})"},
        {QStringLiteral("trojan://pw@t.example.com:443?type=tcp&headerType=http&host=h.example.com"
                        "&amp;path=%2Fx&security=none"),
         R"({"network": "tcp", "security": "none", "tcpSettings": {"header": {"type": "http",
             "request": {"version": "1.1", "method": "GET", "path": ["/x"], "headers": {"Host": ["h.example.com"],
             "User-Agent": ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"],
             "Accept-Encoding": ["gzip, deflate"], "Connection": ["keep-alive"]}}, "response": {}}}})"},
    };
    for (const auto &c : cases) {
        const std::optional<ProxyNode> link = LinkParser::parseLink(c.link);
        // ASSERT_TRUE ends the whole test on a link that fails to parse, so the dereference below
        // never sees an empty optional.
        ASSERT_TRUE(link) << c.link.toStdString();
        EXPECT_EQ(text(xray_config::nodeStreamSettings(*link)), text(parsed(c.stream))) << c.link.toStdString();
    }
}

// --- The log form ----------------------------------------------------------

TEST(XrayConfigMasking, EveryIdAndPasswordAtAnyDepthAndNothingElse)
{
    // Members named exactly "id" or "password", at any depth and case-sensitively, become "***"
    // even when null or an object. ids, userId, passwords, Password and ip keep their values.
    const Json document = parsed(R"({"id": "a", "ids": ["b"], "user": {"password": "c", "Password": "d",
        "list": [{"id": {"nested": "e"}}, {"userId": "f", "passwords": "g"}]}, "password": null,
        "ip": "h"})");
    const Json expected = parsed(R"({"id": "***", "ids": ["b"], "user": {"password": "***", "Password": "d",
        "list": [{"id": "***"}, {"userId": "f", "passwords": "g"}]}, "password": "***", "ip": "h"})");
    // The expected text is the pretty dump of the masked document, so the log form uses the same
    // layout as dumpPretty.
    EXPECT_EQ(xray_config::maskedConfigText(document).toStdString(), dumpPretty(expected).toStdString());
}

TEST(XrayConfigMasking, TheLogFormHidesTheCredentialWhileTheWrittenTextKeepsIt)
{
    const struct {
        const char *node;
        QString secret;
    } cases[] = {
        {R"({"protocol": "vmess", "userId": "0d6e4c2a-1b3f-4e5d-8a7c-9f0e1d2c3b4a"})",
         QStringLiteral("0d6e4c2a-1b3f-4e5d-8a7c-9f0e1d2c3b4a")},
        {R"({"protocol": "vless", "userId": "uuid-vless", "flow": "xtls-rprx-vision"})",
         QStringLiteral("uuid-vless")},
        {R"({"protocol": "trojan", "userId": "密码 p@ss"})", QStringLiteral("密码 p@ss")},
        {R"({"protocol": "ss", "userId": "ss-pass", "cipher": "aes-256-gcm"})", QStringLiteral("ss-pass")},
    };
    // The credential must appear once, quoted, in the written text. Replacing that one occurrence
    // with "***" must give the logged text exactly, so masking changes nothing else, and
    // configText and the log form share one layout.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        const ProxyNode n = node(c.node);
        const QString written = xray_config::configText(n);
        const QString logged = xray_config::maskedConfigText(xray_config::oneNodeConfig(n));
        // Quoting makes the count match only a whole JSON string, not the secret inside a longer
        // one.
        const QString quoted = QStringLiteral("\"%1\"").arg(c.secret);
        EXPECT_EQ(written.count(quoted), 1);
        EXPECT_FALSE(logged.contains(c.secret));
        QString expected = written;
        expected.replace(quoted, QStringLiteral("\"***\""));
        EXPECT_EQ(logged.toStdString(), expected.toStdString()) << "only the credential differs";
    }
}

TEST(XrayConfigMasking, TransportSecretsAreHiddenTooTheRealityPublicKeyIsNot)
{
    // Besides ids and passwords, the log form hides the quic key, the kcp seed carried in path,
    // the ws and h2 paths, the gRPC service name and the reality short id.
    const struct {
        const char *node;
        QString secret;
    } cases[] = {
        {R"({"network": "quic", "raw": {"quicSecurity": "aes-128-gcm", "key": "quic-secret"}})",
         QStringLiteral("quic-secret")},
        {R"({"network": "mkcp", "path": "kcp-seed-secret"})", QStringLiteral("kcp-seed-secret")},
        {R"({"network": "ws", "path": "/ws-secret-path"})", QStringLiteral("/ws-secret-path")},
        {R"({"network": "h2", "path": "/h2-secret-path"})", QStringLiteral("/h2-secret-path")},
        {R"({"network": "grpc", "raw": {"serviceName": "grpc-secret"}})", QStringLiteral("grpc-secret")},
        {R"({"security": "reality", "sni": "s.example", "raw": {"pbk": "public-key-1", "sid": "5e1f"}})",
         QStringLiteral("5e1f")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        const ProxyNode n = node(c.node);
        // ASSERT_TRUE stops the test if the value never reached the written text, since the
        // masking check below would then pass for nothing.
        ASSERT_TRUE(xray_config::configText(n).contains(c.secret)) << "the core gets the value";
        const QString logged = xray_config::maskedConfigText(xray_config::oneNodeConfig(n));
        EXPECT_FALSE(logged.contains(c.secret));
    }
    // cases[5] is the reality node; its public key must stay readable in the log form.
    const ProxyNode reality = node(cases[5].node);
    EXPECT_TRUE(xray_config::maskedConfigText(xray_config::oneNodeConfig(reality)).contains(u"public-key-1"))
        << "a public key gives no access and a wrong one is a fault to look for";
}

// --- The statistics service ---------------------------------------------------

TEST(XrayConfigStatsApi, APortAddsCountersTheServiceAndItsInboundRoutedFirst)
{
    // A default vless node is built once without and once with the statistics port, so the two
    // documents can be compared member by member.
    const ProxyNode vless = node(R"({"name": "n"})");
    const Json plain = xray_config::oneNodeConfig(vless);
    const Json withApi = xray_config::oneNodeConfig(vless, quint16(43210));

    // With no port, none of these sections exist and there are exactly two inbounds.
    for (const char *key : {"stats", "api", "policy"})
        EXPECT_FALSE(plain.contains(key)) << key;
    ASSERT_EQ(plain["inbounds"].size(), 2u);

    // The port leaves the two usual inbounds unchanged and in place, and appends the API listener
    // third: a dokodemo-door on loopback at the given port.
    EXPECT_EQ(text(withApi["inbounds"][0]), text(plain["inbounds"][0]));
    EXPECT_EQ(text(withApi["inbounds"][1]), text(plain["inbounds"][1]));
    ASSERT_EQ(withApi["inbounds"].size(), 3u);
    EXPECT_EQ(text(withApi["inbounds"][2]),
              text(parsed(R"({"tag": "api-in", "port": 43210, "listen": "127.0.0.1", "protocol": "dokodemo-door",
                              "settings": {"address": "127.0.0.1"}})")));
    // No outbound is added; the routing rule targets "api", the tag given in the api section.
    EXPECT_EQ(text(withApi["outbounds"]), text(plain["outbounds"])) << "the api outbound is the core's own";
    // The private-address rule comes second: it would send the API's own
    // loopback traffic direct.
    ASSERT_EQ(withApi["routing"]["rules"].size(), 2u);
    EXPECT_EQ(text(withApi["routing"]["rules"][0]),
              text(parsed(R"({"type": "field", "inboundTag": ["api-in"], "outboundTag": "api"})")));
    // The plain document's first rule follows the API rule unchanged.
    EXPECT_EQ(text(withApi["routing"]["rules"][1]), text(plain["routing"]["rules"][0]));
    // stats is an empty object, api offers StatsService under the tag "api", and policy turns on
    // uplink and downlink counters for outbounds.
    EXPECT_EQ(text(withApi["stats"]), "{}");
    EXPECT_EQ(text(withApi["api"]), text(parsed(R"({"tag": "api", "services": ["StatsService"]})")));
    EXPECT_EQ(text(withApi["policy"]),
              text(parsed(R"({"system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}})")));
}

// The real delay test's document: each node's inbound reaches that node's
// outbound alone; a node the builder rejects is left out and named.
TEST(XrayConfigManyNodes, EachInboundRoutesToItsOwnNodeAndARejectedNodeIsLeftOut)
{
    // The rejected node sits between two good ones, so the test shows how tags and ports skip it.
    const ProxyNode first = node(R"({"address": "first"})");
    const ProxyNode rejected = node(R"({"protocol": "hysteria2"})");
    const ProxyNode last = node(R"({"protocol": "trojan", "address": "last", "userId": "pw"})");
    // Each ProbeRoute pairs the address of a node with the local port its inbound listens on; here
    // they point at the locals above.
    const QList<xray_config::ProbeRoute> routes = {{&first, 30001}, {&rejected, 30002}, {&last, 30003}};
    QList<qsizetype> rejectedRoutes;
    // rejectedRoutes receives the positions in routes of the nodes the builder refused.
    const Json config = xray_config::manyNodesConfig(routes, rejectedRoutes);

    // Position 1 is the hysteria2 node. Tags count accepted nodes, not positions: last becomes
    // out-1 and in-1 yet keeps its own port 30003, and port 30002 appears nowhere.
    EXPECT_EQ(rejectedRoutes, QList<qsizetype>{1});
    Json firstOut = xray_config::nodeOutbound(first);
    firstOut["tag"] = "out-0";
    Json lastOut = xray_config::nodeOutbound(last);
    lastOut["tag"] = "out-1";
    // The outbounds begin with a blackhole tagged "block", then each accepted node's nodeOutbound
    // with its tag replaced.
    EXPECT_EQ(config["outbounds"], Json::array({parsed(R"({"tag": "block", "protocol": "blackhole"})"), firstOut, lastOut}));
    // Each inbound is a socks listener on loopback with no authentication and UDP off.
    EXPECT_EQ(config["inbounds"], parsed(R"([
        {"tag": "in-0", "port": 30001, "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": false}},
        {"tag": "in-1", "port": 30003, "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": false}}])"));
    // One rule per inbound ties in-N to out-N, with domainStrategy AsIs and no rule for block.
    EXPECT_EQ(config["routing"], parsed(R"({"domainStrategy": "AsIs", "rules": [
        {"type": "field", "inboundTag": ["in-0"], "outboundTag": "out-0"},
        {"type": "field", "inboundTag": ["in-1"], "outboundTag": "out-1"}]})"));

    QList<qsizetype> none;
    // An empty route list rejects nothing and still gives an inbounds member, as an empty array.
    const Json empty = xray_config::manyNodesConfig({}, none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(empty["inbounds"], Json::array());
}
