/*
 * Reads an HTTP/1.x answer a piece at a time. feed appends bytes to in_ and alternates readHead
 * and readBody until neither can progress. readHead finds the blank line, parseHead fills the
 * status and headers, and chooseFraming picks counted, chunked or until-close framing and moves
 * the state to body or done. readBody dispatches on the framing; readChunked walks each chunk
 * through its size line, its data, the line end after the data and the trailer. Each failure goes
 * through fail, which sets the failed state and drops the buffered input and body, so feed and
 * endOfStream ignore anything later.
 */
#include "common/http_response_reader.h"

#include <algorithm>
#include <optional>

namespace {

// Longest chunk size line taken (extensions included).
constexpr qsizetype maxChunkLine = 4096;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for a non-hex character; readChunked checks every character with it before adding any
// up.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips spaces and tabs in front, and also a carriage return at the back, so a value cut from a
// "\r\n" line loses its '\r'.
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.chop(1);
    return text;
}

// The first line of `bytes` without its line end; nothing while incomplete.
std::optional<QByteArrayView> firstLine(const QByteArray &bytes, qsizetype *used)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    *used = end + 1;
    QByteArrayView line(bytes.constData(), end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Comma-separated list members of a header, trimmed, empty ones dropped.
QList<QByteArrayView> listMembers(QByteArrayView value)
{
    // For " chunked , ,gzip" the members are "chunked" and "gzip": the blank one between the
    // commas is dropped.
    QList<QByteArrayView> members;
    while (true) {
        const qsizetype comma = value.indexOf(',');
        const QByteArrayView member = trimmed(comma < 0 ? value : value.first(comma));
        if (!member.isEmpty())
            members.append(member);
        if (comma < 0)
            return members;
        value = value.sliced(comma + 1);
    }
}

} // namespace

// A negative limit becomes 0, so any body byte then fails with tooLarge.
HttpResponseReader::HttpResponseReader(bool bodyless, qint64 maxBodyBytes)
    : bodyless_(bodyless), maxBodyBytes_(std::max<qint64>(maxBodyBytes, 0))
{
}

void HttpResponseReader::feed(QByteArrayView bytes)
{
    if (state_ == State::done || state_ == State::failed)
        return;
    in_.append(bytes.data(), bytes.size());
    // readHead gives true once a head is taken and the state has moved on (to another head after a
    // 1xx, or to body or done), so the loop runs again on what is left. The body paths never ask
    // for another round, because each takes all it can in one call.
    while (true) {
        if (state_ == State::head && readHead())
            continue;
        if (state_ == State::body && readBody())
            continue;
        return;
    }
}

void HttpResponseReader::endOfStream()
{
    switch (state_) {
    case State::head:
        // After an interim answer status_ is already set, so a close then reports "inside the
        // head", not "before an answer".
        fail(Failure::cut, status_ == 0 && in_.isEmpty() ? QStringLiteral("connection closed before an answer")
                                                          : QStringLiteral("connection closed inside the head"));
        return;
    case State::body:
        break;
    case State::done:
    case State::failed:
        return;
    }
    switch (framing_) {
    // Only an answer without a length or a chunked coding ends with the connection; counted and
    // chunked bodies are cut short by it.
    case Framing::untilClose:
        state_ = State::done;
        return;
    case Framing::length:
        fail(Failure::cut, QStringLiteral("connection closed %1 bytes before the announced length").arg(remaining_));
        return;
    case Framing::chunked: {
        const char *where = chunkPart_ == ChunkPart::sizeLine ? (body_.isEmpty() ? "before the first chunk" : "at a chunk size line")
            : chunkPart_ == ChunkPart::data                   ? "inside a chunk"
            : chunkPart_ == ChunkPart::dataEnd                ? "after a chunk's data"
                                                              : "inside the trailer, after the last chunk";
        fail(Failure::cut, QStringLiteral("chunked body cut %1, after %2 bytes").arg(QLatin1String(where)).arg(body_.size()));
        return;
    }
    case Framing::none:
        state_ = State::done;
        return;
    }
}

