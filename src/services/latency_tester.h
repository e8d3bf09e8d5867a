#pragma once

#include "models/node.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class ProbeThread;

// One probe's outcome: whole milliseconds, or -1 with the reason.
struct LatencyProbeResult {
    int latencyMs = -1;
    LatencyFailure failure = LatencyFailure::unreachable;
    bool operator==(const LatencyProbeResult &) const = default;
};

// Measures how long a plain TCP connect to each node's server takes, straight
// from this machine (not through the core), and stamps it on the node as
// latencyMs: whole milliseconds, or -1 when the connect failed, with
// LatencyKind::tcp and the reason in latencyFailure.
class LatencyTester {
public:
    // At most this many connection attempts are open at once.
    static constexpr qsizetype laneCount = 16;
    // A connect that has not completed by then counts as failed (the same
    // limit as the delay test through the core), so silent servers cannot
    // hold a lane for the system's minute-long connect time-out.
    static constexpr std::chrono::milliseconds defaultProbeLimit{5000};

    explicit LatencyTester(std::chrono::milliseconds probeLimit = defaultProbeLimit);
    virtual ~LatencyTester();
    Q_DISABLE_COPY_MOVE(LatencyTester)

    // The nodes in their input order, each a copy with latencyMs set. Lane k
    // probes positions k, k + 16, k + 32, ... one after another; `onMeasured`
    // gets each updated node as soon as its probe finishes. When ids repeat,
    // the measurement lands on the last position holding that id. An empty
    // list returns at once. Never throws.
    QCoro::Task<QList<ProxyNode>> testAll(QList<ProxyNode> nodes, std::function<void(const ProxyNode &)> onMeasured);

    // Connect time to the node's address and port, name resolution included;
    // -1 on any failure, and when the probe limit passes first. The connect runs on a thread of the tester's own, so
    // a busy caller neither delays it nor inflates the time taken; the result
    // comes back on the caller's thread. Virtual so that tests can decide
    // when a probe ends.
    virtual QCoro::Task<LatencyProbeResult> _measureOne(ProxyNode node);

private:
    struct Run;
    QCoro::Task<void> probePosition(Run &run, qsizetype position);

    std::chrono::milliseconds probeLimit_;
    std::unique_ptr<ProbeThread> probeThread_; // started by the first probe
};
