/*
 * Serves HTTP/1.1 on the loopback address. LocalHttpResponder listens and turns each accepted
 * socket into a LocalHttpConnection. The connection reads a request head line by line, checks it,
 * drops any body, passes method, path and host to the shared handler, and writes the answer before
 * reading the next request. Each connection moves from head to body to answering, and into closing
 * when it refuses a request, is cut, or answers one that asked to close; pump() drives these
 * phases whenever bytes arrive or an answer is fully written. Connections share the responder's
 * handler, limits and open list by reference, and each removes itself from that list when cut or
 * destroyed, so admit() counts only live places.
 */
#include "common/local_http_responder.h"

#include "common/errors.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// What Qt may hold of a connection's input while an answer is on its way;
// beyond it TCP's flow control holds the client back.
constexpr qint64 socketReadBuffer = 64 * 1024;

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isTokenChar(char c)
{
    // The token characters used for methods and field names: letters, digits and this fixed set of
    // symbols.
    return isAlpha(c) || isDigit(c) || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    // An empty view is not a token, so a method or field name of zero length is refused.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible ASCII, space, tab and bytes from 0x80 up: no other control characters.
bool isFieldValue(QByteArrayView value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        // Cast to unsigned so bytes from 0x80 up compare above 0x20 instead of as negative chars.
        const auto byte = static_cast<uchar>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters of a URI outside a fragment, with every "%" starting a
// percent-encoded byte.
bool isTargetText(QByteArrayView target)
{
    for (qsizetype i = 0; i < target.size(); ++i) {
        const char c = target[i];
        if (c == '%') {
            // A "%" needs two hex digits after it inside the view, so "ab%4" fails: i is 2, and i
            // + 2 = 4 is not below the size 4.
            if (i + 2 >= target.size() || !isHexDigit(target[i + 1]) || !isHexDigit(target[i + 2]))
                return false;
            // Skips the two hex digits; the loop's own ++i then moves past the escape.
            i += 2;
        } else if (!isAlpha(c) && !isDigit(c) && !QByteArrayView("-._~!$&'()*+,;=:@/?[]").contains(c)) {
            return false;
        }
    }
    return true;
}

// The path a request target names: origin form ("/a/b?q"), absolute form
// ("http://host/a/b?q") or "*" for OPTIONS. Nothing for anything else.
std::optional<QString> pathOf(QByteArrayView method, QByteArrayView target)
{
    // "*" is a target only for OPTIONS; "GET *" gets nothing back and so a 400.
    if (target == "*")
        return method == "OPTIONS" ? std::optional<QString>(QStringLiteral("*")) : std::nullopt;
    if (target.isEmpty() || !isTargetText(target))
        return std::nullopt;
    // Origin form: the part before "?" is percent-decoded and the query is dropped, so
    // "/a%20b?q=1" gives "/a b".
    if (target.startsWith('/')) {
        const qsizetype query = target.indexOf('?');
        return QUrl::fromPercentEncoding(target.first(query < 0 ? target.size() : query).toByteArray());
    }
    // Anything else must parse strictly as an absolute http URL with a host; an https URL or one
    // without a host gives nothing.
    const QUrl url = QUrl::fromEncoded(target.toByteArray(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool hasCloseToken(QByteArrayView connection)
{
    // Walks the comma-separated options; "keep-alive, Close" matches because each option is
    // trimmed and compared without regard to case.
    while (!connection.isEmpty()) {
        const qsizetype comma = connection.indexOf(',');
        const QByteArrayView option = comma < 0 ? connection : connection.first(comma);
        if (trimmedOws(option).compare("close", Qt::CaseInsensitive) == 0)
            return true;
        connection = comma < 0 ? QByteArrayView() : connection.sliced(comma + 1);
    }
    return false;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    // A status not listed here, such as one chosen by the handler, gets an empty phrase, leaving
    // "HTTP/1.1 302 " before the line end.
    default: return {};
    }
}

} // namespace

// One client connection: reads requests one after the other and answers each
// before it looks at the next.
class LocalHttpConnection : public QObject {
public:
    LocalHttpConnection(QTcpSocket *socket, const LocalHttpResponder::Handler &handler,
                        const LocalHttpLimits &limits, std::list<LocalHttpConnection *> &open, QObject *parent);
    // Leaving here frees the place even when the connection goes through deleteLater or with its
    // parent server.
    ~LocalHttpConnection() override { leave(); }

    // Whether it waits for (the rest of) a request, and since when.
    bool waitsForRequest() const { return phase_ == Phase::head; }
    std::chrono::steady_clock::time_point waitingSince() const { return waitingSince_; }
    // Closes the connection without an answer.
    void cut();

private:
    // head reads lines, body discards Content-Length bytes, answering waits until the answer is
    // fully written, and closing reads nothing more.
    enum class Phase { head, body, answering, closing };
    // A refusal: the status the responder answers with, then closes.
    using Refusal = std::optional<int>;

    // Parse state of one request, reset by startRequest() before each head.
    struct Head {
        bool requestLineSeen = false;
        bool complete = false;
        // Bytes of head lines taken so far, line ends included, checked against maxHeadBytes.
        qsizetype size = 0;
        QByteArray method;
        QString path;
        // Stays null unless the target was absolute; pump() uses isNull to prefer it over the Host
        // header.
        QByteArray targetHost; // of an absolute target
        QByteArray hostHeader;
        bool http10 = false;
        int headerCount = 0;
        int hostCount = 0;
        bool hasLength = false;
        // Body bytes still to discard, counted down by readBody().
        qint64 length = 0;
        bool close = false;
    };

    void pump();
    bool readHead();
    bool readBody();
    Refusal takeLine(QByteArrayView line);
    Refusal takeRequestLine(QByteArrayView line);
    Refusal takeHeaderLine(QByteArrayView line);
    void startRequest();
    void write(int status, const QByteArray &contentType, const QByteArray &body, bool close);
    void refuse(int status);
    void cutIfIdle();
    void leave();

    QTcpSocket *socket_;
    // These refer to the responder's own members, which must outlive every connection.
    const LocalHttpResponder::Handler &handler_;
    const LocalHttpLimits &limits_;
    std::list<LocalHttpConnection *> &open_;
    // deadline_ bounds a whole request and then the taking of its answer; idle_ only cuts a
    // connection that has sent nothing of its next request.
    QTimer deadline_;
    QTimer idle_;
    std::chrono::steady_clock::time_point waitingSince_;
    Phase phase_ = Phase::head;
    // Holds only what was read while looking for a line end; everything else stays in the socket.
    QByteArray in_; // read from the socket, not yet parsed
    Head head_;
};

LocalHttpConnection::LocalHttpConnection(QTcpSocket *socket, const LocalHttpResponder::Handler &handler,
                                         const LocalHttpLimits &limits, std::list<LocalHttpConnection *> &open,
                                         QObject *parent)
    : QObject(parent), socket_(socket), handler_(handler), limits_(limits), open_(open)
{
    // Registers before anything can cut it, so leave() in cut() or the destructor always finds it.
    open_.push_back(this);
    socket_->setParent(this);
    // Caps Qt's buffer for this socket's input.
    socket_->setReadBufferSize(socketReadBuffer);
    deadline_.setSingleShot(true);
    deadline_.setInterval(limits_.requestTimeout);
    idle_.setSingleShot(true);
    // The idle time never outlasts the deadline; with the defaults, min(1500 ms, 10000 ms) is 1500
    // ms.
    idle_.setInterval(std::min(limits_.idleTimeout, limits_.requestTimeout));
    connect(&deadline_, &QTimer::timeout, this, &LocalHttpConnection::cut);
    connect(&idle_, &QTimer::timeout, this, &LocalHttpConnection::cutIfIdle);
    connect(socket_, &QTcpSocket::readyRead, this, &LocalHttpConnection::pump);
    // Only once an answer has been fully flushed does the next request start, and pump() then
    // parses any pipelined bytes already waiting.
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (phase_ == Phase::answering && socket_->bytesToWrite() == 0) {
            startRequest();
            pump();
        }
    });
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Deletes the connection only when the error has left the socket unconnected.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    // Arms the timers and parses bytes that may have arrived before readyRead was connected.
    startRequest();
    pump();
}

void LocalHttpConnection::startRequest()
{
    phase_ = Phase::head;
    head_ = {};
    // Resets for every request, so admit() ranks connections by how long their current request has
    // been outstanding.
    waitingSince_ = std::chrono::steady_clock::now();
    // Restarting here counts the next request's time from the end of the previous answer.
    deadline_.start();
    idle_.start();
}

void LocalHttpConnection::cut()
{
    // Frees the place at once, because deleteLater destroys the object only later and admit()
    // needs the count now.
    leave();
    // closing stops pump() and the bytesWritten handler from starting another request.
    phase_ = Phase::closing;
    deadline_.stop();
    idle_.stop();
    // abort() drops unsent data, unlike the disconnectFromHost() used after an answer.
    socket_->abort();
    deleteLater();
}

void LocalHttpConnection::cutIfIdle()
{
    // Cuts only when no byte of the next request is counted, buffered or waiting in the socket; a
    // half-sent request is left to deadline_.
    if (phase_ == Phase::head && head_.size == 0 && in_.isEmpty() && socket_->bytesAvailable() == 0)
        cut();
}

// Gives up its place: the responder may admit another connection in it.
void LocalHttpConnection::leave()
{
    open_.remove(this);
}

void LocalHttpConnection::pump()
{
    // Head and body can finish in one call, but after write() the phase is answering or closing,
    // so each call answers at most one request.
    while (true) {
        switch (phase_) {
        case Phase::head:
            if (!readHead())
                return;
            phase_ = Phase::body;
            break;
        case Phase::body: {
            if (!readBody())
                return;
            const LocalHttpAnswer answer = handler_(LocalHttpRequest{
                head_.method, head_.path, head_.targetHost.isNull() ? head_.hostHeader : head_.targetHost});
            // An HTTP/1.0 request always gets a closing answer.
            write(answer.status, answer.contentType, answer.body, head_.close || head_.http10);
            break;
        }
        case Phase::answering:
        case Phase::closing:
            return;
        }
    }
}

// True once a whole head is parsed; false while more is needed or when the
// request has been refused.
bool LocalHttpConnection::readHead()
{
    while (true) {
        const qsizetype lineEnd = in_.indexOf('\n');
        if (lineEnd < 0) {
            // One byte past the limit tells an oversized head from one that is
            // exactly at it.
            const qint64 room = limits_.maxHeadBytes + 1 - head_.size - in_.size();
            // Otherwise waits for the next readyRead with what it has.
            if (room > 0 && socket_->bytesAvailable() > 0) {
                in_ += socket_->read(room);
                continue;
            }
            if (room <= 0)
                refuse(head_.requestLineSeen ? 431 : 414);
            return false;
        }
        // The line is counted before it is parsed, so a complete line that crosses the limit is
        // refused too.
        head_.size += lineEnd + 1;
        if (head_.size > limits_.maxHeadBytes) {
            refuse(head_.requestLineSeen ? 431 : 414);
            return false;
        }
        // The view points into in_, so takeLine must copy what it keeps before in_.remove() runs.
        QByteArrayView line(in_.constData(), lineEnd);
        if (!line.endsWith('\r')) {
            refuse(400); // a bare line feed
            return false;
        }
        // Passes the line without its "\r".
        const Refusal refusal = takeLine(line.chopped(1));
        in_.remove(0, lineEnd + 1);
        if (refusal) {
            refuse(*refusal);
            return false;
        }
        if (head_.complete)
            return true;
    }
}

bool LocalHttpConnection::readBody()
{
    // Buffered bytes go first, then the socket is skipped; with 100 to drop and 30 buffered, 70
    // remain for skip().
    const qint64 buffered = std::min<qint64>(head_.length, in_.size());
    in_.remove(0, buffered);
    head_.length -= buffered;
    if (head_.length > 0)
        head_.length -= std::max<qint64>(0, socket_->skip(head_.length));
    return head_.length == 0;
}

LocalHttpConnection::Refusal LocalHttpConnection::takeLine(QByteArrayView line)
{
    if (!head_.requestLineSeen) {
        if (line.isEmpty())
            return std::nullopt; // stray line ends before a request are allowed
        head_.requestLineSeen = true;
        return takeRequestLine(line);
    }
    if (!line.isEmpty())
        return takeHeaderLine(line);
    // The empty line ends the head: HTTP/1.1 needs exactly one Host, and HTTP/1.0 allows at most
    // one.
    head_.complete = true;
    if (head_.hostCount > 1 || (!head_.http10 && head_.hostCount == 0))
        return 400;
    return std::nullopt;
}

// method SP request-target SP HTTP-version
LocalHttpConnection::Refusal LocalHttpConnection::takeRequestLine(QByteArrayView line)
{
    // Exactly two single spaces: "GET  / HTTP/1.1" leaves an empty target, which pathOf refuses
    // with 400.
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0)
        return 400;
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!isToken(method))
        return 400;
    head_.method = method.toByteArray();
    // The version must be exactly "HTTP/d.d", eight bytes.
    if (version.size() != 8 || !version.startsWith("HTTP/") || !isDigit(version[5]) || version[6] != '.'
        || !isDigit(version[7]))
        return 400;
    // "HTTP/2.0" gets 505, while "HTTP/1.2" is taken as a 1.x request that is not 1.0.
    if (version[5] != '1')
        return 505;
    head_.http10 = version[7] == '0';
    // A 2xx answer to CONNECT would turn the connection into a tunnel.
    if (method == "CONNECT")
        return 405;
    const std::optional<QString> path = pathOf(method, target);
    if (!path)
        return 400;
    head_.path = *path;
    // Keeps an absolute target's authority, such as "host:8080", still percent-encoded.
    if (!target.startsWith('/') && target != "*")
        head_.targetHost = QUrl::fromEncoded(target.toByteArray()).authority(QUrl::FullyEncoded).toUtf8();
    return std::nullopt;
}