// For "HTTP/1.1 200 OK\r\n\r\nbody" the first '\n' is at 16 and "\r\n" follows, so end is 17 and
// separator is 2. The head is the first 17 bytes, without the blank line, and removing 19 bytes
// leaves "body".
bool HttpResponseReader::readHead()
{
    // The head ends with an empty line; a lone line feed counts as a line end.
    qsizetype end = -1;
    qsizetype separator = 0;
    for (qsizetype i = in_.indexOf('\n'); i >= 0; i = in_.indexOf('\n', i + 1)) {
        if (i + 1 < in_.size() && in_[i + 1] == '\n') {
            end = i + 1;
            separator = 1;
            break;
        }
        if (i + 2 < in_.size() && in_[i + 1] == '\r' && in_[i + 2] == '\n') {
            end = i + 1;
            separator = 2;
            break;
        }
    }
    // No blank line yet: this waits for more bytes, and fails only once the buffer already holds
    // more than a head may have.
    if (end < 0) {
        if (in_.size() > maxHeadBytes)
            fail(Failure::malformed, QStringLiteral("head longer than %1 bytes").arg(maxHeadBytes));
        return false;
    }
    if (end > maxHeadBytes) {
        fail(Failure::malformed, QStringLiteral("head longer than %1 bytes").arg(maxHeadBytes));
        return false;
    }
    // The head is removed from in_ whether or not it parsed, so the bytes after it are all that is
    // left.
    const bool parsed = parseHead(QByteArrayView(in_.constData(), end));
    in_.remove(0, end + separator);
    if (!parsed)
        return false;
    // An interim 1xx answer has its headers dropped and no body; returning true makes feed read
    // the next head from what is left.
    if (status_ >= 100 && status_ < 200) {
        if (status_ == 101) {
            fail(Failure::malformed, QStringLiteral("switching protocols, never asked for"));
            return false;
        }
        headers_.clear(); // an interim answer: the real one follows
        return true;
    }
    chooseFraming();
    return state_ != State::failed;
}

// The head is split at each '\n' with any '\r' dropped; every line, the last one included, ends
// with a line end, so the loop stops exactly at the end of the head.
bool HttpResponseReader::parseHead(QByteArrayView head)
{
    qsizetype at = 0;
    bool first = true;
    while (at < head.size()) {
        qsizetype end = head.indexOf('\n', at);
        if (end < 0)
            end = head.size();
        QByteArrayView line = head.sliced(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = end + 1;
        if (first) {
            first = false;
            // HTTP/1.x SP 3DIGIT [SP reason]
            if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' '
                || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11])
                || (line.size() > 12 && line[12] != ' ')) {
                fail(Failure::malformed, QStringLiteral("not an HTTP/1.x status line"));
                return false;
            }
            // The three digits become the code, e.g. "404" gives 4*100 + 0*10 + 4. "HTTP/1.1 200"
            // with no reason is taken, "HTTP/1.1 200OK" is not.
            status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Rejects an empty name, a line starting with a blank (a folded continuation) and any
        // blank inside the name.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t' || line.first(colon).contains(' ')
            || line.first(colon).contains('\t')) {
            fail(Failure::malformed, QStringLiteral("malformed header line"));
            return false;
        }
        // The count is per head, since headers_ is cleared after each interim answer.
        if (headers_.size() >= maxHeaderCount) {
            fail(Failure::malformed, QStringLiteral("more than %1 header lines").arg(maxHeaderCount));
            return false;
        }
        headers_.append({line.first(colon).toByteArray(), trimmed(line.sliced(colon + 1)).toByteArray()});
    }
    return true;
}

void HttpResponseReader::chooseFraming()
{
    // HEAD answers, 204 and 304 have no body, whatever their Content-Length or Transfer-Encoding
    // says.
    if (bodyless_ || status_ == 204 || status_ == 304) {
        state_ = State::done;
        return;
    }
    QList<QByteArrayView> codings;
    QList<QByteArrayView> lengths;
    for (const auto &[name, value] : headers_) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            codings += listMembers(value);
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths += listMembers(value);
    }
    // Transfer-Encoding is checked first, so it wins over any Content-Length. Codings from all its
    // headers are pooled, so "gzip, chunked" gives two members and fails.
    if (!codings.isEmpty()) {
        // None but chunked is ever asked for.
        if (codings.size() != 1 || codings.front().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(Failure::malformed, QStringLiteral("transfer coding other than chunked"));
            return;
        }
        framing_ = Framing::chunked;
        state_ = State::body;
        return;
    }
    if (lengths.isEmpty()) {
        framing_ = Framing::untilClose;
        state_ = State::body;
        return;
    }
    const QByteArrayView length = lengths.front();
    // Eighteen digits stay below 10^18, under the qint64 maximum of about 9.2×10^18, so toLongLong
    // cannot overflow. A sign is not a digit. Every member must equal the first byte for byte: "5,
    // 5" passes, while "5, 6" and "05, 5" fail.
    const bool digits = !length.isEmpty() && length.size() <= 18 && std::all_of(length.begin(), length.end(), isDigit);
    if (!digits || std::any_of(lengths.begin(), lengths.end(), [&](QByteArrayView other) { return other != length; })) {
        fail(Failure::malformed, QStringLiteral("unusable Content-Length"));
        return;
    }
    remaining_ = length.toLongLong();
    // A length over the limit fails before any body byte arrives; a zero length completes the
    // answer at once.
    if (remaining_ > maxBodyBytes_) {
        fail(Failure::tooLarge, QStringLiteral("announced %1 bytes").arg(remaining_));
        return;
    }
    framing_ = Framing::length;
    state_ = remaining_ == 0 ? State::done : State::body;
}

