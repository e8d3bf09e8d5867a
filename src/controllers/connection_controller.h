#pragma once

// Owns the connection: the state and mode of AppState, the core for the
// selected node, the system proxy or TUN rules of the mode, a core that ends
// by itself, the live traffic readings, the custom proxy domains of the PAC
// script, and what an earlier run left behind at start.

#include "controllers/app_state.h"
#include "controllers/traffic_state.h"
#include "services/routing_config.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>

class PacService;
class SettingsService;
class SystemProxyService;
class TrafficStatsClient;
class TunService;
class XrayService;

class ConnectionController {
public:
    struct Services {
        SettingsService &settings;
        XrayService &xray;
        SystemProxyService &systemProxy;
        PacService &pac;
        TunService &tun;
    };
    ConnectionController(AppStore &store, Services services);
    ~ConnectionController();
    Q_DISABLE_COPY_MOVE(ConnectionController)

    // The speeds and totals of the connection that is up.
    TrafficMeter &traffic() { return traffic_; }

    // Clears system proxy settings, TUN rules and a core that a crashed or
    // killed earlier run left pointing at this program.
    QCoro::Task<void> clearLeftovers();
    // Never throws: a failure ends in ConnState::error with the reason in
    // `lastError`.
    QCoro::Task<void> connect();
    // Never throws.
    QCoro::Task<void> disconnect();
    // The power button and the tray's switch: connected or connecting, it
    // disconnects; otherwise it connects. Never throws.
    QCoro::Task<void> toggle();
    // Both throw the store's error when the choice cannot be saved (nothing
    // changes then); a connection that is up follows the choice. setMode also
    // throws PlatformError when a connected switch between PAC and Global
    // cannot change the system proxy.
    QCoro::Task<void> setMode(ProxyMode mode);
    QCoro::Task<void> selectNode(ProxyNode node);

    QStringList customProxyDomains() const;
    QCoro::Task<void> setCustomProxyDomains(QStringList domains);

    // The stored routing choices reach a connection that is up: its core
    // restarts while the system proxy keeps pointing at the inbounds (TUN
    // mode connects again). Never throws: a core that does not come back
    // ends in ConnState::error.
    QCoro::Task<void> applyRouting();

private:
    friend struct ControllerTestAccess;

    const AppState &state() const { return store_.state(); }
    // What the next core routes by; nothing while every choice is the
    // default, which keeps the core's one rule.
    std::optional<routing_config::Choices> routingForCore() const;
    QCoro::Task<void> stopQuietly();
    QCoro::Task<void> failConnection(std::exception_ptr failure);
    QCoro::Task<void> applySystemProxy();
    QCoro::Task<void> returnToMode(ProxyMode mode);
    QCoro::Task<void> clearSystemProxyOfEarlierRun();
    QCoro::Task<void> onCoreExited(int exitCode);
    void startTrafficReadings();
    void stopTrafficReadings();

    AppStore &store_;
    Services services_;
    // How long a connect gives the core to open its inbounds.
    std::chrono::milliseconds coreReadyLimit_{5000};
    QMetaObject::Connection coreExitWatch_;
    TrafficMeter traffic_;
    std::unique_ptr<TrafficStatsClient> trafficStats_;
};
