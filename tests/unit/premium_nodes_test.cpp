#include "services/account_service.h"

#include "common/json.h"
#include "unit/account_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using account_test::DebugLogCapture;
using account_test::ownHeaderLines;
using account_test::reply;
using testing_support::await;

namespace {

const QString token = u"premium-token-XYZ"_s;
const QString trojanPassword = u"trojan-Secret-pw"_s;
const QString vlessUser = u"0b7c3c9e-1111-4222-8333-444455556666"_s;
const QString trojanLink = u"trojan://"_s + trojanPassword + u"@t1.example.com:443?sni=t1.example.com#T1"_s;
const QString vlessLink = u"vless://"_s + vlessUser
    + u"@v1.example.com:8443?encryption=none&security=tls&type=ws&path=%2Fws&host=cdn.example.com#V1"_s;
const QString links = trojanLink + u"\n"_s + vlessLink;

QByteArray jsonText(const QString &text)
{
    return QByteArray::fromStdString(Json(toJsonString(text)).dump());
}

QByteArray nodeObject(const char *id, const char *name, bool withPort = true)
{
    Json node = Json::parse(R"({"protocol":"vless","address":"p.example.com","userId":"node-user-SECRET"})");
    node["id"] = id;
    node["name"] = name;
    if (withPort)
        node["port"] = 443;
    return QByteArray::fromStdString(node.dump());
}

QStringList names(const QList<ProxyNode> &nodes)
{
    QStringList out;
    for (const ProxyNode &node : nodes)
        out.append(node.name);
    return out;
}

// The backend's premium answer; "LINK" in it is replaced by the address of a
// second server that serves a subscription body.
struct PremiumBackend {
    HttpTestServer links;
    HttpTestServer backend;
    AccountService account;

    PremiumBackend(QByteArray premiumBody, HttpTestServer::Reply linkReply, std::chrono::milliseconds deadline = 5s)
        : links([linkReply](const HttpTestServer::Request &) { return linkReply; }),
          backend([this, premiumBody](const HttpTestServer::Request &) {
              QByteArray body = premiumBody;
              body.replace("LINK", links.url(u"/sub/abc?token=sub-token-SECRET"_s).toUtf8());
              return reply(200, body);
          }),
          account(deadline, backend.url(QString()))
    {
    }
};

} // namespace

TEST(PremiumNodes, EveryShapeOfTheAnswerGivesItsNodesUnderItsLabel)
{
    const QString html = u"<p>"_s + trojanLink + u"</p>\r\n<p>"_s + QString(vlessLink).replace(u"&"_s, u"&amp;"_s)
        + u"</p>"_s;
    const QByteArray base64 = links.toUtf8().toBase64();
    const HttpTestServer::Reply linkBody = reply(200, links.toUtf8(), "text/plain");
    const HttpTestServer::Reply linkMissing = reply(404, "gone", "text/plain");
    const QByteArray content = R"("content":)" + jsonText(links);

    const struct {
        const char *name;
        QByteArray premium;
        HttpTestServer::Reply link;
        QStringList nodes;
        QString label;
        bool linkFetched;
    } cases[] = {
        {"links", R"({"data":)" + jsonText(links) + "}", linkMissing, {u"T1"_s, u"V1"_s}, u"付费节点(data string)"_s, false},
        {"html", R"({"data":)" + jsonText(html) + "}", linkMissing, {u"T1"_s, u"V1"_s}, u"付费节点(data string)"_s, false},
        {"base64", R"({"data":")" + base64 + R"("})", linkMissing, {u"T1"_s, u"V1"_s}, u"付费节点(data string)"_s, false},
        {"no link in the text", R"({"data":"hello\nworld"})", linkMissing, {}, u"付费节点(data string)"_s, false},
        {"subscribe_url", R"({"data":{"subscribe_url":"LINK","content":"ignored"}})", linkBody, {u"T1"_s, u"V1"_s},
         u"付费节点(subscribe_url)"_s, true},
        {"url only", R"({"data":{"url":"LINK"}})", linkBody, {u"T1"_s, u"V1"_s}, u"付费节点(subscribe_url)"_s, true},
        {"null subscribe_url falls back to url", R"({"data":{"subscribe_url":null,"url":"LINK"}})", linkBody,
         {u"T1"_s, u"V1"_s}, u"付费节点(subscribe_url)"_s, true},
        {"blank subscribe_url: content, not url", R"({"data":{"subscribe_url":" ","url":"LINK",)" + content + "}}",
         linkBody, {u"T1"_s, u"V1"_s}, u"付费节点(data.content)"_s, false},
        {"nodes", R"({"data":{"content":"  ","nodes":[)" + nodeObject("a", "P1") + R"(,7,)" + nodeObject("b", "P2")
             + "]}}",
         linkMissing, {u"P1"_s, u"P2"_s}, u"付费节点(data.nodes)"_s, false},
        {"empty nodes", R"({"data":{"nodes":[]}})", linkMissing, {}, u"付费节点(data.nodes)"_s, false},
        {"list", R"({"data":[)" + nodeObject("a", "L1") + R"(,"x",)" + nodeObject("b", "L2") + "]}", linkMissing,
         {u"L1"_s, u"L2"_s}, u"付费节点(data list)"_s, false},
        {"bare array", "[" + nodeObject("a", "L1") + "]", linkMissing, {u"L1"_s}, u"付费节点(data list)"_s, false},
    };
    for (const auto &c : cases) {
        DebugLogCapture log;
        PremiumBackend premium(c.premium, c.link);
        const QList<ProxyNode> nodes = await(premium.account.getPremiumNodes(token));
        EXPECT_EQ(names(nodes), c.nodes) << c.name;
        for (const ProxyNode &node : nodes)
            EXPECT_FALSE(node.isPremium) << "marked by the callers, not here";
        EXPECT_EQ(premium.links.requests().size(), c.linkFetched ? 1 : 0) << c.name;
        EXPECT_TRUE(log.messages().contains(u"========== "_s + c.label + u" 解析结果: "_s
                                            + QString::number(c.nodes.size()) + u" 个 ==========\n"_s))
            << c.name << "\n"
            << log.messages().toStdString();
    }
}

