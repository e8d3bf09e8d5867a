#include "services/latency_tester.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroAbstractSocket>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits until a connection attempt has ended, either way. (QCoro's
// waitForConnected only listens for success, so a refused connect would
// wait for its time-out.) The coroutine resumes from the event loop, never
// inside the socket's own signal, so the socket may be destroyed after it.
class ConnectAttempt {
public:
    explicit ConnectAttempt(QTcpSocket &socket) : socket_(socket) {}

    bool await_ready() const { return !inProgress(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto ended = [this, waiting] {
            QObject::disconnect(onConnected_);
            QObject::disconnect(onError_);
            QTimer::singleShot(0, &socket_, [waiting] { waiting.resume(); });
        };
        onConnected_ = QObject::connect(&socket_, &QAbstractSocket::connected, ended);
        onError_ = QObject::connect(&socket_, &QAbstractSocket::errorOccurred, ended);
    }

    bool await_resume() const { return socket_.state() == QAbstractSocket::ConnectedState; }

private:
    bool inProgress() const
    {
        const auto state = socket_.state();
        return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState;
    }

    QTcpSocket &socket_;
    QMetaObject::Connection onConnected_;
    QMetaObject::Connection onError_;
};

// How long a close may take before the socket is simply dropped. Nothing is
// ever written, so the close normally completes at once.
constexpr auto closeGrace = 1000ms;

} // namespace

struct LatencyTester::Run {
    const QList<ProxyNode> input;
    QList<ProxyNode> results;
    QHash<QString, qsizetype> positionById; // the last position of each id
    std::function<void(const ProxyNode &)> onMeasured;
};

QCoro::Task<QList<ProxyNode>> LatencyTester::testAll(QList<ProxyNode> nodes,
                                                     std::function<void(const ProxyNode &)> onMeasured)
{
    if (nodes.isEmpty())
        co_return nodes;

    Run run{nodes, nodes, {}, std::move(onMeasured)};
    for (qsizetype i = 0; i < nodes.size(); ++i)
        run.positionById.insert(nodes[i].id, i);

    std::vector<QCoro::Task<void>> lanes;
    for (qsizetype lane = 0; lane < std::min(laneCount, nodes.size()); ++lane)
        lanes.push_back(runLane(lane, run));
    for (const QCoro::Task<void> &lane : lanes)
        co_await lane;
    co_return run.results;
}

QCoro::Task<void> LatencyTester::runLane(qsizetype first, Run &run)
{
    for (qsizetype position = first; position < run.input.size(); position += laneCount) {
        const ProxyNode &probed = run.input[position];
        const int latency = co_await _measureOne(probed);
        const auto at = run.positionById.constFind(probed.id);
        if (at == run.positionById.cend())
            continue;
        ProxyNode::Changes changes;
        changes.latencyMs = latency;
        const ProxyNode measured = probed.copyWith(changes);
        run.results[*at] = measured;
        if (run.onMeasured)
            run.onMeasured(measured);
    }
}

QCoro::Task<int> LatencyTester::_measureOne(ProxyNode node)
{
    if (node.port < 1 || node.port > 65535)
        co_return -1;

    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer stopwatch;
    stopwatch.start();
    socket.connectToHost(node.address, quint16(node.port));
    // Awaited into a variable: GCC 12 miscompiles a co_await on a temporary
    // inside an if condition.
    const bool connected = co_await ConnectAttempt(socket);
    if (!connected) {
        socket.abort();
        co_return -1;
    }
    const int elapsedMs = int(stopwatch.elapsed());

    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket).waitForDisconnected(closeGrace);
    socket.abort();
    co_return elapsedMs;
}