// field-name ":" OWS field-value OWS
LocalHttpConnection::Refusal LocalHttpConnection::takeHeaderLine(QByteArrayView line)
{
    // A line that starts with whitespace continues the previous field.
    if (line.front() == ' ' || line.front() == '\t')
        return 400; // a folded continuation line
    // Counted before any other check, so malformed lines use up the count too.
    if (++head_.headerCount > limits_.maxHeaderCount)
        return 431;
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || !isToken(line.first(colon)))
        return 400;
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
    if (!isFieldValue(value))
        return 400;

    // Every Host line is counted and the last value kept; takeLine refuses more than one.
    if (name.compare("host", Qt::CaseInsensitive) == 0) {
        ++head_.hostCount;
        head_.hostHeader = value.toByteArray();
    } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
        // A second Content-Length is refused even with the same value, and only plain digits are
        // accepted.
        if (head_.hasLength || value.isEmpty() || !std::all_of(value.begin(), value.end(), isDigit))
            return 400;
        head_.hasLength = true;
        // Longer than any limit can be, and too long to overflow when read.
        if (value.size() > 18 || value.toLongLong() > limits_.maxBodyBytes)
            return 413;
        head_.length = value.toLongLong();
    } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
        return 501; // bodies come with a length or not at all
    } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
        // Once any Connection header asks to close, the flag stays set.
        head_.close = head_.close || hasCloseToken(value);
    }
    return std::nullopt;
}

