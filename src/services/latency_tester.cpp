#include "services/latency_tester.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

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

// A thread with its own event loop where the probes' sockets live.
class LatencyProbeThread {
public:
    LatencyProbeThread() : home_(new QObject)
    {
        home_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, home_, &QObject::deleteLater);
        thread_.setObjectName(QStringLiteral("latency probes"));
        thread_.start();
    }
    ~LatencyProbeThread()
    {
        thread_.quit();
        thread_.wait();
    }
    Q_DISABLE_COPY_MOVE(LatencyProbeThread)

    // Starts a probe there; `report` runs there too.
    void probe(QString address, quint16 port, std::chrono::milliseconds limit,
               std::function<void(LatencyProbeResult)> report)
    {
        QObject *home = home_;
        QMetaObject::invokeMethod(home_, [home, address = std::move(address), port, limit, report = std::move(report)] {
            (new Probe(home, address, port, limit, report))->start();
        });
    }

private:
    QThread thread_;
    QObject *home_; // deleted on the thread when it ends
};

namespace {

// Waits for one probe on the probe thread; resumes on the thread of `inbox`
// from its event loop.
class ProbeOutcome {
public:
    ProbeOutcome(QObject &inbox, LatencyProbeThread &thread, const ProxyNode &node, std::chrono::milliseconds limit)
        : inbox_(&inbox), thread_(thread), address_(node.address), port_(quint16(node.port)), limit_(limit)
    {
    }

    bool await_ready() const { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        thread_.probe(address_, port_, limit_, [inbox = inbox_, waiting, this](LatencyProbeResult result) {
            QMetaObject::invokeMethod(inbox, [waiting, result, this] {
                result_ = result;
                waiting.resume();
            }, Qt::QueuedConnection);
        });
    }

    LatencyProbeResult await_resume() const { return result_; }

private:
    QObject *inbox_;
    LatencyProbeThread &thread_;
    QString address_;
    quint16 port_;
    std::chrono::milliseconds limit_;
    LatencyProbeResult result_;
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

LatencyTester::LatencyTester(std::chrono::milliseconds probeLimit)
    : probeLimit_(probeLimit), inbox_(std::make_unique<QObject>())
{
}

LatencyTester::~LatencyTester()
{
    // The probe thread first: then nothing can post to the inbox any more.
    probeThread_.reset();
    inbox_.reset();
}

QCoro::Task<QList<ProxyNode>> LatencyTester::testAll(QList<ProxyNode> nodes,
                                                     std::function<void(const ProxyNode &)> onMeasured)
{
    if (nodes.isEmpty())
        co_return nodes;

    Run run{nodes, QList<Run::Landed>(nodes.size()), {}, std::move(onMeasured)};
    for (qsizetype i = 0; i < run.input.size(); ++i)
        run.positionById.insert(run.input[i].id, i);

    std::vector<QCoro::Task<void>> lanes;
    for (qsizetype lane = 0; lane < std::min(laneCount, nodes.size()); ++lane)
        lanes.push_back(runLane(lane, run));
    for (const QCoro::Task<void> &lane : lanes)
        co_await lane;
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

QCoro::Task<void> LatencyTester::runLane(qsizetype first, Run &run)
{
    for (qsizetype position = first; position < run.input.size(); position += laneCount) {
        const ProxyNode &probed = run.input[position];
        const LatencyProbeResult result = co_await _measureOne(probed);
        const auto at = run.positionById.constFind(probed.id);
        if (at == run.positionById.cend())
            continue;
        run.landed[*at] = {position, result};
        if (run.onMeasured)
            run.onMeasured(probed.copyWith(tcpResult(result)));
    }
}

QCoro::Task<LatencyProbeResult> LatencyTester::_measureOne(ProxyNode node)
{
    if (node.port < 1 || node.port > 65535)
        co_return LatencyProbeResult{};
    if (!probeThread_)
        probeThread_ = std::make_unique<LatencyProbeThread>();
    // A named awaiter: GCC 12 mishandles some temporary awaiters.
    ProbeOutcome outcome(*inbox_, *probeThread_, node, probeLimit_);
    const LatencyProbeResult result = co_await outcome;
    co_return result;
}