TEST(PremiumNodes, EscapedHtmlGivesTheSameNodesAsThePlainLinks)
{
    const QString html = u"<p>"_s + QString(vlessLink).replace(u"&"_s, u"&amp;"_s) + u"</p><br />"_s;
    PremiumBackend plain(R"({"data":)" + jsonText(vlessLink) + "}", reply(404, ""));
    PremiumBackend escaped(R"({"data":)" + jsonText(html) + "}", reply(404, ""));
    const QList<ProxyNode> expected = await(plain.account.getPremiumNodes(token));
    const QList<ProxyNode> actual = await(escaped.account.getPremiumNodes(token));
    ASSERT_EQ(expected.size(), 1);
    ASSERT_EQ(actual.size(), 1);
    Json a = actual[0].toJson();
    Json b = expected[0].toJson();
    a.erase("id");
    b.erase("id");
    EXPECT_EQ(a, b);
    EXPECT_EQ(actual[0].path, u"/ws"_s);
    EXPECT_EQ(actual[0].host, u"cdn.example.com"_s);
}

TEST(PremiumNodes, TheLinkIsFetchedWithTheUserAgentAloneAndItsBodyReadAsLenientUtf8)
{
    const QByteArray body = trojanLink.toUtf8() + "\n\xFF\xFE broken line\n" + vlessLink.toUtf8();
    PremiumBackend premium(R"({"data":{"subscribe_url":"LINK"}})", reply(200, body, "text/plain; charset=iso-8859-1"));
    EXPECT_EQ(names(await(premium.account.getPremiumNodes(token))), (QStringList{u"T1"_s, u"V1"_s}));
    ASSERT_EQ(premium.links.requests().size(), 1);
    const auto &request = premium.links.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/sub/abc?token=sub-token-SECRET") << "fetched as received";
    EXPECT_EQ(ownHeaderLines(request), QList<QByteArray>{"User-Agent: tarvo/0.1 (Qt)"}) << "never the token";
}

TEST(PremiumNodes, TheLinkFollowsHttpRedirectsButNeverOneToAFile)
{
    PremiumBackend premium(R"({"data":{"url":"LINK"}})", reply(200, ""));
    premium.links.setHandler([](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
        if (request.target.startsWith("/sub/"))
            return HttpTestServer::Reply{302, {{"Location", "/moved"}}, "", std::nullopt};
        if (request.target == "/moved")
            return reply(200, links.toUtf8(), "text/plain");
        return HttpTestServer::Reply{302, {{"Location", "file:///etc/passwd"}}, "", std::nullopt};
    });
    EXPECT_EQ(names(await(premium.account.getPremiumNodes(token))), (QStringList{u"T1"_s, u"V1"_s}));
    EXPECT_EQ(premium.links.requests().last().header("Authorization"), QByteArray());

    PremiumBackend toFile(R"({"data":{"url":"LINK"}})", HttpTestServer::Reply{
        302, {{"Location", "file:///etc/passwd"}}, "", std::nullopt});
    try {
        await(toFile.account.getPremiumNodes(token));
        ADD_FAILURE() << "a redirect to a file was followed";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.message(), u"拉取付费订阅失败: HTTP 302"_s);
    } catch (const PlatformError &) {
        // refused by the transport: equally fine, nothing was read
    }
}

