/*
 * Tests PacService, which serves a proxy auto-config script over HTTP on a loopback port. Only GET
 * and HEAD on "/" and "/proxy.pac" are served, with any query. Other paths get 404 and other
 * methods get 405, while a request not addressed to the server's own loopback name and port gets
 * 421. The script is built from a template in an asset folder, with the proxy and a domain table
 * filled in, and a version counts each rebuild. The fixture gives each test a fresh settings store
 * in a temporary directory and a free port. fetch drives requests through Qt's network stack, and
 * RawHttpClient sends exact bytes.
 */
#include "platform/protected_data.h"
#include "services/pac_service.h"
#include "services/settings_service.h"
#include "common/errors.h"

#include "support/await.h"
#include "support/raw_http_client.h"
#include "support/memory_protected_data.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testing_support::await;

namespace {


// A status of 0 means the reply carried no HTTP status, for instance when it never finished.
struct Fetched {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

QCoro::Task<Fetched> fetch(QString url, QByteArray method = "GET")
{
    QNetworkAccessManager network;
    // NoProxy keeps a system proxy setting from routing the loopback request anywhere else.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    // A custom "HEAD" verb would make Qt wait for a body that a HEAD answer never has.
    QNetworkReply *reply = method == "HEAD" ? network.head(request) : network.sendCustomRequest(request, method);
    // The wait gives up after 10 seconds, and whatever the reply holds by then is read.
    co_await qCoro(reply).waitForFinished(std::chrono::seconds(10));
    Fetched result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("content-type");
    result.body = reply->readAll();
    reply->deleteLater();
    co_return result;
}

class PacServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // init must finish before a PacService reads these settings.
        settings = std::make_unique<SettingsService>(dir.filePath(QStringLiteral("settings.sqlite")),
                                                     std::make_unique<MemoryProtectedData>());
        await(settings->init());
        // A port of its own, so a leftover listener elsewhere cannot interfere.
        QTcpServer probe;
        // Port 0 lets the system pick a free port, and the probe closes at once so PacService can
        // bind that port.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
    }

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }

    QTemporaryDir dir;
    std::unique_ptr<SettingsService> settings;
    quint16 port = 0;
};

} // namespace

TEST_F(PacServiceTest, ServesTheScriptOnExactlyTwoPathsToGetAndHead)
{
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    // Before start the URL carries v=0. start rebuilds the script, so the version, shown as the
    // query, becomes 1.
    EXPECT_TRUE(pac.pacUrl().endsWith(QStringLiteral("/proxy.pac?v=0")));
    await(pac.start());
    EXPECT_EQ(pac.pacUrl(), QStringLiteral("http://127.0.0.1:%1/proxy.pac?v=1").arg(port));

    // The two served paths, each with and without a query; a query does not change routing.
    for (const char *path : {"/proxy.pac", "/", "/proxy.pac?v=0", "/?anything"}) {
        for (const QByteArray method : {"GET", "HEAD"}) {
            const Fetched got = await(fetch(url(QLatin1String(path)), method));
            EXPECT_EQ(got.status, 200) << path << " " << method.constData();
            EXPECT_EQ(got.contentType, "application/x-ns-proxy-autoconfig") << path;
            // A HEAD answer has no body, so bodies are compared only for GET.
            if (method != "HEAD") {
                EXPECT_EQ(QString::fromUtf8(got.body), pac.pacText()) << path;
            }
        }
        // A form posted by a page gets nothing of the script.
        for (const QByteArray method : {"POST", "DELETE", "PUT", "OPTIONS"}) {
            const Fetched got = await(fetch(url(QLatin1String(path)), method));
            EXPECT_EQ(got.status, 405) << path << " " << method.constData();
            EXPECT_EQ(got.body, "method not allowed") << path << " " << method.constData();
        }
    }
    // Near misses (a trailing slash, one changed character, a shortened name, a deeper path) all
    // get 404.
    for (const char *path : {"/proxy.pac/", "/proxyXpac", "/proxy.pa", "/x/proxy.pac", "/index.html"}) {
        const Fetched got = await(fetch(url(QLatin1String(path))));
        EXPECT_EQ(got.status, 404) << path;
        EXPECT_EQ(got.body, "not found") << path;
    }
    await(pac.stop());
}

