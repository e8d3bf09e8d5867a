#pragma once

// Owns the latencies: the results of the TCP and the real delay tests in
// AppState, the probe URL, the automatic choice of the fastest node after
// each test and, while connected with the choice on, its periodic test.

#include "controllers/app_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class ConnectionController;
class LatencyTester;
class QTimer;
class RealDelayTester;
class SettingsService;

class LatencyController {
public:
    struct Services {
        SettingsService &settings;
        LatencyTester &latency;
        RealDelayTester &realDelay;
    };
    LatencyController(AppStore &store, ConnectionController &connection, Services services);
    ~LatencyController();
    Q_DISABLE_COPY_MOVE(LatencyController)

    // The TCP test: a connect to each node's server.
    QCoro::Task<void> testLatencies();
    // The real delay test: an HTTP request through each node with a
    // temporary core. Results carry LatencyKind::url.
    QCoro::Task<void> testRealDelays();

    // The probe URL of the real delay test.
    QString probeUrl() const;
    // Throws AppException for a URL the test cannot use; nothing changes then.
    QCoro::Task<void> setProbeUrl(QString url);
    // After every test, select the reachable node with the lowest latency;
    // while connected and on, a real delay test runs every ten minutes.
    bool autoSelectNode() const;
    QCoro::Task<void> setAutoSelectNode(bool on);

    static constexpr int switchMargin = 50;
    // The node the automatic choice moves to after a test of `nodes`, or
    // nothing when it stays: the reachable node with the lowest latency; while
    // connected, only when the current node failed, was not measured or is at
    // least `switchMargin` slower.
    static std::optional<ProxyNode> automaticChoice(const QList<ProxyNode> &nodes,
                                                    const std::optional<QString> &currentId, bool connected);

private:
    friend struct ControllerTestAccess;

    const AppState &state() const { return store_.state(); }
    QCoro::Task<void> runTest(LatencyKind kind);
    void publishResult(const ProxyNode &measured);
    QCoro::Task<void> chooseFastest();
    // (Re)starts or stops the periodic test by the connection and the switch.
    void scheduleAutomaticTest();
    QCoro::Task<void> testByItself();

    AppStore &store_;
    ConnectionController &connection_;
    Services services_;
    StateHolder<AppState>::Subscription connectionWatch_;
    std::chrono::milliseconds automaticTestInterval_{std::chrono::minutes(10)};
    std::unique_ptr<QTimer> automaticTest_;
};
