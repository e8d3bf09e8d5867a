#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

// A DNS server for tests on 127.0.0.1 (UDP, a free port), in the event loop
// of the thread that made it. It answers A queries for the names it was
// given, an empty answer for their other types, NXDOMAIN for the rest, and
// counts the queries for every name, so that a test can tell which resolver
// a program asked about which name.
class CountingDnsServer : public QObject {
    Q_OBJECT
public:
    // Names in lower case without the final dot.
    explicit CountingDnsServer(QHash<QByteArray, QHostAddress> names = {});

    quint16 port() const { return socket_.localPort(); }
    int queriesFor(const QByteArray &name) const { return queries_.value(name); }
    int totalQueries() const;

private:
    void answerPending();
    QByteArray answer(const QByteArray &query);

    QUdpSocket socket_;
    QHash<QByteArray, QHostAddress> names_;
    QHash<QByteArray, int> queries_;
};
