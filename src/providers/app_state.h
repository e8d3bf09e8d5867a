#pragma once

#include "common/state_holder.h"
#include "models/latency_log.h"
#include "models/node.h"
#include "models/proxy_mode.h"

#include "providers/auth_state.h"
#include "providers/traffic_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AccountService;
class LatencyTester;
class PacService;
class QTimer;
class RealDelayTester;
class ServiceContainer;
class SettingsService;
class SubscriptionService;
class SystemProxyService;
class TrafficStatsClient;
class TunService;
class XrayService;

enum class ConnState { disconnected, connecting, connected, error };

// What the home screen and the tray show. Immutable: replaced whole.
struct AppState {
    ConnState conn = ConnState::disconnected;
    QList<ProxyNode> nodes;
    // Results of the running latency test not yet in `nodes`: a node's
    // latency is the last result for its id here, else its own latencyMs.
    // Folded into `nodes` when the test ends.
    LatencyLog latencies;
    std::optional<ProxyNode> selected;
    ProxyMode mode = ProxyMode::pac;
    QString subscriptionUrl;
    bool isDefaultSubscription = true;
    bool fetchingSubscription = false;
    bool testingLatency = false;
    std::optional<QString> lastError;
    std::optional<QString> lastInfo;

    struct Changes {
        std::optional<ConnState> conn{};
        std::optional<QList<ProxyNode>> nodes{};
        std::optional<LatencyLog> latencies{};
        std::optional<ProxyNode> selected{};
        std::optional<ProxyMode> mode{};
        std::optional<QString> subscriptionUrl{};
        std::optional<bool> isDefaultSubscription{};
        std::optional<bool> fetchingSubscription{};
        std::optional<bool> testingLatency{};
        std::optional<QString> lastError{};
        std::optional<QString> lastInfo{};
        bool clearSelected = false;
        bool clearError = false;
        bool clearInfo = false;
    };
    // A field given a value takes it; the clear flags are the only way to
    // empty `selected`, `lastError` and `lastInfo`.
    AppState copyWith(const Changes &changes) const;
    // `nodes` with the latencies of `latencies` stamped on.
    QList<ProxyNode> nodesWithLatencies() const;
};

// The first element that satisfies `test`, or nothing.
template <typename T, typename Test>
std::optional<T> firstWhereOrNull(const QList<T> &list, Test test)
{
    for (const T &item : list)
        if (test(item))
            return item;
    return std::nullopt;
}

// Connects, disconnects, switches modes and nodes, and assembles the node list
// from the premium, custom, hand-imported and free groups, in that order. The
// only owner of the node lists: it follows the login to fetch, store and drop
// the premium group.
class AppController : public StateHolder<AppState>, private SessionFollower {
public:
    struct Services {
        SettingsService &settings;
        SubscriptionService &subscriptions;
        AccountService &account;
        XrayService &xray;
        SystemProxyService &systemProxy;
        PacService &pac;
        LatencyTester &latency;
        TunService &tun;
        AuthController &auth;
        RealDelayTester &realDelay;
    };
    explicit AppController(Services services);
    ~AppController();
    Q_DISABLE_COPY_MOVE(AppController)

    // How long a connect gives the core to open its inbounds.
    std::chrono::milliseconds coreReadyLimit{5000};

    // The speeds and totals of the connection that is up, read from the
    // core's statistics while connected.
    TrafficMeter &traffic() { return traffic_; }
    TrafficStatsClient &trafficStats() { return *trafficStats_; }

    // Never throw.
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> setMode(ProxyMode mode);
    QCoro::Task<void> selectNode(ProxyNode node);

    // Publishes the cached nodes, refreshes the subscriptions and starts
    // refreshing them by itself every `automaticRefreshInterval`.
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> refreshSubscription();
    // What failed in a refresh; each message names its subscription.
    struct RefreshReport {
        std::optional<QString> freeError;
        std::optional<QString> customError;
    };
    // Whether a refresh tells the user how it went, or only the log.
    enum class RefreshAnnouncement { toUser, toLogOnly };
    // The same refresh, telling what failed (nothing when one was running).
    QCoro::Task<RefreshReport> refreshSources(RefreshAnnouncement announcement = RefreshAnnouncement::toUser);
    // How long after a refresh the next one runs by itself; tests shorten it
    // before the bootstrap.
    static inline std::chrono::milliseconds automaticRefreshInterval = std::chrono::hours(6);
    // When the subscriptions were last fetched without an error.
    std::optional<QDateTime> lastSuccessfulRefresh() const;
    QCoro::Task<void> onPremiumNodesLoaded(QList<ProxyNode> nodes);
    QCoro::Task<void> onPremiumUnavailable();
    QCoro::Task<void> onUserLoggedOut(std::optional<QString> message = std::nullopt);
    QCoro::Task<void> setSubscriptionUrl(QString url);
    struct SubscriptionChange {
        enum class Outcome { applied, fetchFailed, saveFailed };
        Outcome outcome = Outcome::applied;
        // What failed; empty when applied.
        QString error;
    };
    // Saves `url` as the subscription (empty: the built-in one) and refreshes.
    // When that subscription cannot be fetched, or the save fails, the URL in
    // force before is put back. Throws only when putting it back fails.
    QCoro::Task<SubscriptionChange> changeSubscriptionUrl(QString url);

