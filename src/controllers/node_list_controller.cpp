/*
 * Keeps the published node list in step with its sources: the cached groups at start, a refresh
 * that fetches the free and custom subscriptions and the premium group, hand imports and removals,
 * and what the login grants or withdraws. Each path builds the groups, merges them, asks
 * selectionFor for the node to keep selected (stored id, then previous name, then first) and
 * publishes list and selection to the store together. A refresh is kept from overlapping by the
 * store's fetchingSubscription flag and re-arms the automatic refresh when it ends. After list
 * changes a single-shot timer calls returnFreedMemory.
 */
#include "controllers/node_list_controller.h"

#include "common/async.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/startup_trace.h"
#include "controllers/connection_controller.h"
#include "controllers/node_groups.h"
#include "controllers/task_timer.h"
#include "models/subscription_info.h"
#include "platform/freed_memory.h"
#include "services/account_service.h"
#include "services/clipboard_import_service.h"
#include "services/debug_log_service.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"

#include <QSet>
#include <QTimer>

namespace {

// The nodes of one subscription; on a failure none, and in `error` a
// message that names the subscription ("免费订阅更新失败: ...").
// The key of what the user's subscription last said of itself.
const QString usageKey = QStringLiteral("custom_subscription.usage");

// The nodes of one subscription (with what it says of itself in `usage`);
// on a failure none, and in `error` a message that names the subscription
// ("免费订阅更新失败: ...").
QCoro::Task<QList<ProxyNode>> fetchOrNote(SubscriptionService &subscriptions, QString url, MessageKind name,
                                          std::optional<Message> &error, SubscriptionUsage *usage = nullptr)
{
    // Any exception from the fetch, of any type, becomes a message in `error` and the coroutine
    // returns an empty list. Callers tell a failure from an empty subscription only by whether
    // `error` was set, and `usage` is written only on success.
    try {
        QCoro::Task<SubscriptionService::Fetched> fetching = subscriptions.fetchWithUsage(url);
        SubscriptionService::Fetched fetched = co_await fetching;
        if (usage)
            *usage = fetched.usage;
        co_return std::move(fetched.nodes);
    } catch (...) {
        error = Message(MessageKind::groupRefreshFailed, {name, errorMessage(std::current_exception())});
    }
    co_return {};
}

// Two nodes made from the same link: equal in everything but the id, the
// latency and the group.
QString linkIdentity(const ProxyNode &node)
{
    // The JSON text without these members is the comparison key, so two nodes from the same link
    // with different ids give equal keys; the replace handler keeps invalid UTF-8 from throwing
    // while serialising.
    Json json = node.toJson();
    for (const char *member : {"id", "latencyMs", "isPremium", "isCustomSubscription"})
        json.erase(member);
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// `listed` with the hand-imported group replaced by `manual`.
QList<ProxyNode> withManualGroup(const QList<ProxyNode> &listed, QList<ProxyNode> manual)
{
    // Split and merge re-mark every group; only the manual group's content changes, and the other
    // three keep their order.
    NodeGroups groups = NodeGroups::split(listed);
    groups.manual = std::move(manual);
    return groups.merged();
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Registering as a follower lets the login call premiumGranted, premiumWithdrawn and sessionEnded;
// the destructor removes it again, so the auth controller must outlive this object.
NodeListController::NodeListController(AppStore &store, ConnectionController &connection, Services services)
    : store_(store), connection_(connection), services_(services)
{
    services_.auth.addFollower(*this);
}

NodeListController::~NodeListController()
{
    services_.auth.removeFollower(*this);
}

std::optional<ProxyNode> NodeListController::selectionFor(const QList<ProxyNode> &merged) const
{
    // Only the name of the previous selection is passed on, so a node that comes back with a new
    // id but the same name stays selected.
    std::optional<QString> selectedName;
    if (state().selected)
        selectedName = state().selected->name;
    return selectionAfterListChange(merged, services_.settings.selectedNodeId(), selectedName);
}

QList<ProxyNode> NodeListController::cachedListWithPremium(const QList<ProxyNode> &premium) const
{
    SettingsService &settings = services_.settings;
    // The brace order follows the struct's members: premium, custom, manual, free.
    return NodeGroups{premium, settings.cachedCustomNodes(), settings.cachedManualNodes(), settings.cachedNodes()}
        .merged();
}

QCoro::Task<void> NodeListController::bootstrap()
{
    SettingsService &settings = services_.settings;
    co_await settings.nodeCachesRead();
    startup_trace::mark("caches-read");
    // Premium nodes cached past their validity are left out of the first list, so a start after
    // expiry shows only the other three groups.
    const bool showPremium = settings.isPremiumCacheValid();
    const QList<ProxyNode> merged = cachedListWithPremium(showPremium ? settings.cachedPremiumNodes() : QList<ProxyNode>{});
    SubscriptionUsage usage;
    // The stored usage is read only while a custom subscription URL is set; with the built-in one
    // the usage stays default and serverInterval_ stays unset.
    if (settings.customSubscriptionUrl())
        usage = SubscriptionUsage::fromStoredText(settings.text(usageKey).value_or(QString()));
    if (usage.updateIntervalHours)
        serverInterval_ = std::chrono::hours(*usage.updateIntervalHours);
    store_.publish({.nodes = merged,
                    .selected = selectionFor(merged),
                    .mode = settings.mode(),
                    .subscriptionUrl = settings.subscriptionUrl(),
                    .isDefaultSubscription = settings.isDefaultSubscription(),
                    .subscriptionUsage = std::move(usage)});
    returnFreedMemorySoon(); // the caches' texts and the lists' marking copies
    // The refresh is started without being awaited, so bootstrap finishes right after the cached
    // list is published.
    startWithoutWaiting(refreshSubscription(), QStringLiteral("刷新订阅"));
    scheduleAutomaticRefresh();
}

void NodeListController::returnFreedMemorySoon()
{
    // The timer is created on first use and reused; start() on a running single-shot timer
    // restarts it, so several changes within freedMemoryDelay (2 s) lead to one call.
    if (!freedMemoryReturn_) {
        freedMemoryReturn_ = std::make_unique<QTimer>();
        freedMemoryReturn_->setSingleShot(true);
        freedMemoryReturn_->setInterval(freedMemoryDelay);
        QObject::connect(freedMemoryReturn_.get(), &QTimer::timeout, freedMemoryReturn_.get(), [] { returnFreedMemory(); });
    }
    freedMemoryReturn_->start();
}

void NodeListController::scheduleAutomaticRefresh()
{
    // The timer is built once; later calls only restart it.
    if (!automaticRefresh_)
        automaticRefresh_ = taskTimer(true, [this] { return refreshByItself(); }, QStringLiteral("自动刷新订阅"));
    // Counted from the latest refresh, whoever started it.
    using namespace std::chrono;
    // The server's interval is raised to at least one hour: 0 hours gives a one-hour wait, 12
    // gives twelve hours; without one, automaticRefreshInterval_ applies.
    automaticRefresh_->start(serverInterval_ ? milliseconds(std::max(*serverInterval_, hours(1))) : automaticRefreshInterval_);
}

QCoro::Task<void> NodeListController::refreshByItself()
{
    co_await refreshSources(RefreshAnnouncement::toLogOnly);
}

std::optional<QDateTime> NodeListController::lastSuccessfulRefresh() const
{
    return services_.settings.lastSubscriptionRefresh();
}

QCoro::Task<void> NodeListController::refreshSubscription()
{
    co_await refreshSources();
}

// The premium group a refresh lists. A stored login not yet checked (the
// first refresh after a start) sets `loginPending`: the premium group is not
// known to be gone, so the cached one stays while it is valid.
QCoro::Task<void> NodeListController::fetchPremium(QList<ProxyNode> &premium, bool &loginPending)
{
    SettingsService &settings = services_.settings;
    const AuthState auth = services_.auth.state();
    const bool loggedIn = auth.user.has_value();
    const bool active = auth.subscription && auth.subscription->summary.active;
    loginPending = loggedIn && !auth.subscription;
    consoleLine(QStringLiteral("[app] 刷新订阅 - isLoggedIn: %1, hasActiveSub: %2").arg(yesNo(loggedIn), yesNo(active)));
    if (loginPending) {
        if (settings.isPremiumCacheValid())
            premium = settings.cachedPremiumNodes();
        consoleLine(QStringLiteral("[app] 登录状态待确认，保留缓存的付费节点: %1 个").arg(premium.size()));
        co_return;
    }
    // With no user or an inactive subscription `premium` is left as passed in, which the refresh
    // hands over empty.
    if (!loggedIn || !active) {
        consoleLine(QStringLiteral("[app] 非订阅用户，跳过付费节点拉取"));
        co_return;
    }
    const std::optional<QString> token = settings.authToken();
    if (!token) {
        consoleLine(QStringLiteral("[app] 认证token为空，跳过付费节点拉取"));
        co_return;
    }
    consoleLine(QStringLiteral("[app] 开始拉取付费节点..."));
    try {
        // A failed fetch is only logged: `premium` keeps what it held and the refresh carries on
        // with the other groups.
        premium = co_await services_.account.getPremiumNodes(*token);
        consoleLine(QStringLiteral("[app] 付费节点拉取成功: %1 个").arg(premium.size()));
        // The expiry may be missing; then only the nodes are saved.
        const std::optional<QDateTime> expiresAt = auth.subscription->summary.expiresAtDate();
        co_await storePremiumNodes(premium, expiresAt);
    } catch (...) {
        consoleLine(QStringLiteral("[app] 付费节点拉取失败: ") + errorText(std::current_exception()));
    }
}

// Each subscription is fetched on its own: one that fails keeps its cached
// nodes and is named in the message, the others update.
QCoro::Task<NodeListController::RefreshReport> NodeListController::refreshSources(RefreshAnnouncement announcement)
{
    RefreshReport report;
    // A refresh already running makes this one return an empty report at once, so a caller reading
    // the report sees no error although nothing was fetched.
    if (state().fetchingSubscription)
        co_return report;
    const bool toUser = announcement == RefreshAnnouncement::toUser;
    // Only a refresh the user asked for clears the earlier error and info before it starts.
    if (toUser)
        store_.publish({.fetchingSubscription = true, .clearError = true, .clearInfo = true});
    else
        store_.publish({.fetchingSubscription = true});
    SettingsService &settings = services_.settings;
    std::exception_ptr failure;
    try {
        NodeGroups groups;
        groups.free = co_await fetchOrNote(services_.subscriptions, defaultSubscriptionUrl(), MessageKind::freeSubscription,
                                           report.freeError);
        // A failed free fetch falls back to the cached free nodes; only a successful one
        // overwrites the cache.
        if (report.freeError)
            groups.free = settings.cachedNodes();
        else
            co_await settings.saveNodes(groups.free);

        // With no custom URL the custom cache and the stored usage are emptied, so going back to
        // the built-in subscription drops the old custom nodes.
        if (const std::optional<QString> url = settings.customSubscriptionUrl()) {
            SubscriptionUsage usage;
            groups.custom = co_await fetchOrNote(services_.subscriptions, *url, MessageKind::customSubscription,
                                                 report.customError, &usage);
            if (report.customError) {
                groups.custom = settings.cachedCustomNodes();
            } else {
                co_await settings.saveCustomNodes(groups.custom);
                // keepUsage also resets serverInterval_, which scheduleAutomaticRefresh reads at
                // the end of this refresh.
                co_await keepUsage(std::move(usage));
            }
        } else {
            co_await settings.saveCustomNodes({});
            co_await keepUsage({});
        }
        bool loginPending = false;
        co_await fetchPremium(groups.premium, loginPending);
        // Hand-imported nodes are not fetched; they come from their cache.
        groups.manual = settings.cachedManualNodes();

        const QList<ProxyNode> merged = groups.merged();
        const std::optional<ProxyNode> chosen = selectionFor(merged);
        const std::optional<QString> storedId = settings.selectedNodeId();
        // True when an id is stored but no merged node carries it, for example a premium node
        // absent because the premium group is not yet known.
        const bool storedIsAway
            = storedId && !firstWhereOrNull(merged, [&](const ProxyNode &n) { return n.id == *storedId; });
        // While the login is unchecked, the user's stored choice is not replaced.
        if (chosen && !(loginPending && storedIsAway))
            co_await settings.setSelectedNodeId(chosen->id);
        // The refresh time is saved only when both subscriptions succeeded; a premium failure does
        // not count, since fetchPremium only logs it.
        const std::optional<Message> errors = report.failures();
        if (!errors)
            co_await settings.setLastSubscriptionRefresh(QDateTime::currentDateTime());
        else if (!toUser)
            DebugLogService::log(QStringLiteral("[app] 自动刷新订阅失败，保留缓存的节点: ") + errors->sourceText());
        // A refresh the user asked for publishes either the error or the count of all merged
        // nodes, never both; an automatic one publishes neither.
        if (toUser)
            store_.publish({.nodes = merged,
                            .selected = chosen,
                            .fetchingSubscription = false,
                            .lastError = errors,
                            .lastInfo = errors ? std::nullopt
                                               : std::optional(Message(MessageKind::subscriptionUpdated,
                                                                       {QString::number(merged.size())}))});
        else
            store_.publish({.nodes = merged, .selected = chosen, .fetchingSubscription = false});
    } catch (...) {
        // Failures outside the per-source handling, such as a save that throws, end here, and the
        // list published before stays as it was.
        failure = std::current_exception();
    }
    if (failure) {
        if (toUser) {
            store_.publish({.fetchingSubscription = false,
                            .lastError = Message(MessageKind::subscriptionFailed, {errorMessage(failure)})});
        } else {
            DebugLogService::log(QStringLiteral("[app] 自动刷新订阅失败: ") + errorText(failure));
            store_.publish({.fetchingSubscription = false});
        }
    }
    // Before bootstrap has created the timer, a refresh does not start the automatic cycle.
    if (automaticRefresh_)
        scheduleAutomaticRefresh();
    returnFreedMemorySoon(); // the lists this refresh replaced
    co_return report;
}

QCoro::Task<void> NodeListController::keepUsage(SubscriptionUsage usage)
{
    // Reset first so that a usage without an interval clears one left by an earlier subscription
    // and the default applies again.
    serverInterval_.reset();
    if (usage.updateIntervalHours)
        serverInterval_ = std::chrono::hours(*usage.updateIntervalHours);
    QCoro::Task<void> storing = services_.settings.setText(usageKey, usage.storedText());
    co_await storing;
    // Published only after the save completed; if the save throws, the store keeps the older
    // usage.
    store_.publish({.subscriptionUsage = std::move(usage)});
}

QCoro::Task<void> NodeListController::storePremiumNodes(QList<ProxyNode> nodes, std::optional<QDateTime> expiresAt)
{
    co_await services_.settings.savePremiumNodes(std::move(nodes));
    if (expiresAt)
        co_await services_.settings.savePremiumExpireAt(*expiresAt);
}

// Errors reach the login, which ends a session whose token was rejected.
QCoro::Task<void> NodeListController::premiumGranted(const PremiumGrant &grant)
{
    // Nodes fetched for a grant that is no longer current are dropped without being stored or
    // published.
    const QString token = grant.token;
    const QList<ProxyNode> nodes = co_await services_.account.getPremiumNodes(token);
    if (!grant.stillCurrent())
        co_return;
    co_await storePremiumNodes(nodes, grant.expiresAt);
    co_await onPremiumNodesLoaded(nodes);
}

QCoro::Task<void> NodeListController::onPremiumNodesLoaded(QList<ProxyNode> nodes)
{
    // An empty premium group changes nothing. With nodes present the merged list is not empty, so
    // selectionFor returns a node and chosen can be dereferenced.
    if (nodes.isEmpty())
        co_return;
    const QList<ProxyNode> merged = cachedListWithPremium(nodes);
    const std::optional<ProxyNode> chosen = selectionFor(merged);
    co_await services_.settings.setSelectedNodeId(chosen->id);
    store_.publish({.nodes = merged,
                    .selected = chosen,
                    .lastInfo = Message(MessageKind::premiumLoaded, {QString::number(nodes.size())})});
}

std::optional<Message> NodeListController::RefreshReport::failures() const
{
    if (freeError && customError)
        return Message(MessageKind::bothFailed, {*freeError, *customError});
    return freeError ? freeError : customError;
}

QCoro::Task<void> NodeListController::onPremiumUnavailable()
{
    // With every cached group empty there is nothing to show, so a refresh is started instead of
    // publishing an empty list.
    const QList<ProxyNode> merged = cachedListWithPremium({});
    if (merged.isEmpty()) {
        startWithoutWaiting(refreshSubscription(), QStringLiteral("刷新订阅"));
        co_return;
    }
    store_.publish({.nodes = merged, .selected = selectionFor(merged)});
}

QCoro::Task<void> NodeListController::onUserLoggedOut(std::optional<Message> message)
{
    // A running or starting connection is ended before the premium group is dropped from the list.
    if (state().conn == ConnState::connected || state().conn == ConnState::connecting)
        co_await connection_.disconnect();
    const QList<ProxyNode> merged = cachedListWithPremium({});
    const Message info = message.value_or(Message(MessageKind::loggedOutDisconnected));
    // With nothing to select, the old selection is cleared rather than left pointing at a node no
    // longer listed.
    if (const std::optional<ProxyNode> chosen = selectionFor(merged))
        store_.publish({.nodes = merged, .selected = chosen, .lastInfo = info});
    else
        store_.publish({.nodes = merged, .lastInfo = info, .clearSelected = true});
    // Awaited, so the logout completes only after the groups have been fetched again.
    co_await refreshSubscription();
}

QCoro::Task<void> NodeListController::setSubscriptionUrl(QString url)
{
    co_await services_.settings.setSubscriptionUrl(url);
    // The URL is read back from settings rather than taken from `url`, so the store shows what
    // settings kept.
    store_.publish({.subscriptionUrl = services_.settings.subscriptionUrl(),
                    .isDefaultSubscription = services_.settings.isDefaultSubscription()});
}

QCoro::Task<NodeListController::SubscriptionChange> NodeListController::changeSubscriptionUrl(QString url)
{
    // The URL in force before, not the stored one, is what gets restored on failure; for the
    // built-in subscription it is empty.
    const QString previous = subscriptionUrlInForce();
    SubscriptionChange change;
    std::exception_ptr failure;
    try {
        co_await setSubscriptionUrl(url);
        // Only the chosen subscription decides: the built-in one may fail
        // without the new link being at fault.
        const RefreshReport report = co_await refreshSources();
        // isDefaultSubscription was published by setSubscriptionUrl, so it reflects the new URL:
        // an empty url checks the free fetch, any other the custom one.
        const std::optional<Message> error = state().isDefaultSubscription ? report.freeError : report.customError;
        if (error) {
            // Should this restore throw, the catch below restores again and reports saveFailed.
            co_await setSubscriptionUrl(previous);
            change = {SubscriptionChange::Outcome::fetchFailed, *error};
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await setSubscriptionUrl(previous);
        change = {SubscriptionChange::Outcome::saveFailed, errorMessage(failure)};
    }
    co_return change;
}

QCoro::Task<NodeListController::ManualImport> NodeListController::importNodes(QList<ProxyNode> nodes)
{
    SettingsService &settings = services_.settings;
    // Ids and link keys of the group are collected, and each accepted node joins both sets, so
    // duplicates within `nodes` count too: the same link imported twice adds one node and counts
    // one duplicate.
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
        // Group flags are cleared before the key is computed, so a node arriving with premium or
        // custom flags compares like any other.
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
    // With nothing added, neither the cache nor the store changes.
    if (added.isEmpty())
        co_return result;
    group += added;
    co_await settings.saveManualNodes(group);
    // Built from the published list rather than the caches, so the other groups stay as shown.
    const QList<ProxyNode> merged = withManualGroup(state().nodes, group);
    if (state().selected) {
        store_.publish({.nodes = merged});
        co_return result;
    }
    // Marked manual because `added` holds unmarked copies, so the selection matches the node
    // merged places in the list.
    const ProxyNode first = added.first().copyWith({.isManualImport = true});
    co_await settings.setSelectedNodeId(first.id);
    store_.publish({.nodes = merged, .selected = first});
    co_return result;
}

QCoro::Task<bool> NodeListController::removeImportedNode(QString id)
{
    SettingsService &settings = services_.settings;
    QList<ProxyNode> group = settings.cachedManualNodes();
    // Every node with this id is removed; the count only decides whether anything changed.
    const qsizetype removed = group.removeIf([&](const ProxyNode &node) { return node.id == id; });
    if (removed == 0)
        co_return false;
    co_await settings.saveManualNodes(group);
    consoleLine(QStringLiteral("[app] 手动导入: 删除 1 个, 剩余 %1 个").arg(group.size()));
    const QList<ProxyNode> merged = withManualGroup(state().nodes, group);
    // Removing a node that is not selected only republishes the list.
    if (!state().selected || state().selected->id != id) {
        store_.publish({.nodes = merged});
        co_return true;
    }
    const bool connected = state().conn == ConnState::connected;
    const std::optional<ProxyNode> chosen = selectionFor(merged);
    // With no node left anywhere, the selection is cleared and a live connection is ended.
    if (!chosen) {
        store_.publish({.nodes = merged, .clearSelected = true});
        if (connected)
            co_await connection_.disconnect();
        co_return true;
    }
    co_await settings.setSelectedNodeId(chosen->id);
    store_.publish({.nodes = merged, .selected = chosen});
    // A live connection is remade through the newly chosen node; a connecting or disconnected
    // state is left alone.
    if (connected)
        co_await connection_.connect();
    co_return true;
}

ClipboardOffer NodeListController::clipboardOffer(const QString &text) const
{
    return ClipboardImportService().classify(text);
}

QString NodeListController::shownHost(const QString &url)
{
    return ClipboardImportService::displayHost(url);
}
