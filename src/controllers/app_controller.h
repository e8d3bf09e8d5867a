/*
 * Gathers the application's controllers behind one object. The constructor builds each of them
 * over a shared store, together with the service references it needs, and most methods forward
 * straight to connection_, nodeLists_ or latency_. Screens read the current AppState and subscribe
 * to its changes through the store, while bootstrap orders the start-up steps.
 */
#pragma once

// What the screens and the tray hold: the shared AppState and the
// controllers that own its parts (connection, node list, latency) and the
// routing choices. It only passes calls on; each controller's header says
// what it owns.

#include "controllers/app_state.h"
#include "controllers/connection_controller.h"
#include "controllers/latency_controller.h"
#include "controllers/node_list_controller.h"
#include "controllers/routing_controller.h"

#include <memory>

class AccountService;
class LatencyTester;
class PacService;
class RealDelayTester;
class SettingsService;
class SubscriptionService;
class SystemProxyService;
class TunService;
class XrayService;

class AppController {
public:
    // All references: the services and the auth controller are owned elsewhere and must outlive
    // this object.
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
    // Copy and move are disabled, because the controllers are built from this object's own store_
    // and connection_ members.
    Q_DISABLE_COPY_MOVE(AppController)

    using RefreshReport = NodeListController::RefreshReport;
    using RefreshAnnouncement = NodeListController::RefreshAnnouncement;
    using SubscriptionChange = NodeListController::SubscriptionChange;
    using ManualImport = NodeListController::ManualImport;

    ConnectionController &connection() { return connection_; }
    NodeListController &nodeLists() { return nodeLists_; }
    LatencyController &latency() { return latency_; }
    RoutingController &routing() { return routing_; }

    const AppState &state() const { return store_.state(); }
    // Ignoring the returned Subscription is flagged by the compiler through nodiscard.
    [[nodiscard]] AppStore::Subscription subscribe(AppStore::Listener listener)
    {
        return store_.subscribe(std::move(listener));
    }

    // Clears what an earlier run left, then lists the cached nodes and
    // refreshes them; connects when the user asked to at start.
    QCoro::Task<void> bootstrap();

    QCoro::Task<void> connect() { return connection_.connect(); }
    QCoro::Task<void> disconnect() { return connection_.disconnect(); }
    QCoro::Task<void> toggleConnection() { return connection_.toggle(); }
    QCoro::Task<void> setMode(ProxyMode mode) { return connection_.setMode(mode); }
    QCoro::Task<void> selectNode(ProxyNode node) { return connection_.selectNode(std::move(node)); }
    // A reference into connection_, valid as long as this object lives.
    TrafficMeter &traffic() { return connection_.traffic(); }
    QStringList customProxyDomains() const { return connection_.customProxyDomains(); }
    QCoro::Task<void> setCustomProxyDomains(QStringList domains)
    {
        return connection_.setCustomProxyDomains(std::move(domains));
    }

    QCoro::Task<void> refreshSubscription() { return nodeLists_.refreshSubscription(); }
    // Unless told otherwise, refresh results are announced to the user.
    QCoro::Task<RefreshReport> refreshSources(RefreshAnnouncement announcement = RefreshAnnouncement::toUser)
    {
        return nodeLists_.refreshSources(announcement);
    }
    std::optional<QDateTime> lastSuccessfulRefresh() const { return nodeLists_.lastSuccessfulRefresh(); }
    QString subscriptionUrlInForce() const { return nodeLists_.subscriptionUrlInForce(); }
    QCoro::Task<SubscriptionChange> changeSubscriptionUrl(QString url)
    {
        return nodeLists_.changeSubscriptionUrl(std::move(url));
    }
    QCoro::Task<ManualImport> importNodes(QList<ProxyNode> nodes) { return nodeLists_.importNodes(std::move(nodes)); }
    QCoro::Task<bool> removeImportedNode(QString id) { return nodeLists_.removeImportedNode(std::move(id)); }

    QCoro::Task<void> testLatencies() { return latency_.testLatencies(); }
    QCoro::Task<void> testRealDelays() { return latency_.testRealDelays(); }
    QString probeUrl() const { return latency_.probeUrl(); }
    QCoro::Task<void> setProbeUrl(QString url) { return latency_.setProbeUrl(std::move(url)); }
    bool autoSelectNode() const { return latency_.autoSelectNode(); }
    QCoro::Task<void> setAutoSelectNode(bool on) { return latency_.setAutoSelectNode(on); }

private:
    // Declaration order is initialization order: store_ comes first and connection_ before the
    // three controllers that receive it. Moving any of them up would pass an unbuilt member in the
    // constructor's initializer list.
    AppStore store_;
    ConnectionController connection_;
    NodeListController nodeLists_;
    LatencyController latency_;
    RoutingController routing_;

    // Runs only from bootstrap, as a task that nobody waits for.
    QCoro::Task<void> connectAtStart();
};
