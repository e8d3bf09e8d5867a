#pragma once

// The settings store's inside, shared by settings_service.cpp (what each
// setting means) and settings_store.cpp (memory, table and protected storage).
#include "common/turn_queue.h"
#include "services/settings_service.h"
#include "services/settings_table.h"

#include <QFuture>
#include <QHash>
#include <QSet>

#include <vector>

namespace settings_keys {
inline const QString subscriptionUrl = QStringLiteral("subscription_url");
inline const QString customNodes = QStringLiteral("custom_subscription.nodes");
inline const QString nodes = QStringLiteral("nodes_cache");
inline const QString premiumNodes = QStringLiteral("premium.nodes");
inline const QString manualNodes = QStringLiteral("manual_import.nodes");
inline const QString premiumExpire = QStringLiteral("premium.expire");
inline const QString lastSubscriptionRefresh = QStringLiteral("subscription.last_refresh");
inline const QString selectedNodeId = QStringLiteral("selected_node_id");
inline const QString proxyMode = QStringLiteral("proxy_mode");
inline const QString customProxyDomains = QStringLiteral("pac.custom_proxy_domains");
inline const QString probeUrl = QStringLiteral("latency.probe_url");
inline const QString autoSelectNode = QStringLiteral("latency.auto_select");
inline const QString authToken = QStringLiteral("auth.jwt");
inline const QString authUser = QStringLiteral("auth.user");
inline const QString savedUsername = QStringLiteral("auth.saved_login.username");
inline const QString savedPassword = QStringLiteral("auth.saved_login.password");
} // namespace settings_keys

// Keys whose values live only in the protected storage.
bool isProtectedSettingsKey(const QString &key);
// The keys of the node caches, which are read apart from the rest.
const QStringList &nodeCacheKeys();

using NodeCaches = QHash<QString, QList<ProxyNode>>;

// One key's new value; no value removes the key.
struct SettingsChange {
    QString key;
    std::optional<StoredValue> value;

    static SettingsChange set(QString key, const QString &text) { return {std::move(key), storedText(text)}; }
    static SettingsChange set(QString key, qint64 integer) { return {std::move(key), StoredValue(integer)}; }
    static SettingsChange remove(QString key) { return {std::move(key), std::nullopt}; }
};

struct SettingsService::Store {
    using Change = SettingsChange;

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
    const QByteArray *utf8Value(const QString &key) const;
    std::optional<QString> textValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;

    // A node cache, parsed once per stored text. Waits for the caches'
    // reading when it is still under way.
    QList<ProxyNode> nodes(const QString &key);
    void keepParsed(const QString &key, QList<ProxyNode> nodes);
    void startReadingNodeCaches();
    QCoro::Task<void> awaitNodeCaches();

    // The caches read for the keys no write has changed since.
    void takeReadCaches(const NodeCaches &caches);
    void changeMemory(const Change &change);

    // Memory first, all at once; then each change is persisted in order. A
    // failing change does not stop the later ones; the first error is raised.
    QCoro::Task<void> write(std::vector<Change> changes);
    QCoro::Task<void> writeNodes(QString key, QList<ProxyNode> nodes, bool removeWhenEmpty);
    QCoro::Task<void> persist(Change change);
    QCoro::Task<void> persistProtected(Change change);
    void dropPlainRow(const QString &key);
    QCoro::Task<void> dropRetiredSubscriptionUrl();

    // Brings a protected value into memory: a plain row left by an older
    // store wins and is moved into the protected storage; otherwise the
    // protected storage is asked. Never fails: what cannot be read is missing.
    QCoro::Task<void> loadProtected(QString key);
    QCoro::Task<void> movePlainRowToProtected(QString key);
};
