#pragma once

#include "models/node.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class CoreProcess;
class ProbeThread;
class QTemporaryFile;
class XrayService;

// Measures each node by an HTTP request through it with the real core: a
// temporary core of its own (never the connected one, never on the fixed
// inbound ports) holds one outbound per node, each reached through its own
// SOCKS inbound on a free loopback port. A node's delay is the time from the
// start of its request to the response's status line; a 200 or 204 counts,
// anything else, or nothing within `requestLimit`, is -1. The result carries
// LatencyKind::url.
class RealDelayTester : public QObject {
    Q_OBJECT
public:
    // At most this many requests are in flight at once.
    static constexpr qsizetype laneCount = 16;
    // One temporary core holds at most this many outbounds; longer lists are
    // measured in batches, one core after the other.
    static constexpr qsizetype batchLimit = 256;
    static constexpr std::chrono::milliseconds requestLimit{5000};
    static constexpr std::chrono::milliseconds coreStartLimit{10000};

    // `xray` tells where the core's executable is.
    explicit RealDelayTester(const XrayService &xray);
    // Kills a temporary core that still runs.
    ~RealDelayTester() override;
    Q_DISABLE_COPY_MOVE(RealDelayTester)

    // The nodes in their input order, each a copy with latencyMs and
    // latencyKind set; `onMeasured` gets each one as its request ends. A
    // node whose outbound the configuration builder rejects fails alone; a
    // probe URL that is not http or https fails every node. When ids repeat,
    // the result lands on the last position holding that id. A cancelled run
    // returns at once with the nodes not yet measured unchanged. One run at a
    // time; never throws.
    QCoro::Task<QList<ProxyNode>> testAll(QList<ProxyNode> nodes, QString probeUrl,
                                          std::function<void(const ProxyNode &)> onMeasured);
    // Ends the running test: no more results, the temporary core stopped.
    void cancel();
    bool isRunning() const { return running_; }

Q_SIGNALS:
    // A temporary core accepts on all its inbounds: its process id, its
    // inbound ports and how long it took from the start of the process.
    void coreReady(qint64 processId, const QList<quint16> &inboundPorts, qint64 startMilliseconds);

private:
    struct Batch;
    struct Run;
    QCoro::Task<void> runBatch(Run &run, qsizetype from, qsizetype to);
    QCoro::Task<void> requestThrough(Run &run, const Batch &batch, qsizetype entry);
    QCoro::Task<bool> startCore(const Batch &batch);
    QCoro::Task<void> stopCore();

    const XrayService &xray_;
    std::unique_ptr<CoreProcess> core_; // the temporary core of the batch under way
    std::unique_ptr<QTemporaryFile> coreConfig_; // its configuration, removed with it
    std::unique_ptr<ProbeThread> requestThread_;
    bool running_ = false;
    bool cancelled_ = false;
};