bool HttpResponseReader::readBody()
{
    switch (framing_) {
    case Framing::length:
        if (takeCountedBytes() && remaining_ == 0)
            state_ = State::done;
        return false;
    case Framing::untilClose:
        // If appending fails, fail has already emptied in_.
        if (appendBody(in_))
            in_.clear();
        return false;
    case Framing::chunked:
        return readChunked();
    case Framing::none:
        break;
    }
    return false;
}

// Moves what has arrived of the `remaining_` bytes announced into the body;
// false when nothing could be taken.
bool HttpResponseReader::takeCountedBytes()
{
    // Takes whatever is owed and buffered: with 10 bytes owed and 4 buffered it takes 4 and leaves
    // 6 owed. Bytes past the count stay in in_ and are ignored once the answer is done.
    const qsizetype taken = qsizetype(std::min<qint64>(remaining_, in_.size()));
    if (taken == 0 || !appendBody(QByteArrayView(in_.constData(), taken)))
        return false;
    in_.remove(0, taken);
    remaining_ -= taken;
    return true;
}

bool HttpResponseReader::readChunked()
{
    // Each part consumes its bytes and hands over to the next; the loop leaves on done, on failure
    // or when more bytes are needed, which is why it always gives false.
    while (state_ == State::body) {
        qsizetype used = 0;
        switch (chunkPart_) {
        case ChunkPart::sizeLine: {
            const std::optional<QByteArrayView> line = firstLine(in_, &used);
            if (!line) {
                if (in_.size() > maxChunkLine)
                    fail(Failure::malformed, QStringLiteral("chunk size line too long"));
                return false;
            }
            QByteArrayView size = *line;
            if (const qsizetype extension = size.indexOf(';'); extension >= 0)
                size = size.first(extension);
            size = trimmed(size);
            // At most 15 hex digits stay below 16^15, so the sum below cannot overflow qint64.
            // "1a;name=x" reads as 26.
            if (size.isEmpty() || size.size() > 15
                || !std::all_of(size.begin(), size.end(), [](char c) { return hexValue(c) >= 0; })) {
                fail(Failure::malformed, QStringLiteral("malformed chunk size"));
                return false;
            }
            qint64 value = 0;
            for (const char c : size)
                value = value * 16 + hexValue(c);
            in_.remove(0, used);
            if (value == 0) {
                chunkPart_ = ChunkPart::trailer;
            } else if (value > maxBodyBytes_ - body_.size()) {
                fail(Failure::tooLarge, QStringLiteral("chunk of %1 bytes after %2").arg(value).arg(body_.size()));
                return false;
            } else {
                remaining_ = value;
                chunkPart_ = ChunkPart::data;
            }
            break;
        }
        case ChunkPart::data:
            if (!takeCountedBytes())
                return false;
            if (remaining_ == 0)
                chunkPart_ = ChunkPart::dataEnd;
            break;
        case ChunkPart::dataEnd: {
            const std::optional<QByteArrayView> line = firstLine(in_, &used);
            if (!line) {
                // Without a '\n' yet, one buffered byte may be the '\r' of the line end; two or
                // more mean the data ran past its size.
                if (in_.size() > 1)
                    fail(Failure::malformed, QStringLiteral("chunk data longer than its size"));
                return false;
            }
            if (!line->isEmpty()) {
                fail(Failure::malformed, QStringLiteral("chunk data longer than its size"));
                return false;
            }
            in_.remove(0, used);
            chunkPart_ = ChunkPart::sizeLine;
            break;
        }
        // Trailer lines are counted and discarded, never added to headers_; the first empty line
        // ends the answer.
        case ChunkPart::trailer: {
            const std::optional<QByteArrayView> line = firstLine(in_, &used);
            if (!line) {
                if (in_.size() > maxHeadBytes)
                    fail(Failure::malformed, QStringLiteral("trailer too long"));
                return false;
            }
            const bool end = line->isEmpty();
            in_.remove(0, used);
            if (end) {
                state_ = State::done;
            } else if (++trailerCount_ > maxHeaderCount) {
                fail(Failure::malformed, QStringLiteral("more than %1 trailer lines").arg(maxHeaderCount));
                return false;
            }
            break;
        }
        }
    }
    return false;
}

bool HttpResponseReader::appendBody(QByteArrayView bytes)
{
    // The check comes before appending, so body_ never holds more than maxBodyBytes_.
    if (body_.size() + bytes.size() > maxBodyBytes_) {
        fail(Failure::tooLarge, QStringLiteral("body past %1 bytes").arg(maxBodyBytes_));
        return false;
    }
    body_.append(bytes.data(), bytes.size());
    return true;
}

void HttpResponseReader::fail(Failure failure, QString text)
{
    state_ = State::failed;
    failure_ = failure;
    failureText_ = std::move(text);
    // Status and headers stay, but no answer bytes remain after a failure.
    body_.clear();
    in_.clear();
}
