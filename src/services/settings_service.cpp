#include "services/settings_service.h"

#include "common/api_origin.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "common/turn_queue.h"
#include "platform/app_paths.h"
#include "platform/protected_data.h"
#include "services/debug_log_service.h"
#include "services/node_cache_codec.h"
#include "services/settings_table.h"
#ifdef Q_OS_WIN
#include "platform/protected_data_dpapi.h"
#else
#include "platform/protected_data_keychain.h"
#endif

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace keys {
const QString subscriptionUrl = QStringLiteral("subscription_url");
const QString customNodes = QStringLiteral("custom_subscription.nodes");
const QString nodes = QStringLiteral("nodes_cache");
const QString premiumNodes = QStringLiteral("premium.nodes");
const QString manualNodes = QStringLiteral("manual_import.nodes");
const QString premiumExpire = QStringLiteral("premium.expire");
const QString lastSubscriptionRefresh = QStringLiteral("subscription.last_refresh");
const QString selectedNodeId = QStringLiteral("selected_node_id");
const QString proxyMode = QStringLiteral("proxy_mode");
const QString customProxyDomains = QStringLiteral("pac.custom_proxy_domains");
const QString probeUrl = QStringLiteral("latency.probe_url");
const QString autoSelectNode = QStringLiteral("latency.auto_select");
const QString authToken = QStringLiteral("auth.jwt");
const QString authUser = QStringLiteral("auth.user");
const QString savedUsername = QStringLiteral("auth.saved_login.username");
const QString savedPassword = QStringLiteral("auth.saved_login.password");
} // namespace keys

// Keys whose values live only in the protected storage.
bool isProtectedKey(const QString &key)
{
    return key == keys::authToken || key == keys::savedPassword;
}

// The stored name of each mode.
constexpr std::pair<ProxyMode, QLatin1String> modeNames[] = {
    {ProxyMode::pac, QLatin1String("pac")},
    {ProxyMode::global, QLatin1String("global")},
    {ProxyMode::tun, QLatin1String("tun")},
};

std::optional<ProxyMode> modeFromText(const QString &text)
{
    for (const auto &[mode, name] : modeNames)
        if (text == name)
            return mode;
    return std::nullopt;
}

QString modeText(ProxyMode mode)
{
    for (const auto &[each, name] : modeNames)
        if (each == mode)
            return QString(name);
    return QStringLiteral("pac");
}

// A time stored as milliseconds since the epoch.
std::optional<QDateTime> timeOf(std::optional<qint64> milliseconds)
{
    if (!milliseconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*milliseconds);
}

QCoro::Task<void> invalidExpiry()
{
    throw FormatError(MessageKind::membershipEndInvalid);
    co_return;
}

QCoro::Task<void> invalidProbeUrl()
{
    throw AppException(MessageKind::latencyUrlNotWeb);
    co_return;
}

using NodeCaches = QHash<QString, QList<ProxyNode>>;

const QStringList &nodeCacheKeys()
{
    static const QStringList cacheKeys{keys::nodes, keys::customNodes, keys::premiumNodes, keys::manualNodes};
    return cacheKeys;
}

// One node cache's nodes; those nested too deep to read safely are left out,
// and the debug log says how many.
QList<ProxyNode> readNodeCacheOf(const QString &key, QByteArrayView utf8)
{
    qsizetype tooDeep = 0;
    QList<ProxyNode> nodes = readNodeCache(utf8, &tooDeep);
    if (tooDeep > 0)
        DebugLogService::log(QStringLiteral("[设置] 节点缓存 %1 中有 %2 个节点嵌套超过 %3 层，已跳过；其余 %4 个节点已读取")
                                 .arg(key)
                                 .arg(tooDeep)
                                 .arg(maxJsonNesting)
                                 .arg(nodes.size()));
    return nodes;
}

// Reads and parses the node caches on the thread pool, so that large ones
// hold up neither the event loop nor the store's opening. A cache that
// cannot be read is missing; its row stays as it is.
QFuture<NodeCaches> readNodeCachesInBackground(QString databaseFile)
{
    auto promise = std::make_shared<QPromise<NodeCaches>>();
    QFuture<NodeCaches> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, databaseFile = std::move(databaseFile)] {
        NodeCaches caches;
        try {
            const QHash<QString, QByteArray> texts = SettingsTable::readTexts(databaseFile, nodeCacheKeys());
            for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                caches.insert(it.key(), readNodeCacheOf(it.key(), it.value()));
        } catch (const std::exception &error) {
            consoleLine(QStringLiteral("[settings] 节点缓存无法读取，按缺失处理: ") + errorText(error));
        }
        promise->addResult(std::move(caches));
        promise->finish();
    });
    return future;
}

