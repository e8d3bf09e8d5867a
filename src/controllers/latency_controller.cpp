/*
 * Runs TCP or real delay tests over the listed nodes and publishes each result to AppState as it
 * arrives. When the run ends, the results are folded into the node list and only the free nodes
 * are saved to settings. Then, if automatic choice is on, the fastest node may be selected through
 * ConnectionController. A store subscription starts or stops a periodic real delay test each time
 * the connection state changes.
 */
#include "controllers/latency_controller.h"

#include "common/errors.h"
#include "controllers/connection_controller.h"
#include "controllers/task_timer.h"
#include "services/debug_log_service.h"
#include "services/latency_tester.h"
#include "services/real_delay_tester.h"
#include "services/settings_service.h"

#include <QTimer>

namespace {

// Free means not premium, not from a custom subscription and not imported by hand.
bool isFreeNode(const ProxyNode &node)
{
    return !node.isPremium && !node.isCustomSubscription && !node.isManualImport;
}

} // namespace

LatencyController::LatencyController(AppStore &store, ConnectionController &connection, Services services)
    : store_(store), connection_(connection), services_(services)
{
    // Only a change of conn reschedules, since a restart of the timer also resets its interval.
    connectionWatch_ = store_.subscribe([this](const AppState &previous, const AppState &current) {
        if (previous.conn != current.conn)
            scheduleAutomaticTest();
    });
}

LatencyController::~LatencyController()
{
    // A real delay test still running ends with its temporary core.
    services_.realDelay.cancel();
}

QCoro::Task<void> LatencyController::testLatencies()
{
    // Returns runTest's task unchanged; this function is not a coroutine itself.
    return runTest(LatencyKind::tcp);
}

QCoro::Task<void> LatencyController::testRealDelays()
{
    return runTest(LatencyKind::url);
}

QCoro::Task<void> LatencyController::runTest(LatencyKind kind)
{
    // A call while a test runs, or with no nodes, returns without publishing anything.
    if (state().testingLatency || state().nodes.isEmpty())
        co_return;
    // Starts an empty log for the results; testingLatency blocks a second run until the publish at
    // the end.
    store_.publish({.latencies = LatencyLog{},
                    .testingLatency = true,
                    .lastInfo = Message(MessageKind::latencyTestRunning, {QString::number(state().nodes.size())}),
                    .clearError = true});
    const auto onResult = [this](const ProxyNode &result) { publishResult(result); };
    // Awaited in statements of their own: GCC 12 mishandles co_await in a
    // conditional expression.
    QList<ProxyNode> measured;
    if (kind == LatencyKind::url)
        measured = co_await services_.realDelay.testAll(state().nodes, services_.settings.probeUrl(), onResult);
    else
        measured = co_await services_.latency.testAll(state().nodes, onResult);

    // Only the free group belongs in the free cache; a failed write must not
    // leave the latency button disabled.
    QList<ProxyNode> freeGroup;
    for (const ProxyNode &node : measured)
        if (isFreeNode(node))
            freeGroup.append(node);
    std::optional<Message> failure;
    try {
        // The failure is kept and not rethrown, so the publish below always resets testingLatency.
        co_await services_.settings.saveNodes(freeGroup);
    } catch (...) {
        failure = Message(MessageKind::latencyResultsNotSaved, {errorMessage(std::current_exception())});
    }
    // nodesWithLatencies folds the finished log into the node list, and then the log is cleared.
    store_.publish({.nodes = state().nodesWithLatencies(),
                    .latencies = LatencyLog{},
                    .testingLatency = false,
                    .lastError = failure,
                    .lastInfo = Message(MessageKind::latencyTestDone)});
    // The switch is read after the test, so turning it off during a test prevents the choice.
    if (autoSelectNode())
        co_await chooseFastest();
}

