#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Takes one HTTP/1.1 response apart as its bytes arrive, and knows where its
// body ends: at its Content-Length, at the zero-length last chunk of a chunked
// body (and the empty line after the trailers), or at the end of the
// connection when neither is given. A connection that ends anywhere else has
// cut the answer short, whatever the transport says. Interim (1xx) answers
// are skipped.
class HttpResponseReader {
public:
    enum class State { head, body, done, failed };
    enum class Failure { none, malformed, cut, tooLarge };

    // `bodyless`: the answer to a HEAD request, which has no body whatever
    // its head announces. A body longer than `maxBodyBytes` (or announced so)
    // fails with Failure::tooLarge at once.
    HttpResponseReader(bool bodyless, qint64 maxBodyBytes);

    // The next bytes of the connection. Bytes after the end of the answer are
    // ignored.
    void feed(QByteArrayView bytes);
    // The connection has ended.
    void endOfStream();

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    // What went wrong, for the log: never any of the answer's bytes.
    const QString &failureText() const { return failureText_; }

    int status() const { return status_; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return headers_; }
    // The body as far as it has come, chunk framing removed.
    const QByteArray &body() const { return body_; }
    QByteArray takeBody() { return std::move(body_); }

    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr int maxHeaderCount = 256;

private:
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkPart { sizeLine, data, dataEnd, trailer };

    // Each takes what it can from in_; false when it needs more bytes (or
    // the answer failed).
    bool readHead();
    bool readBody();
    bool readChunked();
    bool takeCountedBytes();
    bool parseHead(QByteArrayView head);
    void chooseFraming();
    bool appendBody(QByteArrayView bytes);
    void fail(Failure failure, QString text);

    bool bodyless_;
    qint64 maxBodyBytes_;
    State state_ = State::head;
    Failure failure_ = Failure::none;
    QString failureText_;
    QByteArray in_; // received, not taken yet
    int status_ = 0;
    QList<QPair<QByteArray, QByteArray>> headers_;
    Framing framing_ = Framing::none;
    qint64 remaining_ = 0; // of the body (length) or of the current chunk
    ChunkPart chunkPart_ = ChunkPart::sizeLine;
    int trailerCount_ = 0;
    QByteArray body_;
};
