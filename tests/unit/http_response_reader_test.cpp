#include "common/http_response_reader.h"

#include <gtest/gtest.h>

namespace {

using State = HttpResponseReader::State;
using Failure = HttpResponseReader::Failure;

const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Outcome {
    State state;
    Failure failure;
    int status;
    QByteArray body;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Outcome &o)
{
    return out << "state " << int(o.state) << ", failure " << int(o.failure) << ", status " << o.status << ", body \""
               << o.body.left(40).toStdString() << '"';
}

// Feeds `bytes` in pieces of `piece` bytes, then ends the stream when asked.
Outcome read(const QByteArray &bytes, qsizetype piece, bool thenClose, bool bodyless = false, qint64 limit = 1 << 20)
{
    HttpResponseReader reader(bodyless, limit);
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        reader.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    if (thenClose)
        reader.endOfStream();
    return {reader.state(), reader.failure(), reader.status(), reader.body()};
}

Outcome whole(int status, QByteArray body)
{
    return {State::done, Failure::none, status, std::move(body)};
}

Outcome failed(Failure failure, int status = 0)
{
    return {State::failed, failure, status, {}};
}

} // namespace

// Every answer read whole or refused the same way, however the bytes arrive.
TEST(HttpResponseReader, KnowsWhereEachBodyEndsWhateverThePiecesAre)
{
    const struct {
        const char *what;
        QByteArray bytes;
        bool closed; // the connection ends after the bytes
        Outcome expected;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, whole(200, "hello")},
        {"length, more bytes after it ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", true, whole(200, "he")},
        {"length 0", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, whole(404, "")},
        {"chunked", chunkedHead + "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", false, whole(200, "hello world")},
        {"chunked with trailers", chunkedHead + "5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", false, whole(200, "hello")},
        {"chunked, upper-case size", chunkedHead + "A\r\n0123456789\r\n0\r\n\r\n", false, whole(200, "0123456789")},
        {"chunked over Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                        "2\r\nok\r\n0\r\n\r\n",
         false, whole(200, "ok")},
        {"until the close", "HTTP/1.0 200 OK\r\n\r\nhello", true, whole(200, "hello")},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, whole(200, "ok")},
        {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                                    "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
         false, whole(201, "x")},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, whole(204, "")},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, whole(304, "")},
        // Cut short
        {"nothing", "", true, failed(Failure::cut)},
        {"inside the status line", "HTTP/1.1 20", true, failed(Failure::cut)},
        {"inside the head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true, failed(Failure::cut, 0)},
        {"length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(300, 'x'), true,
         failed(Failure::cut, 200)},
        {"in a chunk size line", chunkedHead + "3e", true, failed(Failure::cut, 200)},
        {"inside a chunk's data", chunkedHead + "3e8\r\n" + QByteArray(300, 'x'), true, failed(Failure::cut, 200)},
        {"after a chunk's data", chunkedHead + "5\r\nhello", true, failed(Failure::cut, 200)},
        {"before the last chunk", chunkedHead + "5\r\nhello\r\n", true, failed(Failure::cut, 200)},
        {"after the last chunk, no empty line", chunkedHead + "5\r\nhello\r\n0\r\n", true, failed(Failure::cut, 200)},
        {"inside a trailer", chunkedHead + "5\r\nhello\r\n0\r\nX-A: 1\r\n", true, failed(Failure::cut, 200)},
        // Malformed
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, failed(Failure::malformed)},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, failed(Failure::malformed)},
        {"status not three digits", "HTTP/1.1 2000 OK\r\n\r\n", false, failed(Failure::malformed)},
        {"header without a colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello", false, failed(Failure::malformed, 200)},
        {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false, failed(Failure::malformed, 200)},
        {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello", false,
         failed(Failure::malformed, 200)},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false,
         failed(Failure::malformed, 200)},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, failed(Failure::malformed, 200)},
        {"length past any integer", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
         failed(Failure::malformed, 200)},
        {"compressed transfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
         failed(Failure::malformed, 200)},
        {"chunk size not hex", chunkedHead + "zz\r\n", false, failed(Failure::malformed, 200)},
        {"chunk size past any integer", chunkedHead + "1000000000000000\r\n", false, failed(Failure::malformed, 200)},
        {"chunk longer than its size", chunkedHead + "2\r\nhello\r\n0\r\n\r\n", false, failed(Failure::malformed, 200)},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, failed(Failure::malformed, 101)},
    };
    for (const auto &c : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7), std::max<qsizetype>(c.bytes.size(), 1)}) {
            SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << piece);
            EXPECT_EQ(read(c.bytes, piece, c.closed), c.expected);
        }
    }
}

TEST(HttpResponseReader, AnAnswerStillOpenIsNeitherWholeNorFailed)
{
    EXPECT_EQ(read(chunkedHead + "5\r\nhello\r\n", 64, false).state, State::body);
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\n\r\nhello", 64, false).state, State::body) << "ends only with the connection";
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\n", 64, false).state, State::head);
}

TEST(HttpResponseReader, AHeadAnswerHasNoBodyWhateverItAnnounces)
{
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", 64, false, true), whole(200, ""));
    EXPECT_EQ(read(chunkedHead, 64, false, true), whole(200, ""));
}

TEST(HttpResponseReader, ABodyPastTheLimitFailsAsSoonAsItIsKnown)
{
    const struct {
        const char *what;
        QByteArray bytes;
        Outcome expected;
    } cases[] = {
        {"at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678", whole(200, "12345678")},
        {"announced past it", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", failed(Failure::tooLarge, 200)},
        {"chunk announced past it", chunkedHead + "5\r\nhello\r\n4\r\n", failed(Failure::tooLarge, 200)},
        {"chunks at the limit", chunkedHead + "4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n", whole(200, "abcdefgh")},
        {"until the close, past it", "HTTP/1.1 200 OK\r\n\r\n123456789", failed(Failure::tooLarge, 200)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.bytes, 3, false, false, 8), c.expected) << c.what;
}

TEST(HttpResponseReader, AHeadWithoutEndIsRefusedAtItsLimit)
{
    HttpResponseReader reader(false, 1 << 20);
    reader.feed("HTTP/1.1 200 OK\r\n");
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    for (int i = 0; i < 70 && reader.state() == State::head; ++i)
        reader.feed(line);
    EXPECT_EQ(reader.state(), State::failed);
    EXPECT_EQ(reader.failure(), Failure::malformed);
}