// One key's new value; no value removes the key.
struct Change {
    QString key;
    std::optional<StoredValue> value;

    static Change set(QString key, const QString &text) { return {std::move(key), storedText(text)}; }
    static Change set(QString key, qint64 integer) { return {std::move(key), StoredValue(integer)}; }
    static Change remove(QString key) { return {std::move(key), std::nullopt}; }
};

} // namespace

struct SettingsService::Store {
    Store(QString databaseFile, std::unique_ptr<ProtectedData> protectedData)
        : table(std::move(databaseFile)), protectedData(std::move(protectedData)) {}

    SettingsTable table;
    std::unique_ptr<ProtectedData> protectedData;
    TurnQueue protectedTurns;
    QHash<QString, StoredValue> values;
    // Protected keys whose plain row (from an older store) is still in the table.
    QSet<QString> plainRowsLeft;
    // Node lists parsed from the cache texts; dropped whenever a key changes.
    // A parsed list stands for its text, which leaves `values`.
    QHash<QString, QList<ProxyNode>> parsedNodes;
    // The caches being read on the thread pool since the store opened, and
    // the keys whose reading still counts: a change of a key drops it.
    std::optional<QFuture<NodeCaches>> readingNodes;
    QSet<QString> keysBeingRead;

    const QByteArray *utf8Value(const QString &key) const
    {
        const auto it = values.constFind(key);
        return it == values.cend() ? nullptr : std::get_if<QByteArray>(&*it);
    }

    std::optional<QString> textValue(const QString &key) const
    {
        const QByteArray *utf8 = utf8Value(key);
        if (!utf8)
            return std::nullopt;
        return QString::fromUtf8(*utf8);
    }

    std::optional<qint64> integerValue(const QString &key) const
    {
        const auto it = values.constFind(key);
        if (it == values.cend() || !std::holds_alternative<qint64>(*it))
            return std::nullopt;
        return std::get<qint64>(*it);
    }

    // A node cache, parsed once per stored text. Waits for the caches'
    // reading when it is still under way.
    QList<ProxyNode> nodes(const QString &key)
    {
        if (keysBeingRead.contains(key))
            takeReadCaches(readingNodes->result());
        if (const auto it = parsedNodes.constFind(key); it != parsedNodes.cend())
            return *it;
        const QByteArray *utf8 = utf8Value(key);
        QList<ProxyNode> parsed = utf8 ? readNodeCacheOf(key, *utf8) : QList<ProxyNode>();
        keepParsed(key, parsed);
        return parsed;
    }

    void keepParsed(const QString &key, QList<ProxyNode> nodes)
    {
        parsedNodes.insert(key, std::move(nodes));
        values.remove(key);
    }

    void startReadingNodeCaches()
    {
        keysBeingRead = QSet<QString>(nodeCacheKeys().cbegin(), nodeCacheKeys().cend());
        readingNodes = readNodeCachesInBackground(table.file());
    }

    QCoro::Task<void> awaitNodeCaches()
    {
        if (!readingNodes)
            co_return;
        QFuture<NodeCaches> reading = *readingNodes;
        takeReadCaches(co_await reading);
    }

    // The caches read for the keys no write has changed since.
    void takeReadCaches(const NodeCaches &caches)
    {
        for (const QString &key : std::exchange(keysBeingRead, {}))
            keepParsed(key, caches.value(key));
        readingNodes.reset();
    }

    void changeMemory(const Change &change)
    {
        parsedNodes.remove(change.key);
        keysBeingRead.remove(change.key);
        if (change.value)
            values.insert(change.key, *change.value);
        else
            values.remove(change.key);
    }

    // Memory first, all at once; then each change is persisted in order. A
    // failing change does not stop the later ones; the first error is raised.
    QCoro::Task<void> write(std::vector<Change> changes)
    {
        for (const Change &change : changes)
            changeMemory(change);
        std::exception_ptr firstError;
        for (const Change &change : changes) {
            try {
                co_await persist(change);
            } catch (...) {
                if (!firstError)
                    firstError = std::current_exception();
            }
        }
        if (firstError)
            std::rethrow_exception(firstError);
    }

    QCoro::Task<void> writeNodes(QString key, QList<ProxyNode> nodes, bool removeWhenEmpty)
    {
        Change change = Change::remove(key);
        if (!nodes.isEmpty() || !removeWhenEmpty)
            change.value = storedText(writeNodeCache(nodes));
        changeMemory(change);
        // What the stored text reads back as: the list itself.
        if (change.value)
            keepParsed(key, std::move(nodes));
        co_await persist(change);
    }

