// A node parsed from a share link, started through the real core (Debian's
// v2ray behind the rig's shim) against real servers, carries a fetch through
// both local inbounds; stopping it frees the ports.
#include "rig/rig.h"
#include "rig/rig_suite.h"

#include "models/node.h"
#include "services/link_parser.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/temp_env.h"
#include "support/wait.h"

#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using testing_support::await;
using testing_support::waitUntil;

namespace {

struct Fetch {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

QCoro::Task<Fetch> fetchThrough(QNetworkProxy proxy, QString url)
{
    QNetworkAccessManager network;
    network.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network.get(request);
    co_await qCoro(reply).waitForFinished(std::chrono::seconds(15));
    Fetch result{reply->error(), reply->readAll()};
    reply->deleteLater();
    co_return result;
}

QString base64(const QByteArray &bytes, bool urlSafe = false)
{
    return QString::fromLatin1(
        bytes.toBase64(urlSafe ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                               : QByteArray::Base64Encoding));
}

class ProxyRoadTest : public RigSuite<ProxyRoadTest> {
public:
    static void startServers(ProxyRig &rig)
    {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        v2ray = rig.startV2rayServer(uuid, QStringLiteral("v2ray-trojan-pw"));
        trojanPort = rig.startTrojanServer(QStringLiteral("trojan-pw"));
        ssAesPort = rig.startShadowsocksServer(QStringLiteral("aes-256-gcm"), QStringLiteral("ss-aes-pw"));
        ssChachaPort = rig.startShadowsocksServer(QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("ss-cc-pw"));
    }

protected:
    void SetUp() override
    {
        RigSuite::SetUp();
        if (HasFatalFailure())
            return;
        appData.emplace("APPDATA", support.path().toUtf8());
    }

    // Parses `link`, runs the core for it, fetches the token through both
    // inbounds, stops the core and checks that nothing is left.
    void expectRoadWorks(const QString &link)
    {
        const std::optional<ProxyNode> node = LinkParser::parseLink(link);
        ASSERT_TRUE(node.has_value()) << link.toStdString();

        XrayService xray(rig->appFolder(), support.path());
        testing::internal::CaptureStdout();
        await(xray.start(*node));
        const qint64 pid = xray.processId();
        QElapsedTimer clock;
        clock.start();
        const bool up = ProxyRig::waitForListener(XrayService::socksInboundPort, 10000)
            && ProxyRig::waitForListener(XrayService::httpInboundPort, 10000);
        const qint64 readyAfter = clock.elapsed();

        const Fetch viaSocks = up ? await(fetchThrough(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"),
                                                                     XrayService::socksInboundPort),
                                                       rig->webUrl()))
                                  : Fetch{};
        const Fetch viaHttp = up ? await(fetchThrough(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                                    XrayService::httpInboundPort),
                                                      rig->webUrl()))
                                 : Fetch{};
        await(xray.stop(), std::chrono::seconds(10));
        const std::string log = testing::internal::GetCapturedStdout();

        ASSERT_TRUE(up) << "the core's inbounds never opened\n" << log;
        std::printf("[rig] %s: inbounds accepting %lld ms after start\n", node->protocol.toUtf8().constData(),
                    static_cast<long long>(readyAfter));
        const std::string servers = (rig->serverLog(QStringLiteral("v2ray")) + rig->serverLog(QStringLiteral("trojan"))
                                     + rig->serverLog(QStringLiteral("ss-server"))).toStdString();
        EXPECT_EQ(viaSocks.error, QNetworkReply::NoError) << log << servers;
        EXPECT_EQ(viaSocks.body, rig->token()) << "through socks5h://127.0.0.1:20808";
        EXPECT_EQ(viaHttp.error, QNetworkReply::NoError) << log;
        EXPECT_EQ(viaHttp.body, rig->token()) << "through http://127.0.0.1:20809";

        EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, std::chrono::seconds(5)))
            << "no core process is left";
        EXPECT_TRUE(waitUntil([] {
            return !ProxyRig::isListening(XrayService::socksInboundPort)
                && !ProxyRig::isListening(XrayService::httpInboundPort);
        }, std::chrono::seconds(5))) << "the inbound ports are free again";
    }

    QTemporaryDir support;
    std::optional<ScopedEnv> appData;

    static inline QString uuid;
    static inline ProxyRig::V2rayPorts v2ray;
    static inline quint16 trojanPort = 0;
    static inline quint16 ssAesPort = 0;
    static inline quint16 ssChachaPort = 0;
};

} // namespace

TEST_F(ProxyRoadTest, TheTokenCannotBeFetchedDirectly)
{
    const Fetch direct = await(fetchThrough(QNetworkProxy(QNetworkProxy::NoProxy), rig->webUrl()));
    EXPECT_NE(direct.error, QNetworkReply::NoError) << "only the proxy servers can resolve the web host";
}

TEST_F(ProxyRoadTest, VmessOverWebSocket)
{
    const QByteArray json = QStringLiteral(R"({"v":"2","ps":"rig vmess","add":"127.0.0.1","port":"%1","id":"%2",
        "aid":"0","scy":"auto","net":"ws","type":"none","host":"","path":"/rig-ws","tls":""})")
                                .arg(v2ray.vmessWs)
                                .arg(uuid)
                                .toUtf8();
    expectRoadWorks(QStringLiteral("vmess://") + base64(json));
}

TEST_F(ProxyRoadTest, VmessOverMkcpWithAPacketHeader)
{
    // A vmess link names the header in "type"; a server that expects one
    // drops every packet without it.
    const QByteArray json = QStringLiteral(R"({"v":"2","ps":"rig vmess kcp","add":"127.0.0.1","port":"%1","id":"%2",
        "aid":"0","scy":"auto","net":"kcp","type":"wechat-video","host":"","path":"","tls":""})")
                                .arg(v2ray.vmessKcp)
                                .arg(uuid)
                                .toUtf8();
    expectRoadWorks(QStringLiteral("vmess://") + base64(json));
}

TEST_F(ProxyRoadTest, VlessOverTcp)
{
    expectRoadWorks(QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=none#rig%20vless")
                        .arg(uuid)
                        .arg(v2ray.vlessTcp));
}

TEST_F(ProxyRoadTest, TrojanOverTlsToV2ray)
{
    expectRoadWorks(QStringLiteral("trojan://v2ray-trojan-pw@127.0.0.1:%1?security=tls&sni=%2&type=tcp#rig")
                        .arg(v2ray.trojanTls)
                        .arg(QLatin1String(ProxyRig::tlsName)));
}

TEST_F(ProxyRoadTest, TrojanOverTlsToTheTrojanProgram)
{
    expectRoadWorks(QStringLiteral("trojan://trojan-pw@127.0.0.1:%1?security=tls&sni=%2&alpn=http%2F1.1#rig%20trojan")
                        .arg(trojanPort)
                        .arg(QLatin1String(ProxyRig::tlsName)));
}

TEST_F(ProxyRoadTest, ShadowsocksBothCiphersAndBothLinkForms)
{
    // The form with "@" (SIP002, URL-safe Base64 user info, a plugin-less
    // query after a slash) and the form that is Base64 as a whole.
    expectRoadWorks(QStringLiteral("ss://%1@127.0.0.1:%2/?#rig%20ss")
                        .arg(base64("aes-256-gcm:ss-aes-pw", true))
                        .arg(ssAesPort));
    expectRoadWorks(QStringLiteral("ss://") + base64(QStringLiteral("chacha20-ietf-poly1305:ss-cc-pw@127.0.0.1:%1")
                                                         .arg(ssChachaPort)
                                                         .toUtf8()));
}
