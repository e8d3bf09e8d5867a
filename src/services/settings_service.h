#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "models/node.h"
#include "models/proxy_mode.h"
#include "models/user.h"

class ProtectedData;

// Everything that outlives the process: URLs, mode, selection, the four node
// caches (free, custom, premium and the nodes imported by hand), the login and the remembered login. Loaded whole by init(); reads
// are served from memory, writes change memory at once and complete when the
// value is persisted.
class SettingsService {
public:
    // `databaseFile` is the SQLite store; `protectedData` holds the token and
    // the remembered password.
    SettingsService(QString databaseFile, std::unique_ptr<ProtectedData> protectedData);
    ~SettingsService();
    Q_DISABLE_COPY_MOVE(SettingsService)

    // The store's file in the per-user support folder.
    static QString defaultDatabaseFile();
    // The protected storage of this platform.
    static std::unique_ptr<ProtectedData> platformProtectedData();

    // Throws PlatformError when the store cannot be opened or read. The node
    // caches are still being read on the thread pool when it completes.
    QCoro::Task<void> init();
    // Completes when the node caches are in memory. The cached* readers do
    // not need it: they wait for a cache still being read.
    QCoro::Task<void> nodeCachesRead();

    QString subscriptionUrl() const;
    std::optional<QString> customSubscriptionUrl() const;
    bool isDefaultSubscription() const;
    QCoro::Task<void> setSubscriptionUrl(QString url);

    ProxyMode mode() const;
    QCoro::Task<void> setMode(ProxyMode mode);

    std::optional<QString> selectedNodeId() const;
    QCoro::Task<void> setSelectedNodeId(QString id);

    // The URL the real delay test requests through each node.
    QString probeUrl() const;
    // Empty text goes back to the default. Throws AppException for anything
    // but an http or https URL with a host, and stores nothing then.
    QCoro::Task<void> setProbeUrl(QString url);
    static bool isUsableProbeUrl(const QString &url);
    // Whether a latency test selects the fastest node by itself.
    bool autoSelectNode() const;
    QCoro::Task<void> setAutoSelectNode(bool on);

    QList<ProxyNode> cachedNodes() const;
    QList<ProxyNode> cachedCustomNodes() const;
    QList<ProxyNode> cachedPremiumNodes() const;
    // The nodes the user imported by hand; no refresh replaces them.
    QList<ProxyNode> cachedManualNodes() const;
    QCoro::Task<void> saveNodes(QList<ProxyNode> nodes);
    QCoro::Task<void> saveCustomNodes(QList<ProxyNode> nodes);
    QCoro::Task<void> savePremiumNodes(QList<ProxyNode> nodes);
    QCoro::Task<void> saveManualNodes(QList<ProxyNode> nodes);

    // When the subscriptions were last fetched without an error.
    std::optional<QDateTime> lastSubscriptionRefresh() const;
    QCoro::Task<void> setLastSubscriptionRefresh(QDateTime at);

    std::optional<QDateTime> premiumExpireAt() const;
    QCoro::Task<void> savePremiumExpireAt(QDateTime expireAt);
    bool isPremiumCacheValid() const;
    // The same at the given instant: an expiry strictly after `now`.
    bool isPremiumCacheValidAt(const QDateTime &now) const;

    QStringList customProxyDomains() const;
    QCoro::Task<void> setCustomProxyDomains(QStringList domains);
    // The normalisation setCustomProxyDomains applies, in order, duplicates dropped.
    static QStringList normalizeProxyDomains(const QStringList &domains);

    std::optional<QString> authToken() const;
    QCoro::Task<void> setAuthToken(QString token);
    std::optional<AuthUser> authUser() const;
    QCoro::Task<void> setAuthUser(AuthUser user);

    QString savedLoginUsername() const;
    QString savedLoginPassword() const;
    QCoro::Task<void> saveLoginCredentials(QString username, QString password);

    QCoro::Task<void> clearAuth();

    // Plain values of other services (the device identity). A node cache's
    // text comes from the file (throws PlatformError when it cannot be read).
    std::optional<QString> text(const QString &key) const;
    QCoro::Task<void> setText(QString key, QString value);

private:
    struct Store;
    std::unique_ptr<Store> store_;
};

// The built-in free subscription.
QString defaultSubscriptionUrl();
// The probe URL of the real delay test until the user sets another.
QString defaultProbeUrl();
// Subscription URLs that are no longer served; init() removes a stored one.
const QStringList &retiredSubscriptionUrls();