    QCoro::Task<void> persist(Change change)
    {
        if (isProtectedKey(change.key)) {
            co_await persistProtected(std::move(change));
            co_return;
        }
        if (change.value)
            table.put(change.key, *change.value);
        else
            table.erase(change.key);
    }

    QCoro::Task<void> persistProtected(Change change)
    {
        const TurnQueue::Turn turn = co_await protectedTurns.next();
        if (!change.value) {
            // Removing: an old plain copy goes too, whatever the keychain says.
            std::exception_ptr plainRowError;
            try {
                dropPlainRow(change.key);
            } catch (...) {
                plainRowError = std::current_exception();
            }
            co_await protectedData->remove(change.key);
            if (plainRowError)
                std::rethrow_exception(plainRowError);
            co_return;
        }
        co_await protectedData->write(change.key, QString::fromUtf8(std::get<QByteArray>(*change.value)));
        dropPlainRow(change.key);
    }

    void dropPlainRow(const QString &key)
    {
        if (!plainRowsLeft.contains(key))
            return;
        table.eraseSecret(key);
        plainRowsLeft.remove(key);
    }

    QCoro::Task<void> dropRetiredSubscriptionUrl()
    {
        const std::optional<QString> stored = textValue(keys::subscriptionUrl);
        if (stored && retiredSubscriptionUrls().contains(*stored)) {
            std::vector<Change> removal;
            removal.push_back(Change::remove(keys::subscriptionUrl));
            co_await write(std::move(removal));
        }
    }

    // Brings a protected value into memory: a plain row left by an older
    // store wins and is moved into the protected storage; otherwise the
    // protected storage is asked. Never fails: what cannot be read is missing.
    QCoro::Task<void> loadProtected(QString key)
    {
        if (values.contains(key)) {
            if (textValue(key)) {
                plainRowsLeft.insert(key);
                co_await movePlainRowToProtected(key);
                co_return;
            }
            values.remove(key); // a plain row of the wrong kind is no value
        }
        try {
            const TurnQueue::Turn turn = co_await protectedTurns.next();
            const std::optional<QString> value = co_await protectedData->read(key);
            if (value)
                values.insert(key, storedText(*value));
        } catch (const std::exception &error) {
            consoleLine(QStringLiteral("[settings] %1 无法从受保护存储读取，按缺失处理: %2").arg(key, errorText(error)));
        }
    }

    QCoro::Task<void> movePlainRowToProtected(QString key)
    {
        try {
            Change plainValue = Change::remove(key);
            plainValue.value = values.value(key);
            co_await persistProtected(std::move(plainValue));
        } catch (const std::exception &error) {
            consoleLine(QStringLiteral("[settings] %1 暂未转入受保护存储，明文行保留: %2").arg(key, errorText(error)));
        }
    }
};

SettingsService::SettingsService(QString databaseFile, std::unique_ptr<ProtectedData> protectedData)
    : store_(std::make_unique<Store>(std::move(databaseFile), std::move(protectedData))) {}

SettingsService::~SettingsService() = default;

QString SettingsService::defaultDatabaseFile()
{
    return supportFolder() + QStringLiteral("/settings.sqlite");
}

std::unique_ptr<ProtectedData> SettingsService::platformProtectedData()
{
#ifdef Q_OS_WIN
    return std::make_unique<DpapiProtectedData>(supportFolder() + QStringLiteral("/protected"));
#else
    return std::make_unique<KeychainProtectedData>();
#endif
}

QCoro::Task<void> SettingsService::init()
{
    Store &store = *store_;
    store.table.open();
    store.values = store.table.loadAll(nodeCacheKeys());
    store.startReadingNodeCaches();
    co_await store.dropRetiredSubscriptionUrl();
    co_await store.loadProtected(keys::authToken);
    co_await store.loadProtected(keys::savedPassword);
}

QCoro::Task<void> SettingsService::nodeCachesRead()
{
    co_await store_->awaitNodeCaches();
}

QString SettingsService::subscriptionUrl() const
{
    const std::optional<QString> stored = store_->textValue(keys::subscriptionUrl);
    if (stored && !trimUnicode(*stored).isEmpty())
        return *stored;
    return defaultSubscriptionUrl();
}

std::optional<QString> SettingsService::customSubscriptionUrl() const
{
    const QString trimmed = trimUnicode(store_->textValue(keys::subscriptionUrl).value_or(QString()));
    if (trimmed.isEmpty() || trimmed == defaultSubscriptionUrl())
        return std::nullopt;
    return trimmed;
}

