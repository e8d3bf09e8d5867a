#include "support/counting_dns_server.h"

#include <QNetworkDatagram>
#include <QtEndian>

#include <numeric>

namespace {

constexpr int headerBytes = 12;
constexpr quint16 typeA = 1;
constexpr quint16 noError = 0;
constexpr quint16 nameError = 3;

void appendU16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

} // namespace

CountingDnsServer::CountingDnsServer(QHash<QByteArray, QHostAddress> names) : names_(std::move(names))
{
    socket_.bind(QHostAddress::LocalHost, 0);
    connect(&socket_, &QUdpSocket::readyRead, this, &CountingDnsServer::answerPending);
}

int CountingDnsServer::totalQueries() const
{
    return std::accumulate(queries_.cbegin(), queries_.cend(), 0);
}

void CountingDnsServer::answerPending()
{
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        const QByteArray reply = answer(datagram.data());
        if (!reply.isEmpty())
            socket_.writeDatagram(datagram.makeReply(reply));
    }
}

// One question, as every resolver sends; anything else goes unanswered.
QByteArray CountingDnsServer::answer(const QByteArray &query)
{
    if (query.size() < headerBytes || qFromBigEndian<quint16>(query.constData() + 4) != 1)
        return {};
    QByteArray name;
    qsizetype at = headerBytes;
    while (at < query.size() && query[at] != 0) {
        const int length = quint8(query[at]);
        if (length > 63 || at + 1 + length >= query.size())
            return {};
        if (!name.isEmpty())
            name += '.';
        name += query.mid(at + 1, length).toLower();
        at += 1 + length;
    }
    if (at + 5 > query.size())
        return {};
    const qsizetype questionEnd = at + 5;
    const quint16 type = qFromBigEndian<quint16>(query.constData() + at + 1);
    ++queries_[name];

    const auto known = names_.constFind(name);
    const bool answered = known != names_.cend() && type == typeA;
    QByteArray reply = query.left(2);
    const quint16 recursionDesired = quint8(query[2]) & 0x01;
    appendU16(reply, quint16(0x8080 | (recursionDesired << 8) | (known == names_.cend() ? nameError : noError)));
    appendU16(reply, 1);
    appendU16(reply, answered ? 1 : 0);
    appendU16(reply, 0);
    appendU16(reply, 0);
    reply += query.mid(headerBytes, questionEnd - headerBytes);
    if (answered) {
        appendU16(reply, 0xc000 | headerBytes); // the name, as in the question
        appendU16(reply, typeA);
        appendU16(reply, 1); // IN
        appendU16(reply, 0);
        appendU16(reply, 60); // TTL
        appendU16(reply, 4);
        const quint32 address = known->toIPv4Address();
        appendU16(reply, quint16(address >> 16));
        appendU16(reply, quint16(address & 0xffff));
    }
    return reply;
}
