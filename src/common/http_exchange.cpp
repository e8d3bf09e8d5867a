/*
 * Runs one HTTP exchange over its own TCP or TLS socket and settles on a single outcome. start
 * opens the connection and arms the time limit. The request is written once the connection, or the
 * TLS handshake, is up; arriving bytes go to the HttpResponseReader, and socket errors or the end
 * of the connection settle the outcome. finish keeps only the first outcome, stops the timer, cuts
 * the socket and emits finished through the event loop.
 */
#include "common/http_exchange.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

HttpExchange::HttpExchange(QUrl url, QByteArray request, bool bodyless, qint64 maxBodyBytes,
                           std::chrono::milliseconds limit)
    : url_(std::move(url)), request_(std::move(request)), reader_(bodyless, maxBodyBytes)
{
    limit_.setSingleShot(true);
    limit_.setInterval(limit);
    // The limit covers connecting, the TLS handshake, sending and reading alike.
    connect(&limit_, &QTimer::timeout, this, [this] { finish(Outcome::timedOut); });
}

HttpExchange::~HttpExchange()
{
    if (socket_) {
        // Disconnecting first keeps the signals abort may raise from reaching an exchange that is
        // being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

void HttpExchange::start()
{
    const bool secure = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(url_.port(secure ? 443 : 80));
    if (secure) {
        auto *tls = new QSslSocket;
        socket_.reset(tls);
        // Over TLS the request is written only after encryption is set up, not when TCP connects.
        connect(tls, &QSslSocket::encrypted, this, &HttpExchange::onConnected);
    } else {
        socket_ = std::make_unique<QTcpSocket>();
        connect(socket_.get(), &QTcpSocket::connected, this, &HttpExchange::onConnected);
    }
    // Straight out, never through the proxy this program may have set up.
    socket_->setProxy(QNetworkProxy::NoProxy);
    connect(socket_.get(), &QTcpSocket::readyRead, this, &HttpExchange::onReadable);
    connect(socket_.get(), &QTcpSocket::disconnected, this, &HttpExchange::onEnded);
    connect(socket_.get(), &QTcpSocket::errorOccurred, this, &HttpExchange::onSocketError);
    limit_.start();
    if (secure)
        static_cast<QSslSocket *>(socket_.get())->connectToHostEncrypted(url_.host(), port);
    else
        socket_->connectToHost(url_.host(), port);
}

void HttpExchange::onConnected()
{
    socket_->write(request_);
}

void HttpExchange::onReadable()
{
    // Bytes that arrive after an outcome is settled are ignored.
    if (outcome_ != Outcome::pending)
        return;
    reader_.feed(socket_->readAll());
    settleFromReader();
}

// The connection ended: whether the answer was whole is the reader's to say.
void HttpExchange::onEnded()
{
    if (outcome_ != Outcome::pending)
        return;
    reader_.feed(socket_->readAll());
    reader_.endOfStream();
    settleFromReader();
}

void HttpExchange::onSocketError()
{
    if (outcome_ != Outcome::pending)
        return;
    switch (socket_->error()) {
    // The peer closing the connection is an ordinary end; the reader decides whether the answer
    // was whole.
    case QAbstractSocket::RemoteHostClosedError:
        onEnded();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        finish(Outcome::refused, socket_->errorString());
        return;
    case QAbstractSocket::HostNotFoundError:
        finish(Outcome::hostNotFound, socket_->errorString());
        return;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        finish(Outcome::tlsFailed, socket_->errorString());
        return;
    default:
        finish(Outcome::networkError, socket_->errorString());
        return;
    }
}

void HttpExchange::settleFromReader()
{
    switch (reader_.state()) {
    case HttpResponseReader::State::head:
    case HttpResponseReader::State::body:
        return;
    case HttpResponseReader::State::done:
        finish(Outcome::answered);
        return;
    case HttpResponseReader::State::failed:
        break;
    }
    switch (reader_.failure()) {
    case HttpResponseReader::Failure::tooLarge:
        finish(Outcome::tooLarge, reader_.failureText());
        return;
    case HttpResponseReader::Failure::cut:
        finish(Outcome::closedEarly, reader_.failureText());
        return;
    case HttpResponseReader::Failure::malformed:
    // A failure without a recorded reason is reported as a malformed answer.
    case HttpResponseReader::Failure::none:
        finish(Outcome::malformed, reader_.failureText());
        return;
    }
}

void HttpExchange::finish(Outcome outcome, QString detail)
{
    if (outcome_ != Outcome::pending)
        return;
    outcome_ = outcome;
    detail_ = std::move(detail);
    limit_.stop();
    // Nothing more is read: a body past its limit stops here.
    socket_->disconnect(this);
    socket_->abort();
    // Queued, so the awaiting coroutine resumes from the event loop after the current socket or
    // timer handler has returned.
    QMetaObject::invokeMethod(this, &HttpExchange::finished, Qt::QueuedConnection);
}