void LocalHttpConnection::write(int status, const QByteArray &contentType, const QByteArray &body, bool close)
{
    // The status line always says HTTP/1.1, even to an HTTP/1.0 client.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // Content-Length gives the body's size even for HEAD, where the body is not sent.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Nothing served here is to be run as another type or kept.
    out += "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    // Compared as sent, so only the exact method "HEAD" leaves the body out.
    if (head_.method != "HEAD")
        out += body;
    socket_->write(out);
    deadline_.start(); // now bounds the taking of the answer
    if (close) {
        phase_ = Phase::closing;
        // disconnectFromHost() sends the pending answer before closing, and disconnected then
        // deletes the connection.
        socket_->disconnectFromHost();
    } else {
        phase_ = Phase::answering;
    }
}

void LocalHttpConnection::refuse(int status)
{
    // The body is the lowercased reason phrase, such as "bad request", and the connection always
    // closes.
    write(status, "text/plain", reasonPhrase(status).toLower(), true);
}

LocalHttpResponder::LocalHttpResponder(Handler handler, LocalHttpLimits limits)
    : handler_(std::move(handler)), limits_(limits)
{
}

LocalHttpResponder::~LocalHttpResponder() = default;

void LocalHttpResponder::listen(quint16 port)
{
    // Kept only once listening succeeds; if listen() fails, the server is freed as the exception
    // leaves.
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress::LocalHost, port))
        throw PlatformError(server->errorString());
    // The lambda reads server_, which already holds this server by the time the event loop emits
    // the signal.
    QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] {
        // Takes every pending socket in one signal.
        while (QTcpSocket *socket = server_->nextPendingConnection())
            admit(socket);
    });
    server_ = std::move(server);
}

void LocalHttpResponder::admit(QTcpSocket *socket)
{
    // At the limit, only a connection still in its head phase can be evicted; if all are busy with
    // a body or an answer, the new socket is dropped.
    if (qsizetype(open_.size()) >= limits_.maxConnections) {
        // Tarvo's own readers send their request at once; a connection still
        // without a whole one is the least likely to be needed.
        LocalHttpConnection *longestWaiting = nullptr;
        for (LocalHttpConnection *connection : open_)
            if (connection->waitsForRequest()
                && (!longestWaiting || connection->waitingSince() < longestWaiting->waitingSince()))
                longestWaiting = connection;
        if (!longestWaiting) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // cut() leaves open_ at once, so the count drops before the new connection registers.
        longestWaiting->cut();
    }
    // The server becomes the connection's parent, and the connection adds itself to open_.
    new LocalHttpConnection(socket, handler_, limits_, open_, server_.get());
}

quint16 LocalHttpResponder::port() const
{
    // 0 until listen() has succeeded.
    return server_ ? server_->serverPort() : 0;
}
