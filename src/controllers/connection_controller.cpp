/*
 * Drives the connection through the shared AppStore. connect stops whatever runs, configures and
 * starts the core, waits for its inbounds, then starts TUN or the PAC server and the system proxy,
 * and publishes connected only at the end. Any step that throws leads to failConnection, which
 * tears everything down through stopQuietly and publishes error. stopQuietly is the one teardown
 * shared by connect, disconnect, failures and a core that exits. Mode, node, routing and domain
 * changes are saved first and, while connected, either re-point the system proxy or reconnect.
 * Traffic readings run only from a successful start to the next stop.
 */
#include "controllers/connection_controller.h"

#include "common/async.h"
#include "common/errors.h"
#include "services/debug_log_service.h"
#include "services/pac_service.h"
#include "services/routing_settings.h"
#include "services/settings_service.h"
#include "services/system_proxy_service.h"
#include "services/traffic_stats_client.h"
#include "services/tun_service.h"
#include "services/xray_service.h"

#include <QUrl>

namespace {

// Errors of a step that must not stop the steps after it.
template <typename Awaitable>
QCoro::Task<void> swallow(Awaitable task)
{
    // Any exception is dropped, so one part that fails to stop does not keep the later parts from
    // stopping.
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

ConnectionController::ConnectionController(AppStore &store, Services services)
    : store_(store), services_(services), trafficStats_(std::make_unique<TrafficStatsClient>())
{
    // Every core started from now on exposes a stats port, which startTrafficReadings needs.
    services_.xray.setStatsApiEnabled(true);
    // Each reading adds the bytes since the previous reading and the time elapsed to the meter.
    QObject::connect(trafficStats_.get(), &TrafficStatsClient::measured, trafficStats_.get(),
                     [this](TrafficCounters sinceLast, std::chrono::milliseconds elapsed) {
                         traffic_.add(sinceLast, elapsed);
                     });
    // The lambda captures this, so the connection is kept and cut in the destructor.
    // startWithoutWaiting runs the handler with no caller awaiting it.
    coreExitWatch_ = QObject::connect(&services_.xray, &XrayService::exitedOnItsOwn, &services_.xray,
                                      [this](int exitCode) {
                                          startWithoutWaiting(onCoreExited(exitCode), QStringLiteral("核心退出处理"));
                                      });
}

ConnectionController::~ConnectionController()
{
    QObject::disconnect(coreExitWatch_);
}

// A core that ends while connected leaves the system pointing at a port
// nobody listens on: that is a failed connection, undone like one.
QCoro::Task<void> ConnectionController::onCoreExited(int exitCode)
{
    // Only the exit of a connected core is a lost connection; in every other state the exit is
    // ignored.
    if (state().conn != ConnState::connected)
        co_return;
    // The teardown comes before the publish, so error appears only once the proxy or TUN is
    // undone.
    co_await stopQuietly();
    store_.publish({.conn = ConnState::error,
                    .lastError = Message(MessageKind::coreExitedDisconnected, {QString::number(exitCode)})});
}

QCoro::Task<void> ConnectionController::clearLeftovers()
{
    // Clears the system proxy, then leftover TUN rules, then a leftover core.
    co_await clearSystemProxyOfEarlierRun();
    co_await services_.tun.removeLeftover();
    co_await services_.xray.clearLeftovers();
}

// Settings a crashed or killed earlier run left pointing at its inbound or
// PAC server would leave the machine without a network: they go before
// anything else is done. The user's own settings stay.
QCoro::Task<void> ConnectionController::clearSystemProxyOfEarlierRun()
{
    // Only while disconnected: once connected, a proxy pointing here belongs to this run.
    if (state().conn != ConnState::disconnected)
        co_return;
    const QUrl pac(services_.pac.pacUrl());
    const QString pacOrigin = pac.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString() + u'/';
    const bool leftPointingAtUs = co_await services_.systemProxy.pointsAtUs(pacOrigin);
    if (!leftPointingAtUs)
        co_return;
    co_await services_.systemProxy.forceCleanup();
    DebugLogService::log(QStringLiteral("[app] 系统代理仍指向上次运行的 Tarvo，已清除"));
}

QCoro::Task<void> ConnectionController::connect()
{
    // Copied before any await, so a selection made during the connect does not change which node
    // this connect uses.
    const std::optional<ProxyNode> node = state().selected;
    if (!node) {
        store_.publish({.lastError = Message(MessageKind::chooseNodeFirst)});
        co_return;
    }
    // clearError keeps an older failure from showing during the new attempt.
    store_.publish({.conn = ConnState::connecting, .clearError = true});
    std::exception_ptr failure;
    try {
        // Stops an earlier core, TUN and proxy, so a reconnect after a mode, node or routing
        // change starts from nothing.
        co_await stopQuietly();
        // Rule-based TUN needs the core's transparent inbounds and hands the core the node
        // returned by _pinnedToServerAddress instead of the stored one.
        const bool underRules = state().mode == ProxyMode::tun && services_.tun.usesRules();
        services_.xray.setTransparentInboundsEnabled(underRules);
        services_.xray.setRouting(routingForCore());
        ProxyNode coreNode = *node;
        if (underRules)
            coreNode = co_await TunService::_pinnedToServerAddress(coreNode);
        co_await services_.xray.start(coreNode);
        // Waits at most coreReadyLimit_ (5000 ms unless tests change it).
        co_await services_.xray.waitUntilListening(coreReadyLimit_);
        // A mode chosen while the core was starting counts.
        if (state().mode == ProxyMode::tun) {
            const XrayService::TransparentInbounds inbounds = services_.xray.transparentInbounds();
            // The address the core really uses goes direct, whatever a second look-up gives.
            QList<ProxyNode> direct = state().nodes;
            // Prepended to the nodes TUN sends direct.
            if (underRules)
                direct.prepend(coreNode);
            // TUN gets the direct nodes and the core's transparent TCP and DNS ports.
            co_await services_.tun.start(std::move(direct), {inbounds.tcpPort, inbounds.dnsPort});
        } else {
            co_await services_.pac.start();
            co_await applySystemProxy();
        }
        store_.publish({.conn = ConnState::connected,
                        .lastInfo = Message(MessageKind::connectedTo, {node->name}),
                        .clearError = true});
        // Readings start only after connected is published, so a failed connect never starts them.
        startTrafficReadings();
    } catch (...) {
        // Kept and handled after the catch block because co_await is not allowed inside a handler.
        failure = std::current_exception();
    }
    if (failure)
        co_await failConnection(failure);
}

QCoro::Task<void> ConnectionController::disconnect()
{
    co_await stopQuietly();
    // Published even when a stop failed, since stopQuietly drops most of those errors.
    store_.publish({.conn = ConnState::disconnected, .lastInfo = Message(MessageKind::disconnected)});
}

QCoro::Task<void> ConnectionController::toggle()
{
    switch (state().conn) {
    case ConnState::connecting:
        // The connect under way finishes first.
        co_return;
    case ConnState::connected:
        co_await disconnect();
        co_return;
    // error is treated like disconnected: the button tries again.
    case ConnState::disconnected:
    case ConnState::error:
        co_await connect();
        co_return;
    }
}

QCoro::Task<void> ConnectionController::stopQuietly()
{
    // Undoes a connect: readings, TUN, system proxy, PAC server, then the core.
    stopTrafficReadings();
    co_await swallow(services_.tun.stop());
    // The one clearing of a connect or a disconnect; a failure is logged.
    co_await services_.systemProxy.forceCleanup();
    co_await swallow(services_.pac.stop());
    co_await swallow(services_.xray.stop());
}

void ConnectionController::startTrafficReadings()
{
    // A stats port of 0 leaves readings and the meter off.
    if (const quint16 port = services_.xray.statsApiPort()) {
        trafficStats_->start(port);
        traffic_.begin();
    }
}

void ConnectionController::stopTrafficReadings()
{
    // Runs on every stop, whether or not readings were started.
    trafficStats_->stop();
    traffic_.end();
}

QCoro::Task<void> ConnectionController::applySystemProxy()
{
    switch (state().mode) {
    case ProxyMode::global:
        co_await services_.systemProxy.enableGlobal();
        break;
    case ProxyMode::pac:
        co_await services_.systemProxy.enablePac(services_.pac.pacUrl());
        break;
    // In TUN mode traffic goes through TUN, so the system proxy is switched off.
    case ProxyMode::tun:
        co_await services_.systemProxy.disable();
        break;
    }
}

QCoro::Task<void> ConnectionController::setMode(ProxyMode mode)
{
    const ProxyMode old = state().mode;
    // Choosing the current mode again saves and publishes nothing.
    if (mode == old)
        co_return;
    // Saving comes first: if it throws, nothing is published.
    co_await services_.settings.setMode(mode);
    store_.publish({.mode = mode});
    if (state().conn != ConnState::connected)
        co_return;
    // Between PAC and Global only the system proxy changes; the core and the PAC server keep
    // running.
    if (old != ProxyMode::tun && mode != ProxyMode::tun) {
        co_await applySystemProxy();
        co_return;
    }
    // Any switch into or out of TUN reconnects in full.
    co_await connect();
    // Only a failed switch into TUN falls back; old is never tun here. A failed switch out of TUN
    // stays in error.
    if (mode == ProxyMode::tun && state().conn == ConnState::error)
        co_await returnToMode(old);
}

// TUN mode did not start (a cancelled password prompt, say) while another
// mode was connected: that mode comes back, and the reason stays in view.
QCoro::Task<void> ConnectionController::returnToMode(ProxyMode mode)
{
    // Read before connect, whose start clears lastError.
    const std::optional<Message> failure = state().lastError;
    co_await services_.settings.setMode(mode);
    store_.publish({.mode = mode});
    co_await connect();
    // The TUN failure is shown again only if the old mode came back. If it did not, the new
    // failure stays.
    if (state().conn == ConnState::connected && failure)
        store_.publish({.lastError = failure});
}

QCoro::Task<void> ConnectionController::selectNode(ProxyNode node)
{
    // Saved before it is published; a failed save changes nothing.
    co_await services_.settings.setSelectedNodeId(node.id);
    store_.publish({.selected = node});
    // A live connection reconnects to reach the new node.
    if (state().conn == ConnState::connected)
        co_await connect();
}

QStringList ConnectionController::customProxyDomains() const
{
    return services_.settings.customProxyDomains();
}

QCoro::Task<void> ConnectionController::setCustomProxyDomains(QStringList domains)
{
    co_await services_.settings.setCustomProxyDomains(domains);
    // The PAC server reloads the list before the system proxy is pointed at it again.
    co_await services_.pac.reload();
    if (state().conn == ConnState::connected && state().mode == ProxyMode::pac)
        co_await swallow(services_.systemProxy.enablePac(services_.pac.pacUrl()));
    // In listedOnly routing the core routes these same domains, so it restarts.
    if (RoutingSettings(services_.settings).mode() == RoutingMode::listedOnly)
        co_await applyRouting();
    store_.publish({.lastInfo = Message(MessageKind::proxyDomainsSaved, {QString::number(customProxyDomains().size())})});
}

std::optional<routing_config::Choices> ConnectionController::routingForCore() const
{
    const RoutingSettings stored(services_.settings);
    routing_config::Choices choices;
    choices.mode = stored.mode();
    choices.userRules = stored.userRules();
    choices.dns = stored.dns();
    // Any non-default choice gives full choices; a single user rule under proxyAll is enough.
    if (choices.mode == RoutingMode::proxyAll && choices.userRules.isEmpty() && choices.dns == DnsChoice{})
        return std::nullopt;
    if (choices.mode == RoutingMode::listedOnly)
        choices.listedDomains = services_.pac.proxyDomains();
    return choices;
}

QCoro::Task<void> ConnectionController::applyRouting()
{
    // Without a live connection and a selected node there is nothing to restart.
    if (state().conn != ConnState::connected || !state().selected)
        co_return;
    if (state().mode == ProxyMode::tun) {
        co_await connect();
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Readings stop with the old core and start again on the new core's stats port.
        stopTrafficReadings();
        co_await services_.xray.stop();
        services_.xray.setRouting(routingForCore());
        const ProxyNode node = *state().selected;
        co_await services_.xray.start(node);
        co_await services_.xray.waitUntilListening(coreReadyLimit_);
        startTrafficReadings();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await failConnection(failure);
}

// A connect that failed at any step: everything it started stops again.
QCoro::Task<void> ConnectionController::failConnection(std::exception_ptr failure)
{
    co_await stopQuietly();
    // The exception's message is the detail of the error shown.
    store_.publish({.conn = ConnState::error, .lastError = Message(MessageKind::connectFailed, {errorMessage(failure)})});
}