bool SettingsService::isDefaultSubscription() const
{
    const std::optional<QString> stored = store_->textValue(keys::subscriptionUrl);
    return !stored || trimUnicode(*stored).isEmpty();
}

QCoro::Task<void> SettingsService::setSubscriptionUrl(QString url)
{
    const QString trimmed = trimUnicode(url);
    if (!trimmed.isEmpty() && trimmed != defaultSubscriptionUrl())
        return store_->write({Change::set(keys::subscriptionUrl, trimmed)});
    return store_->write({Change::remove(keys::subscriptionUrl), Change::remove(keys::customNodes)});
}

ProxyMode SettingsService::mode() const
{
    return modeFromText(store_->textValue(keys::proxyMode).value_or(QString())).value_or(ProxyMode::pac);
}

QCoro::Task<void> SettingsService::setMode(ProxyMode mode)
{
    return store_->write({Change::set(keys::proxyMode, modeText(mode))});
}

std::optional<QString> SettingsService::selectedNodeId() const
{
    return store_->textValue(keys::selectedNodeId);
}

QCoro::Task<void> SettingsService::setSelectedNodeId(QString id)
{
    return store_->write({Change::set(keys::selectedNodeId, id)});
}

QString SettingsService::probeUrl() const
{
    const QString stored = store_->textValue(keys::probeUrl).value_or(QString());
    return stored.isEmpty() ? defaultProbeUrl() : stored;
}

QCoro::Task<void> SettingsService::setProbeUrl(QString url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed == defaultProbeUrl())
        return store_->write({Change::remove(keys::probeUrl)});
    if (!isUsableProbeUrl(trimmed))
        return invalidProbeUrl();
    return store_->write({Change::set(keys::probeUrl, trimmed)});
}

bool SettingsService::isUsableProbeUrl(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

bool SettingsService::autoSelectNode() const
{
    return store_->integerValue(keys::autoSelectNode).value_or(0) != 0;
}

QCoro::Task<void> SettingsService::setAutoSelectNode(bool on)
{
    return store_->write({Change::set(keys::autoSelectNode, qint64(on ? 1 : 0))});
}

QList<ProxyNode> SettingsService::cachedNodes() const
{
    return store_->nodes(keys::nodes);
}

QList<ProxyNode> SettingsService::cachedCustomNodes() const
{
    return store_->nodes(keys::customNodes);
}

QList<ProxyNode> SettingsService::cachedPremiumNodes() const
{
    return store_->nodes(keys::premiumNodes);
}

QList<ProxyNode> SettingsService::cachedManualNodes() const
{
    return store_->nodes(keys::manualNodes);
}

QCoro::Task<void> SettingsService::saveNodes(QList<ProxyNode> nodes)
{
    return store_->writeNodes(keys::nodes, std::move(nodes), false);
}

QCoro::Task<void> SettingsService::saveCustomNodes(QList<ProxyNode> nodes)
{
    return store_->writeNodes(keys::customNodes, std::move(nodes), true);
}

QCoro::Task<void> SettingsService::savePremiumNodes(QList<ProxyNode> nodes)
{
    return store_->writeNodes(keys::premiumNodes, std::move(nodes), false);
}

QCoro::Task<void> SettingsService::saveManualNodes(QList<ProxyNode> nodes)
{
    return store_->writeNodes(keys::manualNodes, std::move(nodes), true);
}

std::optional<QDateTime> SettingsService::lastSubscriptionRefresh() const
{
    return timeOf(store_->integerValue(keys::lastSubscriptionRefresh));
}

QCoro::Task<void> SettingsService::setLastSubscriptionRefresh(QDateTime at)
{
    return store_->write({Change::set(keys::lastSubscriptionRefresh, qint64(at.toMSecsSinceEpoch()))});
}

std::optional<QDateTime> SettingsService::premiumExpireAt() const
{
    return timeOf(store_->integerValue(keys::premiumExpire));
}

QCoro::Task<void> SettingsService::savePremiumExpireAt(QDateTime expireAt)
{
    if (!expireAt.isValid())
        return invalidExpiry();
    return store_->write({Change::set(keys::premiumExpire, qint64(expireAt.toMSecsSinceEpoch()))});
}

bool SettingsService::isPremiumCacheValid() const
{
    return isPremiumCacheValidAt(QDateTime::currentDateTime());
}

bool SettingsService::isPremiumCacheValidAt(const QDateTime &now) const
{
    const std::optional<qint64> milliseconds = store_->integerValue(keys::premiumExpire);
    return milliseconds && *milliseconds > now.toMSecsSinceEpoch();
}

QStringList SettingsService::customProxyDomains() const
{
    const std::optional<Json> document =
        parseJson(store_->textValue(keys::customProxyDomains).value_or(QString()));
    if (!document || !document->is_array())
        return {};
    QStringList domains;
    for (const Json &element : *document) {
        if (!element.is_string())
            return {};
        domains.append(fromJsonString(element.get_ref<const std::string &>()));
    }
    return domains;
}

QCoro::Task<void> SettingsService::setCustomProxyDomains(QStringList domains)
{
    const QStringList normalized = normalizeProxyDomains(domains);
    if (normalized.isEmpty())
        return store_->write({Change::remove(keys::customProxyDomains)});
    Json array = Json::array();
    for (const QString &domain : normalized)
        array.push_back(toJsonString(domain));
    return store_->write({Change::set(keys::customProxyDomains, dumpCompact(array))});
}

QStringList SettingsService::normalizeProxyDomains(const QStringList &domains)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]*://"));
    static const QRegularExpression edgeDots(QStringLiteral("^\\.+|\\.+\\z"));
    static const QRegularExpression hostName(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9.-]+")));
    QStringList kept;
    QSet<QString> seen;
    for (const QString &entry : domains) {
        QString domain = trimUnicode(entry).toLower();
        if (domain.isEmpty() || domain.startsWith(u'#'))
            continue;
        domain.remove(scheme);
        for (const QChar end : {u'/', u'?', u':'}) {
            if (const qsizetype at = domain.indexOf(end); at >= 0)
                domain.truncate(at);
        }
        domain.remove(edgeDots);
        if (domain.isEmpty() || !hostName.match(domain).hasMatch() || !domain.contains(u'.'))
            continue;
        if (seen.contains(domain))
            continue;
        seen.insert(domain);
        kept.append(domain);
    }
    return kept;
}