std::optional<ProxyNode> LatencyController::automaticChoice(const QList<ProxyNode> &nodes,
                                                            const std::optional<QString> &currentId, bool connected)
{
    // A negative latency marks a failure and is skipped; with strict less-than, the first of
    // equally fast nodes wins.
    std::optional<ProxyNode> best;
    for (const ProxyNode &node : nodes)
        if (node.latencyMs && *node.latencyMs >= 0 && (!best || *node.latencyMs < *best->latencyMs))
            best = node;
    if (!best)
        return std::nullopt;
    std::optional<ProxyNode> current;
    if (currentId)
        current = firstWhereOrNull(nodes, [&](const ProxyNode &n) { return n.id == *currentId; });
    if (current && current->id == best->id)
        return std::nullopt;
    // Example: connected at 120 ms with best at 80 ms, the 40 ms gap is below 50, so nothing
    // changes; at 140 ms, the 60 ms gap moves it. A failed or unmeasured current node always
    // moves.
    if (connected && current && current->latencyMs && *current->latencyMs >= 0
        && *current->latencyMs - *best->latencyMs < switchMargin)
        return std::nullopt;
    return best;
}

QCoro::Task<void> LatencyController::chooseFastest()
{
    const AppState &now = state();
    const std::optional<ProxyNode> choice = automaticChoice(
        now.nodes, now.selected ? std::optional<QString>(now.selected->id) : std::nullopt,
        now.conn == ConnState::connected);
    if (!choice)
        co_return;
    DebugLogService::log(QStringLiteral("[app] 自动选择: %1 (%2 ms)").arg(choice->name).arg(*choice->latencyMs));
    try {
        // selectNode saves the node and reconnects when connected; its error is published, not
        // thrown.
        co_await connection_.selectNode(*choice);
    } catch (...) {
        store_.publish({.lastError = Message(MessageKind::automaticChoiceFailed, {errorMessage(std::current_exception())})});
    }
}

QString LatencyController::probeUrl() const
{
    return services_.settings.probeUrl();
}

QCoro::Task<void> LatencyController::setProbeUrl(QString url)
{
    co_await services_.settings.setProbeUrl(url);
}

bool LatencyController::autoSelectNode() const
{
    return services_.settings.autoSelectNode();
}

QCoro::Task<void> LatencyController::setAutoSelectNode(bool on)
{
    co_await services_.settings.setAutoSelectNode(on);
    // Turning the switch on while connected starts the periodic test; turning it off stops it.
    scheduleAutomaticTest();
}

void LatencyController::scheduleAutomaticTest()
{
    if (state().conn != ConnState::connected || !autoSelectNode()) {
        if (automaticTest_)
            automaticTest_->stop();
        return;
    }
    if (!automaticTest_)
        automaticTest_ = taskTimer(false, [this] { return testByItself(); }, QStringLiteral("定时测速"));
    // start restarts the interval, ten minutes unless tests shorten it.
    automaticTest_->start(automaticTestInterval_);
}

QCoro::Task<void> LatencyController::testByItself()
{
    // Checked again when the timer fires, so the test runs only under the same conditions that
    // started the timer.
    if (state().conn != ConnState::connected || !autoSelectNode())
        co_return;
    co_await testRealDelays();
}

// One result, published as it arrives without touching the node list: its
// cost does not depend on how many nodes are listed.
void LatencyController::publishResult(const ProxyNode &measured)
{
    const AppState &now = state();
    AppState::Changes changes{
        .latencies = now.latencies.appended(
            {measured.id, measured.latencyMs.value_or(-1), measured.latencyKind, measured.latencyFailure})};
    // The selected copy gets the result too, so views of the selection show it without waiting for
    // the run to end.
    if (now.selected && now.selected->id == measured.id)
        changes.selected = now.selected->copyWith({.latencyMs = measured.latencyMs,
                                                   .latencyKind = measured.latencyKind,
                                                   .latencyFailure = measured.latencyFailure});
    store_.publish(changes);
}
