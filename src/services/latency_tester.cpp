#include "services/latency_tester.h"

#include "services/probe_lanes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

// How long a close may take before the socket is simply dropped. Nothing is
// ever written, so the close normally completes at once.
constexpr auto closeGrace = 1000ms;

// One connect on the probe thread: the time is read in the `connected`
// notification itself, then the connection is closed and the result handed
// to `report` (still on the probe thread). A connect still open when `limit`
// passes is dropped as timed out. Deletes itself when done.
class Probe : public QObject {
public:
    Probe(QObject *parent, QString address, quint16 port, std::chrono::milliseconds limit,
          std::function<void(LatencyProbeResult)> report)
        : QObject(parent), socket_(new QTcpSocket(this)), address_(std::move(address)), port_(port), limit_(limit),
          report_(std::move(report))
    {
    }

    void start()
    {
        socket_->setProxy(QNetworkProxy::NoProxy);
        connect(socket_, &QAbstractSocket::connected, this, &Probe::onConnected);
        connect(socket_, &QAbstractSocket::errorOccurred, this, &Probe::onEndOrError);
        connect(socket_, &QAbstractSocket::disconnected, this, &Probe::onEndOrError);
        QTimer::singleShot(limit_, this, &Probe::onLimit);
        stopwatch_.start();
        socket_->connectToHost(address_, port_);
    }

private:
    void onConnected()
    {
        result_ = {int(stopwatch_.elapsed()), LatencyFailure::none};
        socket_->disconnectFromHost();
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            finish();
        else
            QTimer::singleShot(closeGrace, this, &Probe::finish);
    }

    // A failed connect ends the probe at once; once connected, only the end
    // of the close does.
    void onEndOrError()
    {
        if (result_.latencyMs >= 0) {
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                finish();
            return;
        }
        result_.failure = socket_->error() == QAbstractSocket::ConnectionRefusedError ? LatencyFailure::refused
            : socket_->error() == QAbstractSocket::SocketTimeoutError                 ? LatencyFailure::timedOut
                                                                                       : LatencyFailure::unreachable;
        finish();
    }

    void onLimit()
    {
        if (result_.latencyMs < 0) {
            result_.failure = LatencyFailure::timedOut;
            finish();
        }
    }

    void finish()
    {
        if (finished_)
            return;
        finished_ = true;
        socket_->abort();
        report_(result_);
        deleteLater();
    }

    QTcpSocket *socket_;
    QString address_;
    quint16 port_;
    std::chrono::milliseconds limit_;
    std::function<void(LatencyProbeResult)> report_;
    QElapsedTimer stopwatch_;
    LatencyProbeResult result_;
    bool finished_ = false;
};

} // namespace

struct LatencyTester::Run {
    // What landed on a position: the measured node's position and its time.
    struct Landed {
        qsizetype probed = -1;
        LatencyProbeResult result;
    };
    const QList<ProxyNode> input;
    // Filled in per result; the result list is made once, at the end (a
    // copy of the whole list per test, not at a result).
    QList<Landed> landed;
    QHash<QString, qsizetype> positionById; // the last position of each id
    std::function<void(const ProxyNode &)> onMeasured;
};

namespace {

ProxyNode::Changes tcpResult(const LatencyProbeResult &result)
{
    ProxyNode::Changes changes;
    changes.latencyMs = result.latencyMs;
    changes.latencyKind = LatencyKind::tcp;
    changes.latencyFailure = result.failure;
    return changes;
}

} // namespace

LatencyTester::LatencyTester(std::chrono::milliseconds probeLimit) : probeLimit_(probeLimit) {}

LatencyTester::~LatencyTester() = default;

QCoro::Task<QList<ProxyNode>> LatencyTester::testAll(QList<ProxyNode> nodes,
                                                     std::function<void(const ProxyNode &)> onMeasured)
{
    if (nodes.isEmpty())
        co_return nodes;

    Run run{nodes, QList<Run::Landed>(nodes.size()), {}, std::move(onMeasured)};
    for (qsizetype i = 0; i < run.input.size(); ++i)
        run.positionById.insert(run.input[i].id, i);

    QCoro::Task<void> lanes = runInLanes(nodes.size(), laneCount, LaneOrder::strided,
                                         [this, &run](qsizetype position) { return probePosition(run, position); });
    co_await lanes;
    QList<ProxyNode> results;
    results.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const Run::Landed &landed = run.landed[i];
        if (landed.probed < 0) {
            results.append(nodes.at(i));
            continue;
        }
        results.append(nodes.at(landed.probed).copyWith(tcpResult(landed.result)));
    }
    co_return results;
}

QCoro::Task<void> LatencyTester::probePosition(Run &run, qsizetype position)
{
    const ProxyNode &probed = run.input[position];
    QCoro::Task<LatencyProbeResult> measuring = _measureOne(probed);
    const LatencyProbeResult result = co_await measuring;
    const auto at = run.positionById.constFind(probed.id);
    if (at == run.positionById.cend())
        co_return;
    run.landed[*at] = {position, result};
    if (run.onMeasured)
        run.onMeasured(probed.copyWith(tcpResult(result)));
}

QCoro::Task<LatencyProbeResult> LatencyTester::_measureOne(ProxyNode node)
{
    if (node.port < 1 || node.port > 65535)
        co_return LatencyProbeResult{};
    if (!probeThread_)
        probeThread_ = std::make_unique<ProbeThread>(QStringLiteral("latency probes"));
    const QString address = node.address;
    const auto port = quint16(node.port);
    const std::chrono::milliseconds limit = probeLimit_;
    ProbeThread::Outcome<LatencyProbeResult> outcome(
        *probeThread_, [address, port, limit](QObject *home, std::function<void(LatencyProbeResult)> report) {
            (new Probe(home, address, port, limit, std::move(report)))->start();
        });
    const LatencyProbeResult result = co_await outcome;
    co_return result;
}