TEST(PremiumNodes, AnswersThatCannotGiveNodesFailWithTheirOwnError)
{
    enum Kind { api, format, platform };
    const struct {
        const char *name;
        QByteArray premium;
        HttpTestServer::Reply link;
        Kind kind;
        int status;
        QString message; // ApiException's, or a part of a PlatformError's
    } cases[] = {
        {"link answers 404", R"({"data":{"subscribe_url":"LINK","content":)" + jsonText(links) + "}}", reply(404, "gone"),
         api, 404, u"拉取付费订阅失败: HTTP 404"_s},
        {"link answers 204", R"({"data":{"url":"LINK"}})", reply(204, ""), api, 204, u"拉取付费订阅失败: HTTP 204"_s},
        {"empty object", R"({"data":{}})", reply(200, ""), api, 500, u"付费节点响应格式无法识别"_s},
        {"no data", R"({"message":"ok"})", reply(200, ""), api, 500, u"付费节点响应格式无法识别"_s},
        {"null data", R"({"data":null})", reply(200, ""), api, 500, u"付费节点响应格式无法识别"_s},
        {"blank text", R"({"data":" \n\t"})", reply(200, ""), api, 500, u"付费节点响应格式无法识别"_s},
        {"number", R"({"data":42})", reply(200, ""), api, 500, u"付费节点响应格式无法识别"_s},
        {"boolean", R"({"data":true})", reply(200, ""), api, 500, u"付费节点响应格式无法识别"_s},
        {"nodes not an array", R"({"data":{"nodes":{"a":1}}})", reply(200, ""), api, 500,
         u"付费节点响应格式无法识别"_s},
        {"subscribe_url a number", R"({"data":{"subscribe_url":5,"url":"LINK"}})", reply(200, ""), format, 0, {}},
        {"url an object", R"({"data":{"url":{}}})", reply(200, ""), format, 0, {}},
        {"content a list", R"({"data":{"content":["x"]}})", reply(200, ""), format, 0, {}},
        {"a node without port", R"({"data":[)" + nodeObject("a", "L1") + "," + nodeObject("b", "L2", false) + "]}",
         reply(200, ""), format, 0, {}},
        {"a file: link", R"({"data":{"subscribe_url":"file:///etc/passwd","content":)" + jsonText(links) + "}}",
         reply(200, ""), platform, 0, u"http"_s},
        {"a data: link", R"({"data":{"url":"data:text/plain,trojan://x@h:1"}})", reply(200, ""), platform, 0,
         u"http"_s},
    };
    for (const auto &c : cases) {
        DebugLogCapture log;
        PremiumBackend premium(c.premium, c.link);
        try {
            await(premium.account.getPremiumNodes(token));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ApiException &error) {
            EXPECT_EQ(c.kind, api) << c.name;
            EXPECT_EQ(error.statusCode(), c.status) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
        } catch (const FormatError &) {
            EXPECT_EQ(c.kind, format) << c.name;
        } catch (const PlatformError &error) {
            EXPECT_EQ(c.kind, platform) << c.name;
            EXPECT_TRUE(error.message().contains(c.message)) << c.name << ": " << error.message().toStdString();
        }
        EXPECT_FALSE(log.messages().contains(u"付费节点(data.content)"_s)) << c.name << ": content is not tried";
    }
}

TEST(PremiumNodes, ARejectedTokenFailsBeforeAnythingIsLogged)
{
    DebugLogCapture log;
    HttpTestServer backend([](const HttpTestServer::Request &) { return reply(401, R"({"message":"kicked"})"); });
    AccountService account(5s, backend.url(QString()));
    const auto run = [&] { await(account.getPremiumNodes(token)); };
    EXPECT_THROW(run(), ApiException);
    EXPECT_EQ(log.text(), QString());
}

