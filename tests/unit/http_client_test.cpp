#include "common/errors.h"
#include "common/http.h"

#include "support/await.h"
#include "support/wait.h"
#include "support/endless_http_server.h"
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

// Seen with the previous client: a chunked answer cut inside a chunk came
// back as a whole 200 answer in 6 of 20 runs. Each case runs 200 times.
TEST(HttpClient, AnAnswerCutAnywhereIsAnErrorEveryTimeAndAWholeOneNever)
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char *what;
        QByteArray sent; // then the server closes the connection
        std::optional<QByteArray> body; // nothing: a PlatformError
    } cases[] = {
        {"cut in a chunk size line", chunked + "3e", {}},
        {"cut inside a chunk", chunked + "3e8\r\n" + QByteArray(300, 'x'), {}},
        {"cut before the last chunk", chunked + "5\r\nhello\r\n", {}},
        {"last chunk without its empty line", chunked + "5\r\nhello\r\n0\r\n", {}},
        {"Content-Length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(300, 'x'), {}},
        {"whole chunked", chunked + "5\r\nhello\r\n0\r\n\r\n", QByteArray("hello")},
        {"whole chunked with a trailer", chunked + "3e8\r\n" + QByteArray(1000, 'y') + "\r\n0\r\nX-T: 1\r\n\r\n",
         QByteArray(1000, 'y')},
        {"whole with Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", QByteArray("hello")},
        {"whole until the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", QByteArray("hello")},
    };
    HttpClient client(5s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server([&c](const HttpTestServer::Request &) { return HttpTestServer::rawThenClose(c.sent); });
        int wrong = 0;
        for (int run = 0; run < 200; ++run) {
            try {
                const HttpResponse response = await(client.send({"GET", QUrl(server.url()), {}, {}, false}), 10s);
                if (!c.body || response.body != *c.body)
                    ++wrong;
            } catch (const PlatformError &error) {
                if (c.body || error.message() != QStringLiteral("连接被服务器中断"))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "of 200 runs";
    }
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndNeverToAnotherScheme)
{
    HttpTestServer target([](const HttpTestServer::Request &request) {
        return HttpTestServer::Reply{200, {}, request.method + ' ' + request.target + ' ' + request.body, std::nullopt};
    });
    HttpTestServer server([&](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
        const QByteArray status = request.target.mid(1, 3);
        if (request.target == "/loop")
            return HttpTestServer::Reply{302, {{"Location", "/loop"}}, {}, std::nullopt};
        if (request.target == "/ftp")
            return HttpTestServer::Reply{302, {{"Location", "ftp://127.0.0.1/x"}}, {}, std::nullopt};
        return HttpTestServer::Reply{status.toInt(), {{"Location", target.url(QStringLiteral("/landed?q=1")).toUtf8()}},
                                     {}, std::nullopt};
    });
    HttpClient client(5s);
    const auto send = [&](QByteArray method, const char *path, bool follow) {
        HttpRequest request{method, QUrl(server.url(QString::fromLatin1(path))), {}, method == "POST" ? "b" : QByteArray(), follow};
        return await(client.send(request));
    };
    EXPECT_EQ(send("GET", "/302", false).status, 302) << "not followed unless asked";
    EXPECT_EQ(send("GET", "/301", true).body, "GET /landed?q=1 ");
    EXPECT_EQ(send("POST", "/302", true).body, "GET /landed?q=1 ") << "a POST goes on as a GET";
    EXPECT_EQ(send("POST", "/303", true).body, "GET /landed?q=1 ");
    EXPECT_EQ(send("POST", "/307", true).body, "POST /landed?q=1 b") << "307 keeps the method and body";
    EXPECT_EQ(send("POST", "/308", true).body, "POST /landed?q=1 b");
    EXPECT_EQ(send("GET", "/loop", true).status, 302) << "a loop ends with its last answer";
    EXPECT_EQ(send("GET", "/ftp", true).status, 302) << "no other scheme";
}

TEST(HttpClient, ABodyPastItsLimitIsAbortedWhileItArrives)
{
    constexpr qint64 limit = 1 << 20;
    const struct {
        const char *what;
        EndlessHttpServer::Framing framing;
    } cases[] = {
        {"chunked without end", EndlessHttpServer::Framing::chunked},
        {"no length, never closed", EndlessHttpServer::Framing::untilClose},
        {"1 TiB announced", EndlessHttpServer::Framing::hugeLength},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EndlessHttpServer server(c.framing);
        HttpClient client(10s);
        HttpRequest request{"GET", QUrl(server.url()), {}, {}, false, limit};
        QElapsedTimer clock;
        clock.start();
        try {
            await(client.send(request), 15s);
            ADD_FAILURE() << "an endless body was returned";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("服务器的应答超过 1 MiB 的上限，已停止接收"));
        }
        EXPECT_LT(clock.elapsed(), 5000) << "stopped when the limit was passed, not at the deadline";
        // What the loopback connection's buffers can hold besides what was read.
        EXPECT_LT(server.bytesSent(), limit + (16 << 20));
        EXPECT_TRUE(testing_support::waitUntil([&] { return server.openConnections() == 0; }, 5s))
            << "the connection is closed, not left to drain";
    }
}

TEST(HttpClient, ABodyUpToItsLimitIsWholeAndOneByteMoreIsRefused)
{
    constexpr qint64 limit = 4096;
    const struct {
        const char *what;
        qsizetype size;
        bool chunked;
        bool accepted;
    } cases[] = {
        {"at the limit", limit, false, true},
        {"one byte over", limit + 1, false, false},
        {"at the limit, chunked", limit, true, true},
        {"one byte over, chunked", limit + 1, true, false},
        {"empty", 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray body(c.size, 'x');
        HttpTestServer server([&](const HttpTestServer::Request &) {
            if (!c.chunked)
                return HttpTestServer::Reply{200, {}, body, std::nullopt};
            return HttpTestServer::rawThenClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                + QByteArray::number(body.size() / 2, 16) + "\r\n"
                                                + body.left(body.size() / 2) + "\r\n"
                                                + QByteArray::number(body.size() - body.size() / 2, 16) + "\r\n"
                                                + body.mid(body.size() / 2) + "\r\n0\r\n\r\n");
        });
        HttpClient client(5s);
        HttpRequest request{"GET", QUrl(server.url()), {}, {}, false, limit};
        if (c.accepted) {
            EXPECT_EQ(await(client.send(request)).body, body);
            continue;
        }
        try {
            await(client.send(request));
            ADD_FAILURE() << "a body over the limit was returned";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("服务器的应答超过 4 KiB 的上限，已停止接收"));
        }
    }
}

TEST(HttpClient, TheDefaultLimitIsTheBackendsOneMebibyte)
{
    const QByteArray body((1 << 20) + 1, 'x');
    HttpTestServer server([&](const HttpTestServer::Request &) { return HttpTestServer::Reply{200, {}, body, std::nullopt}; });
    HttpClient client(5s);
    EXPECT_THROW(await(client.send({"GET", QUrl(server.url()), {}, {}, false})), PlatformError);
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