    struct ManualImport {
        int added = 0;
        // Nodes already in the group (the same id, or the same link).
        int duplicates = 0;
    };
    // Adds the nodes to the hand-imported group, stores the group and shows
    // it; with no node selected, the first added one is selected.
    QCoro::Task<ManualImport> importNodes(QList<ProxyNode> nodes);
    // Removes one node of the hand-imported group; false when no node of that
    // group has this id. A removed selection passes to the first node, and a
    // connection through it follows.
    QCoro::Task<bool> removeImportedNode(QString id);
    QStringList customProxyDomains() const;
    QCoro::Task<void> setCustomProxyDomains(QStringList domains);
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
    // while connected, move only when the current node failed or is at
    // least `switchMargin` slower than the best. While connected and on, a
    // real delay test runs every `automaticTestInterval`.
    bool autoSelectNode() const;
    QCoro::Task<void> setAutoSelectNode(bool on);
    static constexpr int switchMargin = 50;
    // The node the automatic choice moves to after a test of `nodes`, or
    // nothing when it stays: the reachable node with the lowest latency; while
    // connected, only when the current node failed, was not measured or is at
    // least `switchMargin` slower.
    static std::optional<ProxyNode> automaticChoice(const QList<ProxyNode> &nodes,
                                                    const std::optional<QString> &currentId, bool connected);
    // Tests shorten it before connecting.
    std::chrono::milliseconds automaticTestInterval{std::chrono::minutes(10)};

    static QList<ProxyNode> _markPremium(const QList<ProxyNode> &nodes);
    static QList<ProxyNode> _markSubscriptionNodes(const QList<ProxyNode> &nodes, bool custom);
    static QList<ProxyNode> _markManual(const QList<ProxyNode> &nodes);
    static QList<ProxyNode> _mergeNodeGroups(std::initializer_list<QList<ProxyNode>> groups);

private:
    QCoro::Task<void> premiumGranted(const PremiumGrant &grant) override;
    QCoro::Task<void> premiumWithdrawn() override { return onPremiumUnavailable(); }
    QCoro::Task<void> sessionEnded(std::optional<QString> notice) override { return onUserLoggedOut(notice); }
    // The premium group kept in the store with the subscription's expiry.
    QCoro::Task<void> storePremiumNodes(QList<ProxyNode> nodes, std::optional<QDateTime> expiresAt);

    void publish(const AppState::Changes &changes) { setState(state().copyWith(changes)); }
    void publishLatency(const ProxyNode &measured);
    QCoro::Task<void> runLatencyTest(LatencyKind kind);
    QCoro::Task<void> chooseFastest();
    // (Re)starts or stops the periodic test by the connection and the switch.
    void scheduleAutomaticTest();
    QCoro::Task<void> testByItself();
    QCoro::Task<void> _safeStop();
    void startTrafficReadings();
    void stopTrafficReadings();
    QCoro::Task<void> onCoreExited(int exitCode);
    QCoro::Task<void> recoverSystemProxy();
    QCoro::Task<void> _returnToMode(ProxyMode mode);
    QCoro::Task<void> _applySystemProxy();
    // The node with the selected node's name, else the first one.
    std::optional<ProxyNode> chooseByName(const QList<ProxyNode> &merged) const;
    // The stored hand-imported group, marked as such.
    QList<ProxyNode> manualGroup() const;

    // (Re)starts the countdown to the next refresh that runs by itself.
    void scheduleAutomaticRefresh();
    void returnFreedMemorySoon();
    static constexpr std::chrono::milliseconds freedMemoryDelay{2000};
    QCoro::Task<void> refreshByItself();

    Services services_;
    QMetaObject::Connection coreExitWatch_;
    std::unique_ptr<QTimer> automaticRefresh_;
    // Once the screens have let go of the lists a change replaced.
    std::unique_ptr<QTimer> freedMemoryReturn_;
    TrafficMeter traffic_;
    std::unique_ptr<TrafficStatsClient> trafficStats_;
    std::unique_ptr<QTimer> automaticTest_;
};

// The container registrations of the connection services and AppController.
void registerAppServices(ServiceContainer &container);