TEST(PremiumNodes, ASilentLinkFailsAtTheDeadline)
{
    PremiumBackend premium(R"({"data":{"subscribe_url":"LINK"}})", reply(200, ""), 300ms);
    premium.links.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    try {
        await(premium.account.getPremiumNodes(token), 10s);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError &error) {
        EXPECT_TRUE(error.message().contains(u"超时"_s)) << error.message().toStdString();
    }
}

TEST(PremiumNodes, TheBodyParseLogsLengthsAndMasksEveryBody)
{
    DebugLogCapture log;
    const QString body = u"<p>"_s + trojanLink + u"</p>\r\n"_s;
    const QList<ProxyNode> nodes = AccountService::_parseSubscriptionBody(body);
    EXPECT_EQ(names(nodes), QStringList{u"T1"_s});
    const QString afterHtml = QString::number(trojanLink.size());
    EXPECT_EQ(log.messages(), u"[付费解析] 订阅体长度: "_s + QString::number(body.size()) + u"\n"_s
                                  u"[付费解析] 订阅体原文:\n***\n"_s
                                  u"[付费解析] HTML实体解码后长度: "_s + afterHtml + u"\n"_s
                                  u"[付费解析] HTML实体解码后原文:\n***\n"_s
                                  u"[付费解析] decodeSubscriptionBody 后长度: "_s + afterHtml + u"\n"_s
                                  u"[付费解析] decodeSubscriptionBody 后原文:\n***\n"_s);
}

TEST(PremiumNodes, ContentIsLoggedByLengthOnly)
{
    DebugLogCapture log;
    const QString content = u" "_s + links + u"\n"_s;
    PremiumBackend premium(R"({"data":{"content":)" + jsonText(content) + "}}", reply(404, ""));
    EXPECT_EQ(names(await(premium.account.getPremiumNodes(token))), (QStringList{u"T1"_s, u"V1"_s}));
    EXPECT_TRUE(log.messages().startsWith(u"[付费接口] content 原始长度: "_s + QString::number(content.size())
                                          + u"\n[付费接口] content 原文:\n***\n[付费解析] 订阅体长度: "_s
                                          + QString::number(content.size()) + u"\n"_s))
        << log.messages().toStdString();
}

TEST(PremiumNodes, TheNodeReportShowsTheFieldsButNeverCredentials)
{
    DebugLogCapture log;
    ProxyNode full;
    full.id = u"id-1"_s;
    full.name = u"香港 %1 01"_s;
    full.protocol = u"vmess"_s;
    full.address = u"hk.example.com"_s;
    full.port = 443;
    full.userId = u"user-SECRET"_s;
    full.cipher = u"auto"_s;
    full.alterId = 0;
    full.network = u"ws"_s;
    full.security = u"tls"_s;
    full.sni = u"sni.example.com"_s;
    full.path = u"/ray"_s;
    full.host = u"cdn.example.com"_s;
    full.flow = u"xtls-rprx-vision"_s;
    full.setRaw(Json::parse(R"({"pbk":"raw-SECRET"})"));
    ProxyNode bare;
    bare.name = u"bare"_s;
    bare.protocol = u"trojan"_s;
    bare.address = u"1.2.3.4"_s;
    bare.port = 8443;
    bare.userId = u"pw-SECRET"_s;

    AccountService::_logNodes(u"付费节点(data.nodes)"_s, {full, bare});
    AccountService::_logNodes(u"付费节点(data list)"_s, {});
    EXPECT_EQ(log.messages(),
              u"========== 付费节点(data.nodes) 解析结果: 2 个 ==========\n"
              "[付费节点(data.nodes)][0] name=香港 %1 01, protocol=vmess, address=hk.example.com, port=443, "
              "userId=***, network=ws, security=tls, sni=sni.example.com, path=/ray, host=cdn.example.com, "
              "flow=xtls-rprx-vision, cipher=auto, alterId=0, raw=***\n"
              "[付费节点(data.nodes)][1] name=bare, protocol=trojan, address=1.2.3.4, port=8443, userId=***, "
              "network=null, security=null, sni=null, path=null, host=null, flow=null, cipher=null, alterId=null, "
              "raw=***\n"
              "========== 付费节点(data.nodes) 解析结果结束 ==========\n"
              "========== 付费节点(data list) 解析结果: 0 个 ==========\n"
              "========== 付费节点(data list) 解析结果结束 ==========\n"_s);
}
