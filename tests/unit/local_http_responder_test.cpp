/*
 * Drives a local HTTP responder over real loopback sockets and checks the exact bytes it sends
 * back. Each test starts a responder on a free port and talks to it through RawHttpClient, which
 * writes raw request bytes and parses the answers, so malformed requests reach the server exactly
 * as written. The echo handler reflects method and path, so a body shows what the parser passed
 * on. The tests cover per-request status and connection handling, pipelining, timeouts, eviction
 * when the connection limit is reached, the host seen by the handler, and listen failures.
 */
#include "common/errors.h"
#include "common/local_http_responder.h"

#include "support/raw_http_client.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Answers 404 for "/missing" and otherwise 200 with the method and path it
// was handed, so tests see what reached the handler.
LocalHttpAnswer echo(const LocalHttpRequest &request)
{
    if (request.path == QLatin1String("/missing"))
        return {404, "text/plain", "not found"};
    // The body is the method, one space and the path as UTF-8, so "GET /a/b?v=1&x" comes back as
    // "GET /a/b": it shows that the query was dropped and percent-encoding decoded before the
    // handler ran.
    return {200, "text/plain", request.method + ' ' + request.path.toUtf8()};
}

// The boundary rows for head size and header count are computed from these fields, but the body
// rows hardcode 8192 and 8193, so those must be edited by hand if the body default changes.
const LocalHttpLimits limits; // the defaults: 8 KiB head and body, 64 headers

// A head of exactly `size` bytes.
QByteArray headOfSize(qsizetype size)
{
    const QByteArray start = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: ";
    // The start is 32 bytes and the final CRLFCRLF adds 4, so the padding is size - 36; for 8192
    // that gives 8156 'a's. Callers must pass at least 36.
    return start + QByteArray(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// A head with `count` header lines, Host among them.
QByteArray headWithHeaders(int count)
{
    QByteArray head = "GET / HTTP/1.1\r\nHost: h\r\n";
    // Host is the first of the `count` lines, so the loop adds count - 1 extra headers: for 64
    // that is X-1 to X-63. A count of 0 or 1 yields only Host.
    for (int i = 1; i < count; ++i)
        head += "X-" + QByteArray::number(i) + ": 1\r\n";
    return head + "\r\n";
}

class LocalHttpResponderTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which the tests read back through
    // responder.port(). Every test gets a new responder.
    void SetUp() override { responder.listen(0); }

    // Each test in this fixture answers with echo.
    LocalHttpResponder responder{echo};
};

// One row of the table: the bytes to send and the answer expected back.
struct Exchange {
    const char *name;
    QByteArray request;
    // The expected HTTP status code.
    int status;
    QByteArray body = {}; // checked when not null
    bool closes = true;   // otherwise the connection serves a next request
};

} // namespace

