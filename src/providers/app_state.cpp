#include "providers/app_state.h"

#include "common/async.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/service_container.h"
#include "common/startup_trace.h"
#include "models/subscription_info.h"
#include "platform/freed_memory.h"
#include "providers/auth_state.h"
#include "services/account_service.h"
#include "services/debug_log_service.h"
#include "services/latency_tester.h"
#include "services/pac_service.h"
#include "services/real_delay_tester.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "services/system_proxy_service.h"
#include "services/traffic_stats_client.h"
#include "services/tun_service.h"
#include "services/update_service.h"
#include "services/xray_service.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// Errors of a step that must not stop the steps after it.
template <typename Awaitable>
QCoro::Task<void> swallow(Awaitable task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// The nodes of one subscription; on a failure none, and in `error` a
// message that names the subscription ("免费订阅更新失败: ...").
QCoro::Task<QList<ProxyNode>> fetchOrNote(SubscriptionService &subscriptions, QString url, QString name,
                                          std::optional<QString> &error)
{
    try {
        co_return co_await subscriptions.fetch(url);
    } catch (...) {
        error = name + QStringLiteral("更新失败: ") + errorText(std::current_exception());
    }
    co_return {};
}

bool isFreeNode(const ProxyNode &node)
{
    return !node.isPremium && !node.isCustomSubscription && !node.isManualImport;
}

// Two nodes made from the same link: equal in everything but the id, the
// latency and the group.
QString linkIdentity(const ProxyNode &node)
{
    Json json = node.toJson();
    for (const char *member : {"id", "latencyMs", "isPremium", "isCustomSubscription"})
        json.erase(member);
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// `nodes` with the hand-imported group replaced by `manual`, which goes
// after the premium and custom groups and before the free one.
QList<ProxyNode> withManualGroup(const QList<ProxyNode> &nodes, const QList<ProxyNode> &manual)
{
    QList<ProxyNode> merged;
    QList<ProxyNode> free;
    for (const ProxyNode &node : nodes) {
        if (node.isManualImport)
            continue;
        (node.isPremium || node.isCustomSubscription ? merged : free).append(node);
    }
    return merged + manual + free;
}

// The URL the app uses now, empty for the built-in one.
QString subscriptionUrlInForce(const AppState &state)
{
    return state.isDefaultSubscription ? QString() : state.subscriptionUrl;
}

} // namespace

AppState AppState::copyWith(const Changes &c) const
{
    AppState next = *this;
    if (c.conn)
        next.conn = *c.conn;
    if (c.nodes)
        next.nodes = *c.nodes;
    if (c.latencies)
        next.latencies = *c.latencies;
    if (c.selected)
        next.selected = c.selected;
    if (c.mode)
        next.mode = *c.mode;
    if (c.subscriptionUrl)
        next.subscriptionUrl = *c.subscriptionUrl;
    if (c.isDefaultSubscription)
        next.isDefaultSubscription = *c.isDefaultSubscription;
    if (c.fetchingSubscription)
        next.fetchingSubscription = *c.fetchingSubscription;
    if (c.testingLatency)
        next.testingLatency = *c.testingLatency;
    if (c.lastError)
        next.lastError = c.lastError;
    if (c.lastInfo)
        next.lastInfo = c.lastInfo;
    if (c.clearSelected)
        next.selected.reset();
    if (c.clearError)
        next.lastError.reset();
    if (c.clearInfo)
        next.lastInfo.reset();
    return next;
}

QList<ProxyNode> AppState::nodesWithLatencies() const
{
    if (latencies.isEmpty())
        return nodes;
    QHash<QString, qsizetype> latest;
    for (qsizetype i = 0; i < latencies.size(); ++i)
        latest.insert(latencies[i].nodeId, i);
    QList<ProxyNode> stamped = nodes;
    for (ProxyNode &node : stamped) {
        if (const auto found = latest.constFind(node.id); found != latest.cend()) {
            node.latencyMs = latencies[*found].latencyMs;
            node.latencyKind = latencies[*found].kind;
            node.latencyFailure = latencies[*found].failure;
        }
    }
    return stamped;
}

AppController::AppController(Services services)
    : services_(services), trafficStats_(std::make_unique<TrafficStatsClient>())
{
    services_.xray.setStatsApiEnabled(true);
    QObject::connect(trafficStats_.get(), &TrafficStatsClient::measured, trafficStats_.get(),
                     [this](TrafficCounters sinceLast, std::chrono::milliseconds elapsed) {
                         traffic_.add(sinceLast, elapsed);
                     });
    services_.auth.addFollower(*this);
    coreExitWatch_ = QObject::connect(&services_.xray, &XrayService::exitedOnItsOwn, &services_.xray,
                                      [this](int exitCode) {
                                          startWithoutWaiting(onCoreExited(exitCode), QStringLiteral("核心退出处理"));
                                      });
}

AppController::~AppController()
{
    // A real delay test still running ends with its temporary core.
    services_.realDelay.cancel();
    services_.auth.removeFollower(*this);
    QObject::disconnect(coreExitWatch_);
}

// A core that ends while connected leaves the system pointing at a port
// nobody listens on: that is a failed connection, undone like one.
QCoro::Task<void> AppController::onCoreExited(int exitCode)
{
    if (state().conn != ConnState::connected)
        co_return;
    co_await _safeStop();
    publish({.conn = ConnState::error, .lastError = QStringLiteral("核心已退出 (code %1)，已断开连接").arg(exitCode)});
    scheduleAutomaticTest();
}

// Settings a crashed or killed earlier run left pointing at its inbound or
// PAC server would leave the machine without a network: they go before
// anything else is done. The user's own settings stay.
QCoro::Task<void> AppController::recoverSystemProxy()
{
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

// --- Connection ---------------------------------------------------------

QCoro::Task<void> AppController::connect()
{
    const std::optional<ProxyNode> node = state().selected;
    if (!node) {
        publish({.lastError = QStringLiteral("请先选择一个节点")});
        co_return;
    }
    publish({.conn = ConnState::connecting, .clearError = true});
    std::exception_ptr failure;
    try {
        co_await _safeStop();
        const bool underRules = state().mode == ProxyMode::tun && services_.tun.usesRules();
        services_.xray.setTransparentInboundsEnabled(underRules);
        ProxyNode coreNode = *node;
        if (underRules)
            coreNode = co_await TunService::_pinnedToServerAddress(coreNode);
        co_await services_.xray.start(coreNode);
        co_await services_.xray.waitUntilListening(coreReadyLimit);
        // A mode chosen while the core was starting counts.
        if (state().mode == ProxyMode::tun) {
            const XrayService::TransparentInbounds inbounds = services_.xray.transparentInbounds();
            // The address the core really uses goes direct, whatever a second look-up gives.
            QList<ProxyNode> direct = state().nodes;
            if (underRules)
                direct.prepend(coreNode);
            co_await services_.tun.start(std::move(direct), {inbounds.tcpPort, inbounds.dnsPort});
        } else {
            co_await services_.pac.start();
            co_await _applySystemProxy();
        }
        publish({.conn = ConnState::connected, .lastInfo = QStringLiteral("已连接 · ") + node->name, .clearError = true});
        startTrafficReadings();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await _safeStop();
        publish({.conn = ConnState::error, .lastError = QStringLiteral("连接失败: ") + errorText(failure)});
    }
    scheduleAutomaticTest();
}

QCoro::Task<void> AppController::disconnect()
{
    co_await _safeStop();
    publish({.conn = ConnState::disconnected, .lastInfo = QStringLiteral("已断开")});
    scheduleAutomaticTest();
}

QCoro::Task<void> AppController::_safeStop()
{
    stopTrafficReadings();
    co_await swallow(services_.tun.stop());
    // The one clearing of a connect or a disconnect; a failure is logged.
    co_await services_.systemProxy.forceCleanup();
    co_await swallow(services_.pac.stop());
    co_await swallow(services_.xray.stop());
}

void AppController::startTrafficReadings()
{
    if (const quint16 port = services_.xray.statsApiPort()) {
        trafficStats_->start(port);
        traffic_.begin();
    }
}

void AppController::stopTrafficReadings()
{
    trafficStats_->stop();
    traffic_.end();
}

QCoro::Task<void> AppController::_applySystemProxy()
{
    switch (state().mode) {
    case ProxyMode::global:
        co_await services_.systemProxy.enableGlobal();
        break;
    case ProxyMode::pac:
        co_await services_.systemProxy.enablePac(services_.pac.pacUrl());
        break;
    case ProxyMode::tun:
        co_await services_.systemProxy.disable();
        break;
    }
}

QCoro::Task<void> AppController::setMode(ProxyMode mode)
{
    const ProxyMode old = state().mode;
    if (mode == old)
        co_return;
    co_await services_.settings.setMode(mode);
    publish({.mode = mode});
    if (state().conn != ConnState::connected)
        co_return;
    if (old != ProxyMode::tun && mode != ProxyMode::tun) {
        co_await _applySystemProxy();
        co_return;
    }
    co_await connect();
    if (mode == ProxyMode::tun && state().conn == ConnState::error)
        co_await _returnToMode(old);
}

// TUN mode did not start (a cancelled password prompt, say) while another
// mode was connected: that mode comes back, and the reason stays in view.
QCoro::Task<void> AppController::_returnToMode(ProxyMode mode)
{
    const std::optional<QString> failure = state().lastError;
    co_await services_.settings.setMode(mode);
    publish({.mode = mode});
    co_await connect();
    if (state().conn == ConnState::connected && failure)
        publish({.lastError = failure});
}

QCoro::Task<void> AppController::selectNode(ProxyNode node)
{
    co_await services_.settings.setSelectedNodeId(node.id);
    publish({.selected = node});
    if (state().conn == ConnState::connected)
        co_await connect();
}

// --- Node list ----------------------------------------------------------

QList<ProxyNode> AppController::_markPremium(const QList<ProxyNode> &nodes)
{
    QList<ProxyNode> marked;
    marked.reserve(nodes.size());
    for (const ProxyNode &node : nodes)
        marked.append(node.copyWith({.isPremium = true, .isCustomSubscription = false}));
    return marked;
}

QList<ProxyNode> AppController::_markSubscriptionNodes(const QList<ProxyNode> &nodes, bool custom)
{
    QList<ProxyNode> marked;
    marked.reserve(nodes.size());
    for (const ProxyNode &node : nodes)
        marked.append(node.copyWith({.isPremium = false, .isCustomSubscription = custom}));
    return marked;
}

QList<ProxyNode> AppController::_markManual(const QList<ProxyNode> &nodes)
{
    QList<ProxyNode> marked;
    marked.reserve(nodes.size());
    for (const ProxyNode &node : nodes)
        marked.append(node.copyWith({.isPremium = false, .isCustomSubscription = false, .isManualImport = true}));
    return marked;
}

QList<ProxyNode> AppController::manualGroup() const
{
    return _markManual(services_.settings.cachedManualNodes());
}

QList<ProxyNode> AppController::_mergeNodeGroups(std::initializer_list<QList<ProxyNode>> groups)
{
    QList<ProxyNode> merged;
    for (const QList<ProxyNode> &group : groups)
        merged += group;
    return merged;
}

std::optional<ProxyNode> AppController::chooseByName(const QList<ProxyNode> &merged) const
{
    if (const auto &selected = state().selected) {
        const QString name = selected->name;
        if (auto same = firstWhereOrNull(merged, [&](const ProxyNode &n) { return n.name == name; }))
            return same;
    }
    if (merged.isEmpty())
        return std::nullopt;
    return merged.first();
}

QCoro::Task<void> AppController::bootstrap()
{
    co_await recoverSystemProxy();
    co_await services_.tun.removeLeftover();
    co_await services_.xray.clearLeftovers();
    SettingsService &settings = services_.settings;
    co_await settings.nodeCachesRead();
    startup_trace::mark("caches-read");
    const QList<ProxyNode> free = _markSubscriptionNodes(settings.cachedNodes(), false);
    const QList<ProxyNode> custom = _markSubscriptionNodes(settings.cachedCustomNodes(), true);
    const QList<ProxyNode> premium = _markPremium(settings.cachedPremiumNodes());
    const std::optional<QString> storedId = settings.selectedNodeId();

    const QList<ProxyNode> manual = manualGroup();
    const bool showPremium = !premium.isEmpty() && settings.isPremiumCacheValid();
    const QList<ProxyNode> merged = showPremium ? _mergeNodeGroups({premium, custom, manual, free})
                                                : _mergeNodeGroups({custom, manual, free});
    std::optional<ProxyNode> selected;
    if (storedId)
        selected = firstWhereOrNull(merged, [&](const ProxyNode &n) { return n.id == *storedId; });

    publish({.nodes = merged,
             .selected = selected,
             .mode = settings.mode(),
             .subscriptionUrl = settings.subscriptionUrl(),
             .isDefaultSubscription = settings.isDefaultSubscription()});
    returnFreedMemorySoon(); // the caches' texts and the lists' marking copies
    startWithoutWaiting(refreshSubscription(), QStringLiteral("刷新订阅"));
    scheduleAutomaticRefresh();
    co_return;
}

void AppController::returnFreedMemorySoon()
{
    if (!freedMemoryReturn_) {
        freedMemoryReturn_ = std::make_unique<QTimer>();
        freedMemoryReturn_->setSingleShot(true);
        freedMemoryReturn_->setInterval(freedMemoryDelay);
        QObject::connect(freedMemoryReturn_.get(), &QTimer::timeout, freedMemoryReturn_.get(), [] { returnFreedMemory(); });
    }
    freedMemoryReturn_->start();
}

void AppController::scheduleAutomaticRefresh()
{
    if (!automaticRefresh_) {
        automaticRefresh_ = std::make_unique<QTimer>();
        automaticRefresh_->setSingleShot(true);
        QObject::connect(automaticRefresh_.get(), &QTimer::timeout, automaticRefresh_.get(),
                         [this] { startWithoutWaiting(refreshByItself(), QStringLiteral("自动刷新订阅")); });
    }
    // Counted from the latest refresh, whoever started it.
    automaticRefresh_->start(automaticRefreshInterval);
}

QCoro::Task<void> AppController::refreshByItself()
{
    co_await refreshSources(RefreshAnnouncement::toLogOnly);
}

std::optional<QDateTime> AppController::lastSuccessfulRefresh() const
{
    return services_.settings.lastSubscriptionRefresh();
}

QCoro::Task<void> AppController::refreshSubscription()
{
    co_await refreshSources();
}

// Each subscription is fetched on its own: one that fails keeps its cached
// nodes and is named in the message, the others update.
QCoro::Task<AppController::RefreshReport> AppController::refreshSources(RefreshAnnouncement announcement)
{
    RefreshReport report;
    if (state().fetchingSubscription)
        co_return report;
    const bool toUser = announcement == RefreshAnnouncement::toUser;
    if (toUser)
        publish({.fetchingSubscription = true, .clearError = true, .clearInfo = true});
    else
        publish({.fetchingSubscription = true});
    SettingsService &settings = services_.settings;
    std::exception_ptr failure;
    try {
        QList<ProxyNode> free = co_await fetchOrNote(services_.subscriptions, defaultSubscriptionUrl(),
                                                     QStringLiteral("免费订阅"), report.freeError);
        if (report.freeError)
            free = settings.cachedNodes();
        else
            co_await settings.saveNodes(free);

        QList<ProxyNode> custom;
        if (const std::optional<QString> url = settings.customSubscriptionUrl()) {
            custom = co_await fetchOrNote(services_.subscriptions, *url, QStringLiteral("自定义订阅"),
                                          report.customError);
            if (report.customError)
                custom = settings.cachedCustomNodes();
            else
                co_await settings.saveCustomNodes(custom);
        } else {
            co_await settings.saveCustomNodes({});
        }
        QList<ProxyNode> premium;
        const AuthState auth = services_.auth.state();
        const bool loggedIn = auth.user.has_value();
        const bool active = auth.subscription && auth.subscription->summary.active;
        // A stored login not yet checked (the first refresh after a start):
        // the premium group is not known to be gone, so the cached one stays
        // while it is valid, and the user's choice is not replaced.
        const bool loginPending = loggedIn && !auth.subscription;
        consoleLine(QStringLiteral("[app] 刷新订阅 - isLoggedIn: %1, hasActiveSub: %2")
                    .arg(loggedIn ? QStringLiteral("true") : QStringLiteral("false"),
                         active ? QStringLiteral("true") : QStringLiteral("false")));
        if (loginPending) {
            if (settings.isPremiumCacheValid())
                premium = settings.cachedPremiumNodes();
            consoleLine(QStringLiteral("[app] 登录状态待确认，保留缓存的付费节点: %1 个").arg(premium.size()));
        } else if (!loggedIn || !active) {
            consoleLine(QStringLiteral("[app] 非订阅用户，跳过付费节点拉取"));
        } else if (const std::optional<QString> token = settings.authToken(); !token) {
            consoleLine(QStringLiteral("[app] 认证token为空，跳过付费节点拉取"));
        } else {
            consoleLine(QStringLiteral("[app] 开始拉取付费节点..."));
            try {
                premium = co_await services_.account.getPremiumNodes(*token);
                consoleLine(QStringLiteral("[app] 付费节点拉取成功: %1 个").arg(premium.size()));
                co_await storePremiumNodes(premium, auth.subscription->summary.expiresAtDate());
            } catch (...) {
                consoleLine(QStringLiteral("[app] 付费节点拉取失败: ") + errorText(std::current_exception()));
            }
        }

        const QList<ProxyNode> merged = _mergeNodeGroups({_markPremium(premium), _markSubscriptionNodes(custom, true),
                                                          manualGroup(), _markSubscriptionNodes(free, false)});
        const std::optional<ProxyNode> chosen = chooseByName(merged);
        const std::optional<QString> storedId = settings.selectedNodeId();
        const bool storedIsAway
            = storedId && !firstWhereOrNull(merged, [&](const ProxyNode &n) { return n.id == *storedId; });
        if (chosen && !(loginPending && storedIsAway))
            co_await settings.setSelectedNodeId(chosen->id);
        QStringList errors;
        for (const std::optional<QString> &error : {report.freeError, report.customError})
            if (error)
                errors.append(*error);
        if (errors.isEmpty())
            co_await settings.setLastSubscriptionRefresh(QDateTime::currentDateTime());
        else if (!toUser)
            DebugLogService::log(QStringLiteral("[app] 自动刷新订阅失败，保留缓存的节点: ") + errors.join(QStringLiteral("；")));
        if (toUser)
            publish({.nodes = merged,
                     .selected = chosen,
                     .fetchingSubscription = false,
                     .lastError = errors.isEmpty() ? std::nullopt : std::optional(errors.join(QStringLiteral("；"))),
                     .lastInfo = errors.isEmpty()
                         ? std::optional(QStringLiteral("订阅已更新，共 %1 个节点").arg(merged.size()))
                         : std::nullopt});
        else
            publish({.nodes = merged, .selected = chosen, .fetchingSubscription = false});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (toUser) {
            publish({.fetchingSubscription = false, .lastError = QStringLiteral("订阅失败: ") + errorText(failure)});
        } else {
            DebugLogService::log(QStringLiteral("[app] 自动刷新订阅失败: ") + errorText(failure));
            publish({.fetchingSubscription = false});
        }
    }
    if (automaticRefresh_)
        scheduleAutomaticRefresh();
    returnFreedMemorySoon(); // the lists this refresh replaced
    co_return report;
}

QCoro::Task<void> AppController::storePremiumNodes(QList<ProxyNode> nodes, std::optional<QDateTime> expiresAt)
{
    co_await services_.settings.savePremiumNodes(std::move(nodes));
    if (expiresAt)
        co_await services_.settings.savePremiumExpireAt(*expiresAt);
}

// Errors reach the login, which ends a session whose token was rejected.
QCoro::Task<void> AppController::premiumGranted(const PremiumGrant &grant)
{
    const QString token = grant.token;
    const QList<ProxyNode> nodes = co_await services_.account.getPremiumNodes(token);
    if (!grant.stillCurrent())
        co_return;
    co_await storePremiumNodes(nodes, grant.expiresAt);
    co_await onPremiumNodesLoaded(nodes);
}

QCoro::Task<void> AppController::onPremiumNodesLoaded(QList<ProxyNode> nodes)
{
    if (nodes.isEmpty())
        co_return;
    SettingsService &settings = services_.settings;
    const QList<ProxyNode> merged
        = _mergeNodeGroups({_markPremium(nodes), _markSubscriptionNodes(settings.cachedCustomNodes(), true),
                            manualGroup(), _markSubscriptionNodes(settings.cachedNodes(), false)});
    // The node the user stored, when it is one of them; else by name.
    std::optional<ProxyNode> chosen;
    if (const std::optional<QString> storedId = settings.selectedNodeId())
        chosen = firstWhereOrNull(merged, [&](const ProxyNode &n) { return n.id == *storedId; });
    if (!chosen)
        chosen = chooseByName(merged);
    co_await settings.setSelectedNodeId(chosen->id);
    publish({.nodes = merged, .selected = chosen, .lastInfo = QStringLiteral("已加载 %1 个付费线路").arg(nodes.size())});
}

QCoro::Task<void> AppController::onPremiumUnavailable()
{
    SettingsService &settings = services_.settings;
    const QList<ProxyNode> merged = _mergeNodeGroups({_markSubscriptionNodes(settings.cachedCustomNodes(), true),
                                                      manualGroup(), _markSubscriptionNodes(settings.cachedNodes(), false)});
    if (merged.isEmpty()) {
        startWithoutWaiting(refreshSubscription(), QStringLiteral("刷新订阅"));
        co_return;
    }
    std::optional<ProxyNode> chosen;
    if (const std::optional<QString> storedId = settings.selectedNodeId())
        chosen = firstWhereOrNull(merged, [&](const ProxyNode &n) { return n.id == *storedId; });
    if (!chosen)
        chosen = merged.first();
    publish({.nodes = merged, .selected = chosen});
}

QCoro::Task<void> AppController::onUserLoggedOut(std::optional<QString> message)
{
    if (state().conn == ConnState::connected || state().conn == ConnState::connecting)
        co_await disconnect();
    SettingsService &settings = services_.settings;
    const QList<ProxyNode> merged = _mergeNodeGroups({_markSubscriptionNodes(settings.cachedCustomNodes(), true),
                                                      manualGroup(), _markSubscriptionNodes(settings.cachedNodes(), false)});
    const QString info = message.value_or(QStringLiteral("已退出登录，连接已断开"));
    if (merged.isEmpty())
        publish({.nodes = merged, .lastInfo = info, .clearSelected = true});
    else
        publish({.nodes = merged, .selected = merged.first(), .lastInfo = info});
    co_await refreshSubscription();
}

QCoro::Task<void> AppController::setSubscriptionUrl(QString url)
{
    co_await services_.settings.setSubscriptionUrl(url);
    publish({.subscriptionUrl = services_.settings.subscriptionUrl(),
             .isDefaultSubscription = services_.settings.isDefaultSubscription()});
}

QCoro::Task<AppController::SubscriptionChange> AppController::changeSubscriptionUrl(QString url)
{
    const QString previous = subscriptionUrlInForce(state());
    SubscriptionChange change;
    std::exception_ptr failure;
    try {
        co_await setSubscriptionUrl(url);
        // Only the chosen subscription decides: the built-in one may fail
        // without the new link being at fault.
        const RefreshReport report = co_await refreshSources();
        const std::optional<QString> error = state().isDefaultSubscription ? report.freeError : report.customError;
        if (error) {
            co_await setSubscriptionUrl(previous);
            change = {SubscriptionChange::Outcome::fetchFailed, *error};
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await setSubscriptionUrl(previous);
        change = {SubscriptionChange::Outcome::saveFailed, errorText(failure)};
    }
    co_return change;
}

QCoro::Task<AppController::ManualImport> AppController::importNodes(QList<ProxyNode> nodes)
{
    SettingsService &settings = services_.settings;
    QList<ProxyNode> group = settings.cachedManualNodes();
    QSet<QString> ids;
    QSet<QString> links;
    for (const ProxyNode &node : group) {
        ids.insert(node.id);
        links.insert(linkIdentity(node));
    }
    ManualImport result;
    QList<ProxyNode> added;
    for (const ProxyNode &node : nodes) {
        const ProxyNode plain = node.copyWith({.isPremium = false, .isCustomSubscription = false, .isManualImport = false});
        QString link = linkIdentity(plain);
        if (ids.contains(plain.id) || links.contains(link)) {
            ++result.duplicates;
            continue;
        }
        ids.insert(plain.id);
        links.insert(std::move(link));
        added.append(plain);
    }
    result.added = int(added.size());
    consoleLine(QStringLiteral("[app] 手动导入: 新增 %1 个, 重复 %2 个").arg(result.added).arg(result.duplicates));
    if (added.isEmpty())
        co_return result;
    group += added;
    co_await settings.saveManualNodes(group);
    const QList<ProxyNode> merged = withManualGroup(state().nodes, _markManual(group));
    if (state().selected) {
        publish({.nodes = merged});
        co_return result;
    }
    const ProxyNode first = _markManual({added.first()}).first();
    co_await settings.setSelectedNodeId(first.id);
    publish({.nodes = merged, .selected = first});
    co_return result;
}

QCoro::Task<bool> AppController::removeImportedNode(QString id)
{
    SettingsService &settings = services_.settings;
    QList<ProxyNode> group = settings.cachedManualNodes();
    const qsizetype removed = group.removeIf([&](const ProxyNode &node) { return node.id == id; });
    if (removed == 0)
        co_return false;
    co_await settings.saveManualNodes(group);
    consoleLine(QStringLiteral("[app] 手动导入: 删除 1 个, 剩余 %1 个").arg(group.size()));
    const QList<ProxyNode> merged = withManualGroup(state().nodes, _markManual(group));
    if (!state().selected || state().selected->id != id) {
        publish({.nodes = merged});
        co_return true;
    }
    const bool connected = state().conn == ConnState::connected;
    if (merged.isEmpty()) {
        publish({.nodes = merged, .clearSelected = true});
        if (connected)
            co_await disconnect();
        co_return true;
    }
    co_await settings.setSelectedNodeId(merged.first().id);
    publish({.nodes = merged, .selected = merged.first()});
    if (connected)
        co_await connect();
    co_return true;
}

QStringList AppController::customProxyDomains() const
{
    return services_.settings.customProxyDomains();
}

QCoro::Task<void> AppController::setCustomProxyDomains(QStringList domains)
{
    co_await services_.settings.setCustomProxyDomains(domains);
    co_await services_.pac.reload();
    if (state().conn == ConnState::connected && state().mode == ProxyMode::pac)
        co_await swallow(services_.systemProxy.enablePac(services_.pac.pacUrl()));
    publish({.lastInfo = QStringLiteral("自定义代理域名已保存 (%1 个)").arg(customProxyDomains().size())});
}

QCoro::Task<void> AppController::testLatencies()
{
    return runLatencyTest(LatencyKind::tcp);
}

QCoro::Task<void> AppController::testRealDelays()
{
    return runLatencyTest(LatencyKind::url);
}

QCoro::Task<void> AppController::runLatencyTest(LatencyKind kind)
{
    if (state().testingLatency || state().nodes.isEmpty())
        co_return;
    publish({.latencies = LatencyLog{},
             .testingLatency = true,
             .lastInfo = QStringLiteral("正在测速 %1 个节点…").arg(state().nodes.size()),
             .clearError = true});
    const auto onResult = [this](const ProxyNode &result) { publishLatency(result); };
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
    std::optional<QString> failure;
    try {
        co_await services_.settings.saveNodes(freeGroup);
    } catch (...) {
        failure = QStringLiteral("保存测速结果失败: ") + errorText(std::current_exception());
    }
    const QList<ProxyNode> stamped = state().nodesWithLatencies();
    if (failure)
        publish({.nodes = stamped,
                 .latencies = LatencyLog{},
                 .testingLatency = false,
                 .lastError = failure,
                 .lastInfo = QStringLiteral("测速完成")});
    else
        publish({.nodes = stamped, .latencies = LatencyLog{}, .testingLatency = false, .lastInfo = QStringLiteral("测速完成")});
    if (autoSelectNode())
        co_await chooseFastest();
}

std::optional<ProxyNode> AppController::automaticChoice(const QList<ProxyNode> &nodes,
                                                       const std::optional<QString> &currentId, bool connected)
{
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
    if (connected && current && current->latencyMs && *current->latencyMs >= 0
        && *current->latencyMs - *best->latencyMs < switchMargin)
        return std::nullopt;
    return best;
}

QCoro::Task<void> AppController::chooseFastest()
{
    const AppState &now = state();
    const std::optional<ProxyNode> choice = automaticChoice(
        now.nodes, now.selected ? std::optional<QString>(now.selected->id) : std::nullopt,
        now.conn == ConnState::connected);
    if (!choice)
        co_return;
    DebugLogService::log(QStringLiteral("[app] 自动选择: %1 (%2 ms)").arg(choice->name).arg(*choice->latencyMs));
    try {
        co_await selectNode(*choice);
    } catch (...) {
        publish({.lastError = QStringLiteral("自动选择失败: ") + errorText(std::current_exception())});
    }
}

QString AppController::probeUrl() const
{
    return services_.settings.probeUrl();
}

QCoro::Task<void> AppController::setProbeUrl(QString url)
{
    co_await services_.settings.setProbeUrl(url);
}

bool AppController::autoSelectNode() const
{
    return services_.settings.autoSelectNode();
}

QCoro::Task<void> AppController::setAutoSelectNode(bool on)
{
    co_await services_.settings.setAutoSelectNode(on);
    scheduleAutomaticTest();
}

void AppController::scheduleAutomaticTest()
{
    if (state().conn != ConnState::connected || !autoSelectNode()) {
        if (automaticTest_)
            automaticTest_->stop();
        return;
    }
    if (!automaticTest_) {
        automaticTest_ = std::make_unique<QTimer>();
        QObject::connect(automaticTest_.get(), &QTimer::timeout, automaticTest_.get(), [this] {
            startWithoutWaiting(testByItself(), QStringLiteral("定时测速"));
        });
    }
    automaticTest_->start(automaticTestInterval);
}

QCoro::Task<void> AppController::testByItself()
{
    if (state().conn != ConnState::connected || !autoSelectNode())
        co_return;
    co_await testRealDelays();
}

// One result, published as it arrives without touching the node list: its
// cost does not depend on how many nodes are listed.
void AppController::publishLatency(const ProxyNode &measured)
{
    const AppState &now = state();
    AppState::Changes changes{
        .latencies = now.latencies.appended(
            {measured.id, measured.latencyMs.value_or(-1), measured.latencyKind, measured.latencyFailure})};
    if (now.selected && now.selected->id == measured.id)
        changes.selected = now.selected->copyWith({.latencyMs = measured.latencyMs,
                                                   .latencyKind = measured.latencyKind,
                                                   .latencyFailure = measured.latencyFailure});
    publish(changes);
}

void registerAppServices(ServiceContainer &c)
{
    c.registerFactory<SubscriptionService>([](ServiceContainer &) { return std::make_unique<SubscriptionService>(); });
    c.registerFactory<LatencyTester>([](ServiceContainer &) { return std::make_unique<LatencyTester>(); });
    c.registerFactory<RealDelayTester>(
        [](ServiceContainer &c) { return std::make_unique<RealDelayTester>(c.get<XrayService>()); });
    c.registerFactory<XrayService>([](ServiceContainer &) { return std::make_unique<XrayService>(); });
    c.registerFactory<SystemProxyService>([](ServiceContainer &) { return std::make_unique<SystemProxyService>(); });
    c.registerFactory<PacService>(
        [](ServiceContainer &c) { return std::make_unique<PacService>(c.get<SettingsService>()); });
    c.registerFactory<TunService>([](ServiceContainer &) {
        return std::make_unique<TunService>(TunService::Setup{}, TunService::platformRules());
    });
    c.registerFactory<UpdateService>(
        [](ServiceContainer &c) { return std::make_unique<UpdateService>(c.get<SettingsService>()); });
    c.registerFactory<AppController>([](ServiceContainer &c) {
        return std::make_unique<AppController>(AppController::Services{
            c.get<SettingsService>(), c.get<SubscriptionService>(), c.get<AccountService>(), c.get<XrayService>(),
            c.get<SystemProxyService>(), c.get<PacService>(), c.get<LatencyTester>(), c.get<TunService>(),
            c.get<AuthController>(), c.get<RealDelayTester>()});
    });
}