std::optional<QString> SettingsService::authToken() const
{
    return store_->textValue(keys::authToken);
}

QCoro::Task<void> SettingsService::setAuthToken(QString token)
{
    if (token.isEmpty())
        return store_->write({Change::remove(keys::authToken)});
    return store_->write({Change::set(keys::authToken, token)});
}

std::optional<AuthUser> SettingsService::authUser() const
{
    const std::optional<Json> document = parseJson(store_->textValue(keys::authUser).value_or(QString()));
    if (!document || !document->is_object())
        return std::nullopt;
    try {
        return AuthUser::fromJson(*document);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<void> SettingsService::setAuthUser(AuthUser user)
{
    return store_->write({Change::set(keys::authUser, dumpCompact(user.toJson()))});
}

QString SettingsService::savedLoginUsername() const
{
    return store_->textValue(keys::savedUsername).value_or(QString());
}

QString SettingsService::savedLoginPassword() const
{
    return store_->textValue(keys::savedPassword).value_or(QString());
}

QCoro::Task<void> SettingsService::saveLoginCredentials(QString username, QString password)
{
    return store_->write({Change::set(keys::savedUsername, trimUnicode(username)), Change::set(keys::savedPassword, password)});
}

QCoro::Task<void> SettingsService::clearAuth()
{
    return store_->write({Change::remove(keys::authToken), Change::remove(keys::authUser),
                          Change::remove(keys::premiumNodes), Change::remove(keys::premiumExpire)});
}

std::optional<QString> SettingsService::text(const QString &key) const
{
    if (const std::optional<QString> inMemory = store_->textValue(key))
        return inMemory;
    // Node caches are held as lists; their text is in the table.
    if (!nodeCacheKeys().contains(key))
        return std::nullopt;
    const QHash<QString, QByteArray> stored = SettingsTable::readTexts(store_->table.file(), {key});
    if (const auto it = stored.constFind(key); it != stored.cend())
        return QString::fromUtf8(*it);
    return std::nullopt;
}

QCoro::Task<void> SettingsService::setText(QString key, QString value)
{
    return store_->write({Change::set(std::move(key), value)});
}

QString defaultSubscriptionUrl()
{
    return apiOrigin() + QStringLiteral("/wp-json/zelk-sub/v1/free-content");
}

const QStringList &retiredSubscriptionUrls()
{
    static const QStringList urls{QStringLiteral("https://sub.tarvo.app/free")};
    return urls;
}

QString defaultProbeUrl()
{
    return QStringLiteral("https://www.gstatic.com/generate_204");
}