TEST_F(LocalHttpResponderTest, EachRequestLeadsToItsAnswer)
{
    // Reused by the row that puts empty lines before a request.
    const QByteArray get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    const Exchange exchanges[] = {
        // Served; the connection stays open.
        {"plain GET, query dropped", "GET /a/b?v=1&x HTTP/1.1\r\nHost: h\r\n\r\n", 200, "GET /a/b", false},
        {"percent-encoded path", "GET /proxy%2Epac HTTP/1.1\r\nHost: h\r\n\r\n", 200, "GET /proxy.pac", false},
        {"absolute form", "GET http://127.0.0.1:10810/p?v=2 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "GET /p", false},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 200, "OPTIONS *", false},
        {"any method token", "BREW / HTTP/1.1\r\nHost: h\r\n\r\n", 200, "BREW /", false},
        {"unknown path", "GET /missing HTTP/1.1\r\nHost: h\r\n\r\n", 404, "not found", false},
        {"body read and dropped", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 200, "POST /", false},
        {"body at the limit", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 8192\r\n\r\n" + QByteArray(8192, 'b'), 200,
         "PUT /", false},
        {"stray line ends first", "\r\n\r\n" + get, 200, "GET /", false},
        {"head at the limit", headOfSize(limits.maxHeadBytes), 200, "GET /", false},
        {"headers at the limit", headWithHeaders(limits.maxHeaderCount), 200, "GET /", false},
        {"spaces, tabs and UTF-8 in values", "GET / HTTP/1.1\r\nHost:h\r\nX: \t\xe4\xb8\xad a \t\r\n\r\n", 200, "GET /",
         false},
        {"other Connection options", "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, x\r\n\r\n", 200, {}, false},
        // Served, then closed.
        {"Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive, Close\r\n\r\n", 200, "GET /"},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, "GET /"},
        // Refused, then closed.
        {"request line too long", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
        {"head too long", headOfSize(limits.maxHeadBytes + 1), 431},
        {"too many headers", headWithHeaders(limits.maxHeaderCount + 1), 431},
        {"body too long", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 8193\r\n\r\n", 413, "content too large"},
        {"body length beyond any integer", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         413},
        {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
        {"method not a token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400, "bad request"},
        {"no method", " / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"tab instead of space", "GET\t/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"CONNECT", "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n", 405},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        {"version without minor", "GET / HTTP/1\r\nHost: h\r\n\r\n", 400},
        {"version in lower case", "GET / http/1.1\r\nHost: h\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"space after the version", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n", 400},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: h\n\n", 400},
        {"one bare LF among CRLFs", "GET / HTTP/1.1\r\nHost: h\n\r\n", 400},
        {"bare CR in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", 400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
        {"invalid name character", "GET / HTTP/1.1\r\nHost: h\r\nX(y): 1\r\n\r\n", 400},
        {"empty name", "GET / HTTP/1.1\r\nHost: h\r\n: 1\r\n\r\n", 400},
        {"no colon", "GET / HTTP/1.1\r\nHost: h\r\nX 1\r\n\r\n", 400},
        {"control character in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", 400},
        {"NUL in a value", QByteArray("GET / HTTP/1.1\r\nHost: h\r\nX: a\0z\r\n\r\n", 35), 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX: 1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
        {"length not a number", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\nx", 400},
        {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
        {"relative target", "GET proxy.pac HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"fragment in the target", "GET /a#b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"broken percent-encoding", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"non-ASCII target", "GET /\xe4\xb8\xad HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"other scheme", "GET ftp://h/a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"* with GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    };
    // Each row opens its own connection, so a row that closes its socket cannot affect the next
    // one.
    for (const Exchange &exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        RawHttpClient client(responder.port());
        ASSERT_TRUE(client.isConnected());
        client.send(exchange.request);
        const std::optional<RawHttpClient::Answer> answer = client.nextAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, exchange.status);
        if (!exchange.body.isNull()) {
            EXPECT_EQ(answer->body, exchange.body);
        }
        // Every answer, refusals included, must declare a Content-Length equal to the body
        // actually received, even in rows whose body is not compared.
        EXPECT_EQ(answer->header("content-length").toLongLong(), answer->body.size());
        // These two headers are expected on every answer, whatever its status.
        EXPECT_EQ(answer->header("x-content-type-options"), "nosniff");
        EXPECT_EQ(answer->header("cache-control"), "no-store");
        if (exchange.closes) {
            // A closing answer must announce the close, the socket must then shut, and nothing may
            // follow the answer, such as a second answer or the rest of an unread body.
            EXPECT_EQ(answer->header("connection"), "close");
            EXPECT_TRUE(client.waitClosed());
            EXPECT_TRUE(client.unread().isEmpty());
        } else {
            // A second request on the same socket shows the parser consumed exactly the first
            // request. In the "body read and dropped" row, any leftover "hello" bytes would
            // corrupt "GET /next".
            EXPECT_TRUE(answer->header("connection").isNull());
            client.send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
            const std::optional<RawHttpClient::Answer> next = client.nextAnswer();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "GET /next");
        }
        // Only the CONNECT row expects 405, and its answer must list the methods allowed.
        if (exchange.status == 405) {
            EXPECT_EQ(answer->header("allow"), "GET, HEAD");
        }
    }
}

TEST_F(LocalHttpResponderTest, PipelinedRequestsAreAnsweredInOrderAndHeadGetsNoBody)
{
    RawHttpClient client(responder.port());
    // All three requests go out in one write, so the server must split them itself and answer in
    // order.
    client.send("HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n"
                "GET /missing HTTP/1.1\r\nHost: h\r\n\r\n"
                "GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    // A HEAD answer declares the length the GET body would have, 7 bytes for "HEAD /a", but sends
    // none. Any body bytes would be read as the start of the 404 answer that follows.
    const auto head = client.nextAnswer(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "7") << "the length of \"HEAD /a\"";
    const auto missing = client.nextAnswer();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    const auto b = client.nextAnswer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "GET /b");
    // All three answers were consumed exactly and the connection remains open for more.
    EXPECT_TRUE(client.unread().isEmpty());
    EXPECT_TRUE(client.isConnected());
}

TEST_F(LocalHttpResponderTest, NothingIsReadAfterARequestThatAsksToClose)
{
    RawHttpClient client(responder.port());
    // The second request arrives in the same write as the first. Empty unread data after the close
    // shows it was never answered.
    client.send("GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
                "GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto a = client.nextAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "GET /a");
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(client.unread().isEmpty());
}

TEST_F(LocalHttpResponderTest, ARequestSentOneByteAtATimeIsAnswered)
{
    RawHttpClient client(responder.port());
    // Each byte arrives in its own read, so both head and body must be assembled across many
    // partial reads. The query "?x" is still dropped.
    ASSERT_TRUE(client.trickle("GET /slowly?x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"));
    const auto answer = client.nextAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "GET /slowly");
}

TEST(LocalHttpResponderLimits, ASlowClientIsCutOffWithoutAnAnswer)
{
    LocalHttpLimits shortTime;
    // A short request time keeps each slow case to a fraction of a second.
    shortTime.requestTimeout = 300ms;
    LocalHttpResponder responder(echo, shortTime);
    responder.listen(0);

    struct Slow {
        const char *name;
        QByteArray sent;
        bool trickled = false; // one byte every 20 ms: never idle, but never done in time
    };
    // The trickled head is 532 bytes; at 20 ms per byte it would take about 10.6 s, far beyond 300
    // ms, so trickle is expected to fail partway.
    const Slow clients[] = {
        {"sends nothing", ""},
        {"stops inside the head", "GET / HTTP/1.1\r\nHost: h\r\n"},
        {"stops inside the body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"},
        {"trickles a head", "GET / HTTP/1.1\r\nHost: h\r\nX: " + QByteArray(500, 'a') + "\r\n\r\n", true},
    };
    for (const Slow &slow : clients) {
        SCOPED_TRACE(slow.name);
        RawHttpClient client(responder.port());
        ASSERT_TRUE(client.isConnected());
        if (slow.trickled)
            EXPECT_FALSE(client.trickle(slow.sent, 20ms)) << "cut off before the head was complete";
        else
            client.send(slow.sent);
        // Each slow client is closed without any answer bytes; no timeout status is sent.
        EXPECT_TRUE(client.waitClosed());
        EXPECT_TRUE(client.unread().isEmpty());
    }

    // A connection that has been answered and then stays quiet is also closed by a timer.
    RawHttpClient idle(responder.port());
    idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(idle.nextAnswer());
    EXPECT_TRUE(idle.waitClosed()) << "an idle kept-alive connection is closed as well";
}

// Places are kept for connections that use them: a new connection beyond
// the limit takes the place of the one waiting longest for a request, so
// connections held open by another program cannot lock the server.
TEST(LocalHttpResponderLimits, ANewConnectionBeyondTheLimitTakesThePlaceOfTheLongestWaiting)
{
    LocalHttpLimits two;
    // With two places, a third connection must displace one of the first two.
    two.maxConnections = 2;
    LocalHttpResponder responder(echo, two);
    responder.listen(0);
    const QByteArray get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

    RawHttpClient first(responder.port());
    RawHttpClient second(responder.port());
    for (RawHttpClient *client : {&first, &second}) {
        client->send(get);
        ASSERT_TRUE(client->nextAnswer());
    }
    RawHttpClient third(responder.port());
    third.send(get);
    EXPECT_TRUE(third.nextAnswer()) << "served, not refused";
    // First was answered before second, so it had waited longest and is the one closed.
    EXPECT_TRUE(first.waitClosed()) << "the longest waiting gave up its place";
    EXPECT_TRUE(first.unread().isEmpty());
    second.send(get);
    EXPECT_TRUE(second.nextAnswer()) << "the others are kept";

    // A request begun and left unfinished holds no place either.
    RawHttpClient halfSent(responder.port());
    // Now second and third are open, and third waited longest because second sent a request after
    // third's answer. halfSent therefore displaces third.
    halfSent.send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(third.waitClosed(2s)) << "third had waited longest";
    // Open are second, halfSent and fourth; second has waited since its answer, before halfSent
    // connected, so it goes.
    RawHttpClient fourth(responder.port());
    EXPECT_TRUE(second.waitClosed(2s)) << "second had waited since its answer";
    // halfSent's unfinished head does not count as activity: its wait began before fourth
    // connected, so fifth displaces it.
    RawHttpClient fifth(responder.port());
    EXPECT_TRUE(halfSent.waitClosed(2s)) << "the request begun is given up";
    for (RawHttpClient *client : {&fourth, &fifth}) {
        client->send(get);
        EXPECT_TRUE(client->nextAnswer());
    }
}

TEST(LocalHttpResponderLimits, AConnectionThatSendsNothingIsClosedSoonerThanASlowRequest)
{
    LocalHttpLimits limits;
    // The idle limit applies while no request bytes have arrived; the request limit applies once a
    // request has begun.
    limits.idleTimeout = 200ms;
    limits.requestTimeout = 3s;
    LocalHttpResponder responder(echo, limits);
    responder.listen(0);

    QElapsedTimer clock;
    clock.start();
    RawHttpClient silent(responder.port());
    RawHttpClient begun(responder.port());
    begun.send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(silent.waitClosed(2s));
    // Under 2000 ms shows the 200 ms idle timer closed the silent connection, not the 3 s request
    // timer.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(begun.closed()) << "a request under way keeps the whole request time";
    begun.send("Host: h\r\n\r\n");
    EXPECT_TRUE(begun.nextAnswer());

    // After an answer, the wait for the next request is an idle one again.
    clock.restart();
    // No new request bytes have arrived since the answer, so the 200 ms idle limit applies again;
    // the elapsed check separates it from the 3 s request limit.
    EXPECT_TRUE(begun.waitClosed(2s));
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(LocalHttpResponderHost, TheHandlerSeesTheAuthorityAskedFor)
{
    LocalHttpResponder responder([](const LocalHttpRequest &request) {
        // A null host is shown as "(none)" so that a missing host can be told apart from an empty
        // one.
        return LocalHttpAnswer{200, "text/plain", request.host.isNull() ? QByteArray("(none)") : request.host};
    });
    responder.listen(0);
    const struct {
        const char *what;
        QByteArray request;
        QByteArray host;
    } cases[] = {
        {"Host header", "GET / HTTP/1.1\r\nHost: Example.test:81\r\n\r\n", "Example.test:81"},
        {"absolute target over the header", "GET http://127.0.0.1:9/p HTTP/1.1\r\nHost: other\r\n\r\n", "127.0.0.1:9"},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "(none)"},
    };
    for (const auto &c : cases) {
        RawHttpClient client(responder.port());
        client.send(c.request);
        const auto answer = client.nextAnswer();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->body, c.host) << c.what;
    }
}

TEST(LocalHttpResponderLimits, ABusyPortThrowsTheSocketError)
{
    LocalHttpResponder first(echo);
    first.listen(0);
    LocalHttpResponder second(echo);
    // The port is already held by first, so listen must throw PlatformError rather than fail
    // silently.
    EXPECT_THROW(second.listen(first.port()), PlatformError);
}
