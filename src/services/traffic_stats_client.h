#pragma once

#include "models/traffic.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkReply;

// Reads the running core's traffic from its statistics service (the gRPC
// method QueryStats on the core's API inbound, called over Qt's cleartext
// HTTP/2) once an `interval` while started. Each reading resets the
// counters, so it reports the bytes since the one before. Everything runs on
// this object's thread. A failed reading is skipped and noted in the debug
// log once per run of failures.
class TrafficStatsClient : public QObject {
    Q_OBJECT
public:
    TrafficStatsClient();
    ~TrafficStatsClient() override;
    Q_DISABLE_COPY_MOVE(TrafficStatsClient)

    std::chrono::milliseconds interval{1000};
    // How long one reading may take before it counts as failed.
    std::chrono::milliseconds queryTimeout{900};

    // Starts reading from the API inbound on 127.0.0.1:`apiPort`, the first
    // reading after one interval; a running start is stopped first.
    void start(quint16 apiPort);
    // Stops reading; a reading under way is cancelled and never reported.
    void stop();
    bool isActive() const;

    // Readings asked of the core since this object was made.
    int queriesSent() const { return queriesSent_; }
    // The full name of the service that answered last ("xray.app.stats.
    // command.StatsService" or the v2ray one); empty before any answer.
    QString answeringService() const;

Q_SIGNALS:
    // The proxy outbounds' bytes since the previous reading (or since
    // start()), and the time that covers.
    void measured(TrafficCounters sinceLast, std::chrono::milliseconds elapsed);

private:
    struct Session;
    // `retry`: the same reading again under the service's other name.
    void query(bool retry = false);
    void finish(QNetworkReply *reply, int service, bool retry);

    std::unique_ptr<Session> session_;
    int queriesSent_ = 0;
    // Which of the service's names answered last; the same core answers
    // under the same name again. -1 before any answer.
    int answeringName_ = -1;
};
