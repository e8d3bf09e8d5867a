/*
 * Gives each persisted setting its meaning on top of the Store: typed values become SettingsChange
 * lists for Store::write or writeNodes, and stored texts or integers become typed values again,
 * with defaults for missing or unreadable ones. Reads come from the Store's memory, so they see a
 * write at once; the returned tasks finish when the Store has persisted it. init() must run first:
 * it opens the table, loads the values, starts the background read of the node caches and brings
 * in the protected values.
 */
#include "services/settings_service.h"

#include "common/api_origin.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/app_paths.h"
#include "platform/protected_data.h"
#include "services/settings_store.h"
#ifdef Q_OS_WIN
#include "platform/protected_data_dpapi.h"
#else
#include "platform/protected_data_keychain.h"
#endif

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <exception>
#include <utility>

namespace keys = settings_keys;
using Change = SettingsChange;

namespace {

// The stored name of each mode.
constexpr std::pair<ProxyMode, QLatin1String> modeNames[] = {
    {ProxyMode::pac, QLatin1String("pac")},
    {ProxyMode::global, QLatin1String("global")},
    {ProxyMode::tun, QLatin1String("tun")},
};

// Exact, case-sensitive match against the stored names; anything else is nullopt, which mode()
// turns into pac.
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

// The co_return makes this a coroutine, so the FormatError travels in the returned task and
// reaches whoever awaits it, like the write task of the other branch, not the caller of
// savePremiumExpireAt directly.
QCoro::Task<void> invalidExpiry()
{
    throw FormatError(MessageKind::membershipEndInvalid);
    co_return;
}

// Same shape as invalidExpiry: the AppException is delivered when the returned task is awaited.
QCoro::Task<void> invalidProbeUrl()
{
    throw AppException(MessageKind::latencyUrlNotWeb);
    co_return;
}

} // namespace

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
    // loadProtected below looks for plain rows of the protected keys among these values, so this
    // load must come first; the node cache keys are passed here, and their rows are read by
    // startReadingNodeCaches on the thread pool.
    store.values = store.table.loadAll(nodeCacheKeys());
    store.startReadingNodeCaches();
    // Runs before the protected values load; a matching stored URL is removed from memory and the
    // table, so subscriptionUrl() then gives the default.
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
    // A stored text equal to the default URL yields nullopt just like an empty one; otherwise the
    // trimmed text is returned.
    if (trimmed.isEmpty() || trimmed == defaultSubscriptionUrl())
        return std::nullopt;
    return trimmed;
}

bool SettingsService::isDefaultSubscription() const
{
    const std::optional<QString> stored = store_->textValue(keys::subscriptionUrl);
    // True only when no non-blank URL is stored; setSubscriptionUrl removes the key instead of
    // storing the default URL.
    return !stored || trimUnicode(*stored).isEmpty();
}

QCoro::Task<void> SettingsService::setSubscriptionUrl(QString url)
{
    const QString trimmed = trimUnicode(url);
    // Going back to the default also drops the custom subscription's node cache in the same write,
    // so its nodes do not outlive the URL they came from.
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
    // Blank text or the default is stored as no value; only a different, usable URL is kept.
    if (trimmed.isEmpty() || trimmed == defaultProbeUrl())
        return store_->write({Change::remove(keys::probeUrl)});
    if (!isUsableProbeUrl(trimmed))
        return invalidProbeUrl();
    return store_->write({Change::set(keys::probeUrl, trimmed)});
}

bool SettingsService::isUsableProbeUrl(const QString &url)
{
    // An ftp URL fails on its scheme and an https URL without a host fails on the empty host; the
    // scheme test ignores case, and StrictMode makes malformed text invalid.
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
    // The custom and manual caches (true) are removed when saved empty; the free and premium
    // caches (false) store an empty list instead.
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
    // Strictly later: an expiry equal to now, or none stored, is not valid. Example: expiry 1000
    // ms and now 1000 ms give false.
    return milliseconds && *milliseconds > now.toMSecsSinceEpoch();
}

QStringList SettingsService::customProxyDomains() const
{
    const std::optional<Json> document =
        parseJson(store_->textValue(keys::customProxyDomains).value_or(QString()));
    // Missing or unparsable text, or JSON that is not an array, reads as no domains.
    if (!document || !document->is_array())
        return {};
    QStringList domains;
    for (const Json &element : *document) {
        // One non-string element discards the whole list, not just that element.
        if (!element.is_string())
            return {};
        domains.append(fromJsonString(element.get_ref<const std::string &>()));
    }
    return domains;
}

QCoro::Task<void> SettingsService::setCustomProxyDomains(QStringList domains)
{
    const QStringList normalized = normalizeProxyDomains(domains);
    // No domain left after normalising removes the key instead of storing an empty array.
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
        // Trimmed and lower-cased first, so the lowercase-only scheme pattern still matches an
        // upper-case scheme and duplicates differing only in case collapse; lines starting with
        // '#' are skipped.
        QString domain = trimUnicode(entry).toLower();
        if (domain.isEmpty() || domain.startsWith(u'#'))
            continue;
        domain.remove(scheme);
        for (const QChar end : {u'/', u'?', u':'}) {
            if (const qsizetype at = domain.indexOf(end); at >= 0)
                domain.truncate(at);
        }
        // Leading and trailing dots go; what is left must be only letters, digits, dots and
        // hyphens and hold at least one dot, so a bare name such as localhost is dropped.
        domain.remove(edgeDots);
        if (domain.isEmpty() || !hostName.match(domain).hasMatch() || !domain.contains(u'.'))
            continue;
        // The first spelling of a domain keeps its place; later duplicates after normalising are
        // dropped.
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
    // A stored object that AuthUser::fromJson rejects by throwing reads as no user, not as an
    // error.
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
    // Only the username is trimmed; the password is stored exactly as given, and the Store sends
    // it to the protected storage because its key is a protected one.
    return store_->write({Change::set(keys::savedUsername, trimUnicode(username)), Change::set(keys::savedPassword, password)});
}

QCoro::Task<void> SettingsService::clearAuth()
{
    // The remembered username and password are not removed; the premium node cache and expiry go
    // with the token and user.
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
    // A synchronous read of that one row from the table file, outside the in-memory values.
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
