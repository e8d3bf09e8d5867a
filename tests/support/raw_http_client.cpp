#include "support/raw_http_client.h"

#include "support/wait.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>

using testing_support::waitUntil;

QByteArray RawHttpClient::Answer::header(QByteArrayView name) const
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && QByteArrayView(line).first(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RawHttpClient::RawHttpClient(quint16 port)
{
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_.connectToHost(QHostAddress::LocalHost, port);
    // Over when connected, and also when the server has closed at once.
    waitUntil([this] {
        const auto state = socket_.state();
        return state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState;
    });
}

void RawHttpClient::send(QByteArrayView bytes)
{
    socket_.write(bytes.data(), bytes.size());
    socket_.flush();
}

bool RawHttpClient::trickle(QByteArrayView bytes, std::chrono::milliseconds gap)
{
    for (char byte : bytes) {
        if (!isConnected())
            return false;
        socket_.write(&byte, 1);
        socket_.flush();
        // Back to the event loop, so that the server takes each byte on its own.
        QEventLoop loop;
        QTimer::singleShot(gap, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return isConnected();
}

std::optional<RawHttpClient::Answer> RawHttpClient::nextAnswer(bool toHead, std::chrono::milliseconds timeout)
{
    std::optional<Answer> answer;
    waitUntil([&] { return (answer = takeAnswer(toHead)).has_value() || closed_; }, timeout);
    if (!answer)
        answer = takeAnswer(toHead); // the server may have closed right after answering
    return answer;
}

std::optional<RawHttpClient::Answer> RawHttpClient::takeAnswer(bool toHead)
{
    const qsizetype headEnd = received_.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    Answer answer;
    answer.head = received_.left(headEnd);
    const QByteArray statusLine = answer.head.left(answer.head.indexOf("\r\n"));
    if (!statusLine.startsWith("HTTP/1.1 "))
        return std::nullopt;
    answer.status = statusLine.mid(9, 3).toInt();
    const qsizetype length = toHead ? 0 : answer.header("content-length").toLongLong();
    if (received_.size() < headEnd + 4 + length)
        return std::nullopt;
    answer.body = received_.mid(headEnd + 4, length);
    received_.remove(0, headEnd + 4 + length);
    return answer;
}

bool RawHttpClient::waitClosed(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return closed_; }, timeout);
}