TEST_F(PacServiceTest, AnswersCarryTheContentTypeLengthNosniffAndNoStore)
{
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    await(pac.start());
    const QByteArray script = pac.pacText().toUtf8();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    RawHttpClient client(port);
    // Two requests sent back to back on one connection must get two answers in order. The whole
    // head is compared, so each answer has exactly these headers in this order.
    client.send("GET /proxy.pac?v=7 HTTP/1.1\r\n" + host + "\r\n" + "GET /proxy.pac/ HTTP/1.1\r\n" + host + "\r\n");
    const auto served = client.nextAnswer();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->head, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: "
                                + QByteArray::number(script.size())
                                + "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
    EXPECT_EQ(served->body, script);
    const auto missing = client.nextAnswer();
    ASSERT_TRUE(missing);
    // 9 is the length of "not found".
    EXPECT_EQ(missing->head, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9"
                             "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
    EXPECT_EQ(missing->body, "not found");
    await(pac.stop());
}

// A page cannot read the script by pointing a name of its own at 127.0.0.1:
// only requests for this server's own loopback names are answered.
TEST_F(PacServiceTest, AnswersOnlyRequestsForItsOwnLoopbackNames)
{
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    await(pac.start());
    const QByteArray p = QByteArray::number(port);
    // Any port but the served one, going from 65535 to 1 so it stays a valid port.
    const QByteArray other = QByteArray::number(port == 65535 ? 1 : port + 1);
    const struct {
        const char *what;
        QByteArray request;
        int status;
    } cases[] = {
        {"loopback address", "GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
        {"localhost", "GET /proxy.pac HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 200},
        {"localhost in capitals", "GET / HTTP/1.1\r\nHost: LocalHost:" + p + "\r\n\r\n", 200},
        {"HEAD", "HEAD /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
        {"absolute target wins over Host", "GET http://127.0.0.1:" + p + "/proxy.pac HTTP/1.1\r\nHost: evil.test\r\n\r\n",
         200},
        {"rebound name", "GET /proxy.pac HTTP/1.1\r\nHost: evil.test:" + p + "\r\n\r\n", 421},
        {"name ending like ours", "GET /proxy.pac HTTP/1.1\r\nHost: evil127.0.0.1:" + p + "\r\n\r\n", 421},
        {"our name as a prefix", "GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + p + ".evil.test\r\n\r\n", 421},
        {"no port", "GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421},
        {"another port", "GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + other + "\r\n\r\n", 421},
        {"absolute target elsewhere", "GET http://evil.test:" + p + "/proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + p
                                          + "\r\n\r\n",
         421},
        {"HTTP/1.0 without Host", "GET /proxy.pac HTTP/1.0\r\n\r\n", 421},
        {"wrong host and method", "POST /proxy.pac HTTP/1.1\r\nHost: evil.test\r\nContent-Length: 0\r\n\r\n", 421},
        {"right host, wrong method", "PUT /proxy.pac HTTP/1.1\r\nHost: localhost:" + p + "\r\nContent-Length: 0\r\n\r\n",
         405},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpClient client(port);
        client.send(c.request);
        // The client is told when the request was HEAD, because that answer has a Content-Length
        // but no body to read.
        const auto answer = client.nextAnswer(c.request.startsWith("HEAD"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer->header("Cache-Control"), "no-store");
        if (c.status == 405) {
            EXPECT_EQ(answer->header("Allow"), "GET, HEAD");
        }
        if (c.status != 200) {
            // The script's FindProxyForURL function name marks any leak of the script into a
            // refusal.
            EXPECT_FALSE(answer->body.contains("FindProxyForURL")) << "nothing of the script";
        }
    }
    await(pac.stop());
}

// Any local program can open connections. Ones that never send a request
// neither keep their places nor keep the system from reading the script.
TEST_F(PacServiceTest, AHundredIdleConnectionsDoNotKeepAReaderFromTheScript)
{
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    await(pac.start());
    // The squatters stay open across rounds, so each round adds 100 more, 300 by the end.
    std::vector<std::unique_ptr<RawHttpClient>> squatters;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Renewed every round, half of them with a request begun and never finished.
        for (int i = 0; i < 100; ++i) {
            squatters.push_back(std::make_unique<RawHttpClient>(port));
            if (i % 2)
                squatters.back()->send("GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n");
        }
        QElapsedTimer clock;
        clock.start();
        // The await is bounded at 10 seconds, but the check below asks for under one second.
        const Fetched got = await(fetch(url(QStringLiteral("/proxy.pac?v=1"))), std::chrono::seconds(10));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(QString::fromUtf8(got.body), pac.pacText());
        EXPECT_LT(clock.elapsed(), 1000) << "served at once, not when the squatters time out";
    }
    await(pac.stop());
}

TEST_F(PacServiceTest, TheScriptHoldsTheProxyAndEveryDomainOnceInFirstSeenOrder)
{
    QTemporaryDir assets;
    QDir().mkpath(assets.filePath(QStringLiteral("pac")));
    QFile templ(assets.filePath(QStringLiteral("pac/proxy.pac")));
    ASSERT_TRUE(templ.open(QIODevice::WriteOnly));
    // Both __PROXY__ markers are replaced, and __GFW_DOMAINS_JS__ becomes the domain table.
    templ.write("var p = \"__PROXY__\"; var q = \"__PROXY__\"; var d = __GFW_DOMAINS_JS__;");
    templ.close();
    QFile list(assets.filePath(QStringLiteral("pac/gfwlist.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Comment, blank and whitespace-only lines are skipped. Entries are trimmed and lower-cased
    // and a CRLF ending is accepted, so example.com appears only once.
    list.write("# comment\n  Example.COM  \n\n   \n#x.org\ngithub.com\r\nexample.com\n");
    list.close();
    // Custom domains are lower-cased and added after the list. GITHUB.com is already present, so
    // only mine.test is new.
    await(settings->setCustomProxyDomains({QStringLiteral("GITHUB.com"), QStringLiteral("mine.test")}));

    PacService pac(*settings, assets.path(), port);
    await(pac.reload());
    EXPECT_EQ(pac.pacText(), QStringLiteral("var p = \"PROXY 127.0.0.1:20809\"; var q = \"PROXY 127.0.0.1:20809\"; "
                                            "var d = {\"example.com\":1,\"github.com\":1,\"mine.test\":1};"));
    // Each reload raises the version by one.
    EXPECT_EQ(pac.version(), 1);
    await(pac.reload());
    EXPECT_EQ(pac.version(), 2);
    EXPECT_FALSE(pac.isServing()) << "reload does not start a server";
}

TEST_F(PacServiceTest, WithoutTheTemplateEverythingGoesDirect)
{
    QTemporaryDir empty;
    PacService pac(*settings, empty.path(), port);
    await(pac.reload());
    // With no pac/proxy.pac in the folder, the fallback template is served as it is, and it holds
    // no PROXY rule.
    EXPECT_EQ(pac.pacText(), PacService::fallbackTemplate());
    EXPECT_FALSE(pac.pacText().contains(QStringLiteral("PROXY")));
}

TEST_F(PacServiceTest, DomainTableEscapesQuotes)
{
    EXPECT_EQ(PacService::domainTable({}), QStringLiteral("{}"));
    // A quote inside a domain is escaped with a backslash so the object literal stays valid.
    EXPECT_EQ(PacService::domainTable({QStringLiteral("a\"b.com"), QStringLiteral("c.org")}),
              QStringLiteral("{\"a\\\"b.com\":1,\"c.org\":1}"));
}

TEST_F(PacServiceTest, StartTwiceKeepsOneServerAndStopCutsOpenConnections)
{
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    await(pac.stop()); // nothing runs: returns at once
    await(pac.start());
    await(pac.start());
    // Each start rebuilds the script, so two starts give version 2 while a single server keeps
    // listening.
    EXPECT_EQ(pac.version(), 2);
    EXPECT_EQ(await(fetch(url(QStringLiteral("/proxy.pac")))).status, 200);

    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GET /proxy.pac HTTP/1.1\r\n"); // a request left half-sent
    idle.flush();
    // Letting events run lets the server accept the half-sent request before stop, which must then
    // close the connection rather than wait for it.
    QCoreApplication::processEvents();
    await(pac.stop());
    EXPECT_TRUE(idle.state() == QAbstractSocket::UnconnectedState || idle.waitForDisconnected(5000));

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // After stop nothing listens on the port, so the connection is refused.
    EXPECT_FALSE(refused.waitForConnected(2000));
    EXPECT_EQ(pac.version(), 2) << "the version survives stop";
}

TEST_F(PacServiceTest, APortInUseRaisesTheSocketError)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    try {
        await(pac.start());
        FAIL() << "start must fail on a busy port";
    } catch (const PlatformError &error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
    // The script is rebuilt before the bind, so the version is 1 even though start threw, and
    // nothing is served.
    EXPECT_EQ(pac.version(), 1) << "the script was rebuilt before the bind";
    EXPECT_FALSE(pac.isServing());
}
