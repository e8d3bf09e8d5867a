#include "common/errors.h"
#include "common/http.h"

#include "support/await.h"
#include "support/http_test_server.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using testing_support::await;
using namespace std::chrono_literals;

TEST(HttpClient, SendsHeadersInOrderAndGivesAnyStatusAsAResponse)
{
    HttpTestServer server([](const HttpTestServer::Request &) {
        return HttpTestServer::json(404, R"({"message":"nope"})");
    });
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.url(QStringLiteral("/wp-json/x?y=1")));
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", clientUserAgent()}, {"X-B", "2"}};
    request.body = R"({"a":1})";
    const HttpResponse response = await(client.send(request));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"message":"nope"})");
    EXPECT_EQ(response.header("content-type"), "application/json; charset=UTF-8");

    ASSERT_EQ(server.requests().size(), 1);
    const auto &received = server.requests().first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/wp-json/x?y=1");
    EXPECT_EQ(received.body, R"({"a":1})");
    QList<QByteArray> ours;
    for (const auto &[name, value] : received.headers)
        if (name == "Content-Type" || name == "User-Agent" || name == "X-B")
            ours.append(name + ": " + value);
    EXPECT_EQ(ours, (QList<QByteArray>{"Content-Type: application/json", "User-Agent: tarvo/0.1 (Qt)", "X-B: 2"}));
}

TEST(HttpClient, GivesUpAtTheDeadlineWhetherTheServerIsSilentOrSlow)
{
    for (bool slowBody : {false, true}) {
        HttpTestServer server([slowBody](const HttpTestServer::Request &) -> std::optional<HttpTestServer::Reply> {
            if (!slowBody)
                return std::nullopt;
            return HttpTestServer::Reply{200, {}, QByteArray(1000, 'x'), 10};
        });
        HttpClient client(300ms);
        QElapsedTimer clock;
        clock.start();
        EXPECT_THROW(await(client.send({"GET", QUrl(server.url()), {}, {}, false}), 5s), PlatformError);
        EXPECT_LT(clock.elapsed(), 4000);
    }
}

TEST(HttpClient, FetchesOnlyHttpAndHttpsAndReportsTransportErrors)
{
    HttpClient client;
    for (const char *url : {"file:///etc/passwd", "qrc:/assets/pac/proxy.pac", "data:text/plain,hi", "ftp://x/y", "not a url"}) {
        try {
            await(client.send({"GET", QUrl(QString::fromLatin1(url)), {}, {}, true}));
            ADD_FAILURE() << url;
        } catch (const PlatformError &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("http"))) << url;
        }
    }
    // Nothing listens on a port just taken and given back.
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    EXPECT_THROW(await(client.send({"GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed)), {}, {}, false})),
                 PlatformError);
}

TEST(HttpClient, AnAnswerCutShortIsATransportErrorNotAResponse)
{
    const struct {
        const char *what;
        QByteArray sent;
        std::optional<QByteArray> body; // nothing: a PlatformError
    } cases[] = {
        {"Content-Length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nvmess://abc\nvless://d", {}},
        {"status line only", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", {}},
        {"chunked body whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         QByteArray("hello")},
        {"body ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", QByteArray("hello")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server([&c](const HttpTestServer::Request &) { return HttpTestServer::rawThenClose(c.sent); });
        HttpClient client(5s);
        if (c.body) {
            EXPECT_EQ(await(client.send({"GET", QUrl(server.url()), {}, {}, false})).body, *c.body);
            continue;
        }
        try {
            await(client.send({"GET", QUrl(server.url()), {}, {}, false}));
            ADD_FAILURE() << "a cut answer was returned as a response";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("连接被服务器中断"));
        }
    }
}

TEST(HttpClient, RefusesHeaderValuesThatWouldBreakTheHeaderLines)
{
    HttpTestServer server([](const HttpTestServer::Request &) { return HttpTestServer::json(200, "{}"); });
    HttpClient client;
    for (const QByteArray &value : {QByteArray("abc\r\nX-Injected: 1"), QByteArray("abc\nX-Injected: 1"),
                                   QByteArray("abc\rdef"), QByteArray("abc\0def", 7)}) {
        try {
            await(client.send({"GET", QUrl(server.url()), {{"Authorization", "Bearer " + value}}, {}, false}));
            ADD_FAILURE() << "sent";
        } catch (const PlatformError &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("Authorization"))) << error.message().toStdString();
            EXPECT_FALSE(error.message().contains(QStringLiteral("abc"))) << "the value is no part of the message";
        }
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClient, TransportErrorsReadInChinese)
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    HttpClient client;
    try {
        await(client.send({"GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed)), {}, {}, false}));
        ADD_FAILURE();
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("连接被拒绝"));
    }
}

TEST(MaskedUrl, ShowsOnlySchemeHostAndPort)
{
    EXPECT_EQ(maskedUrl(QUrl(QStringLiteral("https://sub.example.com/api/v1/sub?token=abc"))),
              QStringLiteral("https://sub.example.com:443/***"));
    EXPECT_EQ(maskedUrl(QUrl(QStringLiteral("http://1.2.3.4:8080?t=1"))), QStringLiteral("http://1.2.3.4:8080/***"));
    EXPECT_EQ(maskedUrl(QUrl(QStringLiteral("https://example.com"))), QStringLiteral("https://example.com:443"));
}
