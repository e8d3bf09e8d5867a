/*
 * Drives SubscriptionService against a local HttpTestServer or EndlessHttpServer and checks what a
 * fetch returns. Each test swaps the server's handler, awaits the coroutine with a 10-second
 * bound, and compares the node names or error text that outcome() reduces the result to. The
 * fixture points the debug-log folder at a fresh temporary directory through ScopedEnv, so
 * logMessages() sees only what the service logged in that test. That lets the masking tests search
 * the log for the secrets planted in the share links. The static helpers (_decodeHtmlEntities,
 * _extractTextFromHtml, nodesFromBody, _debugPrintNodes) are called directly, without a server.
 */
#include "services/subscription_service.h"

#include "common/errors.h"
#include "common/json.h"
#include "services/link_parser.h"

#include "support/await.h"
#include "support/endless_http_server.h"
#include "support/http_test_server.h"
#include "support/temp_env.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// gtest finds these overloads when it prints failure messages: a QString appears as quoted UTF-8
// and a ProxyNode as its JSON dump, rather than as raw bytes.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const ProxyNode &node, std::ostream *out)
{
    *out << node.toJson().dump();
}

using testing_support::await;
using namespace std::chrono_literals;

namespace {

// Share links with known secrets, so the log can be searched for them.
const QString vmessUserId = QStringLiteral("0b7d2a8e-5c1f-4c3e-9a55-5e1f00c0ffee");
const QString vlessUserId = QStringLiteral("6a1c3f0e-2b7d-4e8a-9c11-0d2e3f4a5b6c");
const QString trojanPassword = QStringLiteral("tr-secret-Pa55w0rd");
// The trojan link carries a second secret in its query, so masking has to reach query parameters
// as well as the user part before the @.
const QString trojanQueryPassword = QStringLiteral("tr-query-secret");
const QString ssPassword = QStringLiteral("ss-secret-Pa55w0rd");

// Base64 of the UTF-8 bytes, with padding, turned back into text as Latin-1 because Base64 output
// is plain ASCII.
QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The vmess payload is a JSON object with the user id spliced in by arg(), and its port is a
// string. vmessLink encodes the whole object, so the id is visible only after Base64 decoding.
const QString vmessJson = QStringLiteral(R"({"v":"2","ps":"vm-node","add":"vm.example.com","port":"443","id":"%1",)"
                                         R"("aid":"0","net":"ws","type":"none","host":"cdn.example.com","path":"/ws","tls":"tls"})")
                              .arg(vmessUserId);
const QString vmessLink = QStringLiteral("vmess://") + base64(vmessJson);
const QString vlessLink =
    QStringLiteral("vless://%1@vl.example.com:443?type=ws&security=tls&path=%2Fvl&sni=vl.example.com#vl-node").arg(vlessUserId);
const QString trojanLink =
    QStringLiteral("trojan://%1@tr.example.com:443?sni=tr.example.com&password=%2#tr-node").arg(trojanPassword, trojanQueryPassword);
// The ss user part is Base64 of "method:password", so the log tests must hide this encoded form as
// well as the bare password.
const QString ssUserInfo = base64(QStringLiteral("aes-256-gcm:") + ssPassword);
const QString ssLink = QStringLiteral("ss://%1@ss.example.com:8388#ss-node").arg(ssUserInfo);

// The three links are joined by single newlines, and ssLink is left out so that cases which add it
// can tell whether the fourth node is read.
const QString threeLinks = vmessLink + u'\n' + vlessLink + u'\n' + trojanLink;
const QString threeNames = QStringLiteral("vm-node,vl-node,tr-node");

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Both arguments are pasted in as raw JSON text, so "true" gives the boolean and
// jsonString("true") gives the string; the envelope cases rely on that difference.
QByteArray envelope(const QString &success, const QString &data)
{
    return utf8(QStringLiteral(R"({"success":%1,"data":%2})").arg(success, data));
}

// Dumps a JSON string value, so the text comes back quoted and escaped as a literal. For example,
// a"b becomes "a\"b" with the outer quotes, ready to paste into envelope().
QString jsonString(const QString &text)
{
    return QString::fromUtf8(Json(text.toStdString()).dump().c_str());
}

// Cuts the text into 76-character pieces and ends each piece with CRLF, trailing piece included. A
// 100-character input gives pieces of 76 and 24 characters, each followed by \r\n.
QString withCrlfEvery76(const QString &text)
{
    QString out;
    for (qsizetype at = 0; at < text.size(); at += 76)
        out += text.mid(at, 76) + QStringLiteral("\r\n");
    return out;
}

// Turns every & into &amp;, as a web page shows a link's query; the service has to undo this
// before parsing the link.
QString escapedAmpersands(QString link)
{
    return link.replace(u'&', QStringLiteral("&amp;"));
}

// "name,name,..." for nodes, "! message" for the system's own errors,
// "platform: message" for transport errors and time-outs.
QString outcome(QCoro::Task<QList<ProxyNode>> &&fetching)
{
    // await drives the task for at most 10 seconds. Exceptions other than these two types are not
    // caught here, so they fail the test.
    try {
        QStringList names;
        for (const ProxyNode &node : await(std::move(fetching), 10s))
            names.append(node.name);
        return names.join(u',');
    } catch (const AppException &error) {
        return QStringLiteral("! ") + error.message();
    } catch (const PlatformError &error) {
        return QStringLiteral("platform: ") + error.message();
    }
}

class SubscriptionFetch : public ::testing::Test {
protected:
    // The messages of the debug log this test wrote, without time stamps.
    QStringList logMessages() const
    {
        // The file sits under the temporary directory set through the environment. If it does not
        // exist the result is an empty list, so tests that expect messages fail on the comparison
        // instead of throwing.
        QFile file(appData_.path() + QStringLiteral("/Tarvo/debug.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList messages;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            messages.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
        return messages;
    }

    // The members are initialized in declaration order. appDataEnv_ reads appData_.path(), so it
    // must stay declared after appData_.
    QTemporaryDir appData_;
    ScopedEnv appDataEnv_{debugLogFolderVariable, appData_.path().toUtf8()};
    HttpTestServer server_;
    // service_ has a 2-second deadline; the time-out and size-limit tests build their own services
    // with other deadlines.
    SubscriptionService service_{2s};
};

// One server reply, given as its status and body, paired with the outcome() text it should
// produce; the what text labels a failure.
struct AnswerCase {
    const char *what;
    int status;
    QByteArray body;
    QString expected;
};

} // namespace

TEST_F(SubscriptionFetch, TurnsEachShapeOfAnswerIntoNodesOrAClearError)
{
    // Two different AppException messages: parsedNothing means the body had content but no
    // supported link, and empty means there was nothing to parse.
    const QString parsedNothing = QStringLiteral("! 订阅解析为空，请检查订阅地址或格式");
    const QString empty = QStringLiteral("! 订阅内容为空");
    const QString htmlLinks = escapedAmpersands(vlessLink) + u'\n' + escapedAmpersands(trojanLink);
    // success must be the JSON boolean true; false or the text "true" give the empty message
    // without reading content. When data is a string, a number, or the body is an array, the whole
    // body is read as plain links: it is one JSON line that is no link. Tags are handled by the
    // HTML cases. Any status other than 200, 204 included, fails whatever the body holds.
    const AnswerCase cases[] = {
        {"envelope with Base64 content", 200,
         envelope("true", QStringLiteral(R"({"content":%1})").arg(jsonString(base64(threeLinks)))), threeNames},
        {"envelope with plain, HTML-escaped content", 200,
         envelope("true", QStringLiteral(R"({"content":%1})").arg(jsonString(htmlLinks))), QStringLiteral("vl-node,tr-node")},
        {"envelope saying success false", 200,
         envelope("false", QStringLiteral(R"({"content":%1})").arg(jsonString(threeLinks))), empty},
        {"envelope whose success is the text \"true\"", 200,
         envelope(jsonString("true"), QStringLiteral(R"({"content":%1})").arg(jsonString(threeLinks))), empty},
        {"envelope without data", 200, R"({"success":true})", empty},
        {"envelope with data null", 200, envelope("true", "null"), empty},
        {"envelope with empty content", 200, envelope("true", R"({"content":""})"), empty},
        {"envelope with content null", 200, envelope("true", R"({"content":null})"), empty},
        {"envelope whose data is a text: read as plain links, one JSON line", 200,
         envelope("true", jsonString(threeLinks)), parsedNothing},
        {"envelope whose content is a number: read as plain links", 200, envelope("true", R"({"content":7})"),
         parsedNothing},
        {"a JSON array: read as plain links", 200, "[1,2]", parsedNothing},
        {"HTML, links in pre with &amp; in their queries", 200,
         utf8(QStringLiteral("<!DOCTYPE html>\n<html><body><h1>订阅</h1>\n<pre>\n") + htmlLinks
              + QStringLiteral("\n</pre></body></html>")),
         QStringLiteral("vl-node,tr-node")},
        {"HTML, links in pre separated by br on one line", 200,
         utf8(QStringLiteral("<html><body><pre>") + vmessLink + QStringLiteral("<br>") + vlessLink
              + QStringLiteral("<br />") + trojanLink + QStringLiteral("</pre></body></html>")),
         threeNames},
        {"HTML, the same links separated by br in the body: run together into one line that is no link", 200,
         utf8(QStringLiteral("<html><body>") + vmessLink + QStringLiteral("<br>") + vlessLink + QStringLiteral("<br>")
              + trojanLink + QStringLiteral("</body></html>")),
         parsedNothing},
        {"HTML, Base64 in code", 200,
         utf8(QStringLiteral("<html><body><code>") + base64(threeLinks) + QStringLiteral("</code></body></html>")),
         threeNames},
        {"HTML page with an empty pre", 200, "<html><body><pre></pre></body></html>", empty},
        {"plain links with CRLF, blank lines, a comment and an unsupported scheme", 200,
         utf8(QStringLiteral("# nodes\r\n") + vmessLink + QStringLiteral("\r\n\r\nhttp://example.com/\r\n") + ssLink
              + QStringLiteral("\r\n")),
         QStringLiteral("vm-node,ss-node")},
        {"Base64 with CRLF line breaks", 200, utf8(withCrlfEvery76(base64(threeLinks + u'\n' + ssLink))),
         threeNames + QStringLiteral(",ss-node")},
        {"malformed UTF-8 around the links: replaced, the links survive", 200,
         QByteArray("\xff\xfe\n") + utf8(vlessLink) + QByteArray("\n\xc3\n"), QStringLiteral("vl-node")},
        {"no line is a supported link", 200, "hello\nhttp://example.com/sub\n", parsedNothing},
        {"white space only: content, but no node", 200, "  \r\n  ", parsedNothing},
        {"empty body", 200, "", empty},
        {"status 404", 404, utf8(threeLinks), QStringLiteral("! 订阅请求失败: HTTP 404")},
        {"status 500", 500, "", QStringLiteral("! 订阅请求失败: HTTP 500")},
        {"status 204", 204, "", QStringLiteral("! 订阅请求失败: HTTP 204")},
    };
    // The handler captures c by reference. That holds because each fetch is awaited to completion
    // within the same iteration, before c changes.
    for (const AnswerCase &c : cases) {
        server_.setHandler([&c](const HttpTestServer::Request &) {
            return HttpTestServer::Reply{c.status, {}, c.body, std::nullopt};
        });
        EXPECT_EQ(outcome(service_.fetch(server_.url(QStringLiteral("/sub")))), c.expected) << c.what;
    }
}

TEST_F(SubscriptionFetch, HtmlEscapedQueriesGiveThePlainParameters)
{
    server_.setHandler([](const HttpTestServer::Request &) {
        return HttpTestServer::Reply{
            200, {}, utf8(QStringLiteral("<html><pre>") + escapedAmpersands(vlessLink) + QStringLiteral("</pre></html>")),
            std::nullopt};
    });
    // The &amp; in the page must be decoded before link parsing; otherwise the query keys would
    // arrive as "amp;security" and similar, and these fields would be empty.
    const QList<ProxyNode> nodes = await(service_.fetch(server_.url()), 10s);
    ASSERT_EQ(nodes.size(), 1);
    const ProxyNode &node = nodes.first();
    EXPECT_EQ(node.network, QStringLiteral("ws"));
    EXPECT_EQ(node.security, QStringLiteral("tls"));
    EXPECT_EQ(node.path, QStringLiteral("/vl"));
    EXPECT_EQ(node.sni, QStringLiteral("vl.example.com"));
    // raw() holds the link's query parameters in their order, while the host, the user id and the
    // #name fragment stay out of it.
    EXPECT_EQ(node.raw(), Json::parse(R"({"type":"ws","security":"tls","path":"/vl","sni":"vl.example.com"})"));
    EXPECT_FALSE(node.isPremium);
    // The flags are expected to be false on the node the service returns.
    EXPECT_FALSE(node.isCustomSubscription) << "the caller marks the group";
}

TEST_F(SubscriptionFetch, SendsOneGetWithTheClientUserAgentAndFollowsRedirects)
{
    // The redirect's Location is relative, so the service must resolve it against the first URL.
    // The handler answers 302 only for the first target.
    server_.setHandler([](const HttpTestServer::Request &request) {
        if (request.target == "/old?t=1")
            return HttpTestServer::Reply{302, {{"Location", "/new?t=2"}}, {}, std::nullopt};
        return HttpTestServer::Reply{200, {}, utf8(threeLinks), std::nullopt};
    });
    EXPECT_EQ(outcome(service_.fetch(server_.url(QStringLiteral("/old?t=1")))), threeNames);

    // Exactly two requests: one redirect hop and the final GET, with no retry or extra request.
    ASSERT_EQ(server_.requests().size(), 2);
    for (const auto &request : server_.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "tarvo/0.1 (Qt)");
        EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_EQ(server_.requests()[1].target, "/new?t=2");
}

TEST_F(SubscriptionFetch, TheAnswersHeadersSayWhatIsUsedAndWhenItEnds)
{
    server_.setHandler([](const HttpTestServer::Request &request) {
        // There are three header sets: full ones, malformed ones, and none at all, because "/none"
        // matches neither branch.
        QList<QPair<QByteArray, QByteArray>> headers;
        if (request.target == "/with-usage")
            headers = {{"Subscription-Userinfo", "upload=1000; download=2000; total=10000; expire=1798675200"},
                       {"Profile-Title", "base64:5oiR55qE6K6i6ZiF"},
                       {"Profile-Update-Interval", "12"}};
        else if (request.target == "/malformed")
            headers = {{"Subscription-Userinfo", "upload=lots; total=-1"}, {"Profile-Update-Interval", "0"}};
        return HttpTestServer::Reply{200, headers, utf8(threeLinks), std::nullopt};
    });
    const SubscriptionService::Fetched fetched = await(service_.fetchWithUsage(server_.url(u"/with-usage"_qs)), 10s);
    EXPECT_EQ(fetched.nodes.size(), 3);
    // usedBytes() adds upload and download: 1000 + 2000 = 3000.
    EXPECT_EQ(fetched.usage.usedBytes(), 3000);
    EXPECT_EQ(fetched.usage.totalBytes, 10000);
    EXPECT_EQ(fetched.usage.expiresAt, 1798675200);
    // The "base64:" prefix marks an encoded title, which is expected to decode to the text shown
    // here.
    EXPECT_EQ(fetched.usage.title, u"我的订阅"_qs);
    EXPECT_EQ(fetched.usage.updateIntervalHours, 12);

    for (const char *path : {"/malformed", "/none"}) {
        const SubscriptionService::Fetched plain = await(service_.fetchWithUsage(server_.url(QString::fromLatin1(path))), 10s);
        // Headers that cannot be read leave usage equal to a default SubscriptionUsage, while node
        // parsing goes on unaffected.
        EXPECT_EQ(plain.nodes.size(), 3) << path << ": the nodes are read all the same";
        EXPECT_EQ(plain.usage, SubscriptionUsage{}) << path;
    }
}

TEST_F(SubscriptionFetch, GivesUpAtTheDeadlineWhenTheServerNeverFinishes)
{
    // The deadline is 300 ms. The loop runs twice: once the handler sends no reply at all
    // (nullopt), and once it returns a reply cut short (its last member set to 20). Both must end
    // with the same time-out message, so the deadline covers the body as well as waiting for the
    // headers.
    SubscriptionService shortDeadline(300ms);
    for (bool sendsPartOfTheBody : {false, true}) {
        server_.setHandler([sendsPartOfTheBody](const HttpTestServer::Request &) -> std::optional<HttpTestServer::Reply> {
            if (!sendsPartOfTheBody)
                return std::nullopt;
            return HttpTestServer::Reply{200, {}, utf8(threeLinks), 20};
        });
        // Bounded well above the deadline: reaching the bound fails the test.
        EXPECT_EQ(outcome(shortDeadline.fetch(server_.url())), QStringLiteral("platform: 请求超时（0.3 秒）"))
            << "partial body: " << sendsPartOfTheBody;
    }
}

// Seen: a server streaming without end at 200 MB/s ran the program out of
// memory in seconds. The body stops at 64 MiB, with a message saying so.
TEST_F(SubscriptionFetch, AnAnswerThatNeverEndsStopsAtSixtyFourMebibytes)
{
    // The 20-second deadline is far beyond what the stream needs to pass 64 MiB, so the size
    // limit, not the time, must end the fetch.
    EndlessHttpServer endless(EndlessHttpServer::Framing::chunked);
    SubscriptionService service(20s);
    EXPECT_EQ(outcome(service.fetch(endless.url())),
              QStringLiteral("platform: 服务器的应答超过 64 MiB 的上限，已停止接收"));
    // 64 << 20 is 67,108,864 bytes and 80 << 20 is 83,886,080, which leaves a 16 MiB margin for
    // data already in flight in socket buffers.
    EXPECT_LT(endless.bytesSent(), qint64(80) << 20) << "no more is read than the limit and the socket's buffers";
    EXPECT_GE(endless.bytesSent(), qint64(64) << 20) << "a long list below the limit would still be read";
}

TEST_F(SubscriptionFetch, RefusesAddressesThatAreNotHttpOrHttpsAndReportsTransportErrors)
{
    // The local file, the data: URL, the ftp address, the address without a scheme and the empty
    // text are all refused before any connection, with one and the same message.
    for (const char *url : {"file:///etc/passwd", "data:text/plain;base64,dm1lc3M6Ly8=", "ftp://127.0.0.1/sub", "127.0.0.1/sub", ""}) {
        EXPECT_EQ(outcome(service_.fetch(QString::fromLatin1(url))),
                  QStringLiteral("platform: 不支持的地址: 只能访问 http 或 https 地址"))
            << url;
    }
    QString refused;
    {
        HttpTestServer gone;
        refused = gone.url(QStringLiteral("/sub"));
    }
    EXPECT_TRUE(outcome(service_.fetch(refused)).startsWith(QStringLiteral("platform: "))) << "connection refused";
    // None of the refused or failed addresses reach server_.
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(SubscriptionFetch, LogsEveryStepOfAnEnvelopeWithCredentialsMasked)
{
    const QString content = base64(threeLinks);
    // The envelope has extra keys, and the log is expected to list keys in the order the document
    // gives them.
    const QByteArray body = utf8(QStringLiteral(R"({"success":true,"data":{"content":"%1","updated":"2024-05-01"},"message":"ok"})")
                                     .arg(content));
    server_.setHandler([&](const HttpTestServer::Request &) { return HttpTestServer::Reply{200, {}, body, std::nullopt}; });
    ASSERT_EQ(outcome(service_.fetch(server_.url(QStringLiteral("/wp-json/sub?token=abc")))), threeNames);

    const QString n = QStringLiteral("null");
    // The URL path and query become ***, and every 200-character preview is masked, while lengths
    // are logged in full. The HTML-decode step runs even on plain Base64 and leaves the length
    // unchanged. The node dump masks userId and the id and password inside raw, and prints null
    // for absent fields.
    const QStringList expected = {
        QStringLiteral("[订阅] 请求URL: http://127.0.0.1:%1/***").arg(server_.port()),
        QStringLiteral("[订阅] 原始响应长度: %1").arg(body.size()),
        QStringLiteral("[订阅] 原始响应前200字符: ***"),
        QStringLiteral("[订阅] JSON解析成功, keys: [success, data, message]"),
        QStringLiteral("[订阅] data keys: [content, updated]"),
        QStringLiteral("[订阅] content 长度: %1").arg(content.size()),
        QStringLiteral("[订阅] content 前200字符: ***"),
        QStringLiteral("[订阅] HTML解码后长度: %1").arg(content.size()),
        QStringLiteral("[订阅] HTML解码后前200字符: ***"),
        QStringLiteral("[订阅] Base64解码后长度: %1").arg(threeLinks.size()),
        QStringLiteral("[订阅] Base64解码后前200字符: ***"),
        QStringLiteral("[订阅] 解析节点数: 3"),
        QStringLiteral("========== 免费/订阅节点 解析结果: 3 个 =========="),
        QStringLiteral("[免费/订阅节点][0] name=vm-node, protocol=vmess, address=vm.example.com, port=443, userId=***, "
                       "network=ws, security=tls, sni=null, path=/ws, host=cdn.example.com, flow=null, cipher=auto, "
                       "alterId=0, raw={\"v\":\"2\",\"ps\":\"vm-node\",\"add\":\"vm.example.com\",\"port\":\"443\","
                       "\"id\":\"***\",\"aid\":\"0\",\"net\":\"ws\",\"type\":\"none\",\"host\":\"cdn.example.com\","
                       "\"path\":\"/ws\",\"tls\":\"tls\"}"),
        QStringLiteral("[免费/订阅节点][1] name=vl-node, protocol=vless, address=vl.example.com, port=443, userId=***, "
                       "network=ws, security=tls, sni=vl.example.com, path=/vl, host=null, flow=null, cipher=null, "
                       "alterId=null, raw={\"type\":\"ws\",\"security\":\"tls\",\"path\":\"/vl\",\"sni\":\"vl.example.com\"}"),
        QStringLiteral("[免费/订阅节点][2] name=tr-node, protocol=trojan, address=tr.example.com, port=443, userId=***, "
                       "network=tcp, security=tls, sni=tr.example.com, path=null, host=null, flow=null, cipher=null, "
                       "alterId=null, raw={\"sni\":\"tr.example.com\",\"password\":\"***\"}"),
        QStringLiteral("========== 免费/订阅节点 解析结果结束 =========="),
    };
    EXPECT_EQ(logMessages(), expected);
}

TEST_F(SubscriptionFetch, TheLogNeverShowsCredentialsLinksBodiesOrTheUrlPath)
{
    const QString secretPath = QStringLiteral("/api/v1/client/subscribe/SECRETPATH42?token=SECRETQUERY42");
    const QString htmlLinks = escapedAmpersands(vlessLink) + u'\n' + escapedAmpersands(trojanLink) + u'\n' + ssLink;
    // nlohmann's message for this quotes the unterminated string.
    const QString unparsable = QStringLiteral(R"({"nodes":[],"token":"SECRETBODY42)");
    // Seven bodies reach the parser by different routes: an envelope, data as text, HTML, wrapped
    // Base64, truncated JSON, an out-of-range number and plain links. A 404 whose body holds a
    // marker follows them.
    const QList<QByteArray> bodies = {
        envelope("true", QStringLiteral(R"({"content":%1})").arg(jsonString(base64(threeLinks + u'\n' + ssLink)))),
        envelope("true", jsonString(threeLinks)), // data is a text
        utf8(QStringLiteral("<!DOCTYPE html><html><body><pre>") + htmlLinks + QStringLiteral("</pre></body></html>")),
        utf8(withCrlfEvery76(base64(threeLinks))),
        utf8(unparsable),
        R"({"nodes":[4242424242e4242]})", // the parser would quote the number
        utf8(threeLinks),
    };
    for (const QByteArray &body : bodies) {
        server_.setHandler([&](const HttpTestServer::Request &) { return HttpTestServer::Reply{200, {}, body, std::nullopt}; });
        outcome(service_.fetch(server_.url(secretPath)));
    }
    server_.setHandler([](const HttpTestServer::Request &) { return HttpTestServer::Reply{404, {}, "SECRETBODY42", std::nullopt}; });
    outcome(service_.fetch(server_.url(secretPath)));

    const QStringList messages = logMessages();
    // More than 40 messages prove that logging actually happened, so the absence checks below are
    // not passing on an empty log.
    ASSERT_GT(messages.size(), 40);
    // The 24-character prefix of the Base64 content catches a partial preview. "subscribe" comes
    // from the URL path, and the number from the body the parser would quote.
    const QStringList secrets = {vmessUserId,   vlessUserId,   trojanPassword,        trojanQueryPassword,
                                 ssPassword,    ssUserInfo,    base64(vmessJson),     vmessLink,
                                 vlessLink,     trojanLink,    ssLink,                base64(threeLinks).left(24),
                                 QStringLiteral("SECRETPATH42"), QStringLiteral("SECRETQUERY42"), QStringLiteral("SECRETBODY42"),
                                 QStringLiteral("subscribe"), QStringLiteral("4242424242")};
    const QString urlLine = QStringLiteral("[订阅] 请求URL: http://127.0.0.1:%1/***").arg(server_.port());
    int urlLines = 0;
    for (const QString &message : messages) {
        for (const QString &secret : secrets)
            EXPECT_FALSE(message.contains(secret)) << message.toStdString() << " shows " << secret.toStdString();
        if (message.startsWith(QStringLiteral("[订阅] 请求URL: "))) {
            EXPECT_EQ(message, urlLine);
            ++urlLines;
        } else {
            // Only the URL line may contain "://"; any other message holding it would expose a
            // link or an address.
            EXPECT_FALSE(message.contains(QStringLiteral("://"))) << message.toStdString() << " shows a link";
        }
        if (message.contains(QStringLiteral("前200字符: "))) {
            EXPECT_TRUE(message.endsWith(QStringLiteral("前200字符: ***"))) << message.toStdString();
        }
    }
    // One URL line per fetch: seven bodies plus the 404, eight in all.
    EXPECT_EQ(urlLines, bodies.size() + 1);

    // The parser's own messages would quote the body; ours name a position or a kind.
    static const QRegularExpression syntaxError(QStringLiteral(R"(^\[订阅\] JSON解析失败: syntax error at byte \d+$)"));
    // Syntax errors are logged with a byte position only, never with the text the parser saw.
    EXPECT_EQ(messages.filter(syntaxError).size(), 4) << "HTML, Base64, the unparsable JSON and the plain links";
    EXPECT_TRUE(messages.contains(QStringLiteral("[订阅] JSON解析失败: type error: \"data\" is string, not object")));
    EXPECT_TRUE(messages.contains(QStringLiteral("[订阅] JSON解析失败: number out of range")));
    EXPECT_TRUE(messages.contains(QStringLiteral("[订阅] 检测到 HTML 响应，尝试提取内容")));
    // Five fetches fall back to using the raw body after their JSON parse fails.
    EXPECT_EQ(messages.count(QStringLiteral("[订阅] 使用原始body")), 5);
}

TEST_F(SubscriptionFetch, TheNodeDumpMasksEveryIdAndPasswordWhateverShapeTheParametersHave)
{
    // Only keys named exactly "id" or "password" are masked, at any depth; "ids", a value "id" and
    // the text "id:password" stay. A number under such a key becomes the string "***", and escapes
    // elsewhere in a value survive.
    const struct {
        QString link;
        QString raw;
    } cases[] = {
        // kept as text, with escapes around the masked value
        {QStringLiteral("trojan://pw@h:1?sni=a%22b&password=p%5Cw%22&q=%5C%22#t"),
         QStringLiteral(R"({"sni":"a\"b","password":"***","q":"\\\""})")},
        {QStringLiteral("vless://u@h:1?id=secret&ids=keep&x=id#v"), QStringLiteral(R"({"id":"***","ids":"keep","x":"id"})")},
        {QStringLiteral("vmess://") + base64(QStringLiteral(R"({"add":"a","port":1,"ps":"id:password","password":7})")),
         QStringLiteral(R"({"add":"a","port":1,"ps":"id:password","password":"***"})")},
        // nested: masked at every depth
        {QStringLiteral("vmess://")
             + base64(QStringLiteral(R"({"add":"a","port":1,"id":"s","extra":{"password":"x","list":[{"id":1}]}})")),
         QStringLiteral(R"({"add":"a","port":1,"id":"***","extra":{"password":"***","list":[{"id":"***"}]}})")},
        {QStringLiteral("vless://u@h:1#none"), QStringLiteral("{}")},
    };
    QList<ProxyNode> nodes;
    for (const auto &c : cases)
        nodes.append(LinkParser::parseAll(c.link));
    // Each link must give exactly one node, so cases[i] lines up with nodes[i].
    ASSERT_EQ(nodes.size(), std::size(cases));

    // The dump writes a header line, one line per node and a footer line, which is why the count
    // is nodes plus 2 and node i sits at message i + 1.
    SubscriptionService::_debugPrintNodes(nodes);
    const QStringList messages = logMessages();
    ASSERT_EQ(messages.size(), nodes.size() + 2);
    for (qsizetype i = 0; i < nodes.size(); ++i)
        EXPECT_TRUE(messages[i + 1].endsWith(QStringLiteral(", raw=") + cases[i].raw)) << messages[i + 1].toStdString();
}

TEST_F(SubscriptionFetch, APayloadNestedBeyondReasonIsSkippedAndTheOtherNodesAreKept)
{
    // Deep enough to overflow the stack of anything that walks the nesting.
    const int deep = 100'000;
    // The outer object, 62 arrays and the inner object make 1 + 62 + 1 = 64 levels, exactly the
    // limit. tooDeep goes far beyond it, with 100,000 levels.
    const QString tooDeep = QStringLiteral("vmess://")
        + base64(QStringLiteral(R"({"ps":"too-deep","add":"a","port":1,"v":)") + QString(deep, u'[') + QString(deep, u']')
                 + u'}');
    // 64 levels, the most a payload may have, with credentials at the bottom.
    const QString atLimit = QStringLiteral("vmess://")
        + base64(QStringLiteral(R"({"ps":"deep-node","add":"a","port":1,"id":"%1","v":)").arg(vmessUserId)
                 + QString(62, u'[') + QStringLiteral(R"({"password":"%1"})").arg(ssPassword) + QString(62, u']')
                 + u'}');
    const QString links = vmessLink + u'\n' + tooDeep + u'\n' + atLimit + u'\n' + vlessLink + u'\n' + trojanLink;

    QStringList names;
    // The whole list is Base64 of links joined by newlines. The node that is too deep is skipped
    // while the others keep their order.
    for (const ProxyNode &node : SubscriptionService::nodesFromBody(utf8(base64(links))))
        names.append(node.name);
    EXPECT_EQ(names.join(u','), QStringLiteral("vm-node,deep-node,vl-node,tr-node"));

    // deep-node must be masked both at the top level and at the bottom of its 64 levels.
    const QStringList dump = logMessages().filter(QStringLiteral("name=deep-node"));
    ASSERT_EQ(dump.size(), 1);
    EXPECT_TRUE(dump[0].contains(QStringLiteral(R"("id":"***")"))) << dump[0].toStdString();
    EXPECT_TRUE(dump[0].contains(QString(62, u'[') + QStringLiteral(R"({"password":"***"})")))
        << dump[0].toStdString();
    EXPECT_FALSE(dump[0].contains(vmessUserId) || dump[0].contains(ssPassword));

    // A body that is such a document itself is no envelope and no link.
    const QByteArray nestedBody = QByteArray(deep, '[') + QByteArray(deep, ']');
    // A body nested this deeply is neither an envelope nor a list of links, so the call throws
    // instead of returning an empty list.
    EXPECT_THROW(SubscriptionService::nodesFromBody(nestedBody), AppException);
}

TEST(SubscriptionHtml, DecodesEachEscapeOnceInAFixedOrder)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a=1&amp;b=2&amp;c=3", "a=1&b=2&c=3"},
        {"&lt;b&gt; &quot;x&quot; &#039;y&#039;", "<b> \"x\" 'y'"},
        {"&amp;lt;", "&lt;"},          // the & freed by &amp; is not read again
        {"&amp;amp;", "&amp;"},
        {"&lt;br&gt;", "\n"},          // "<br>" appears before the <br> pass
        {"<p>one</p><p>two</p>", "one\ntwo\n"},
        {"a<br>b<br/>c<br />d<BR>e", "a\nb\nc\nd<BR>e"},
        {"&#39; &nbsp; &apos;", "&#39; &nbsp; &apos;"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SubscriptionService::_decodeHtmlEntities(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SubscriptionHtml, ExtractsPreThenCodeThenBodyTextElseKeepsTheWhole)
{
    const struct {
        const char *html;
        const char *extracted;
    } cases[] = {
        {"<html><pre class=\"links\">\na\nb\n</pre></html>", "\na\nb\n"},
        {"<pre>first</pre><pre>second</pre>", "first"},
        {"<code>in code</code><pre>in pre</pre>", "in pre"},
        {"<pre><b>kept</b><br></pre>", "<b>kept</b><br>"},
        {"<code data-x=1>c</code>", "c"},
        {"<body class=\"x\"><div>one</div><br>two<span>three</span></body>", "onetwothree"},
        {"<pre>never closed <body><i>b</i></body>", "b"},
        {"<PRE>upper case</PRE>", "<PRE>upper case</PRE>"},
        {"no tags at all", "no tags at all"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SubscriptionService::_extractTextFromHtml(QString::fromUtf8(c.html)), QString::fromUtf8(c.extracted))
            << c.html;
}
