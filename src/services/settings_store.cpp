/*
 * Keeps the settings in memory and persists them to the SQLite table or, for the token and
 * remembered password, to the protected storage. Every write changes memory first, then persists
 * each change in order. The node caches are parsed on the thread pool at start; a write to a key
 * drops that key from the read, so an older text cannot replace newer nodes. Parsed lists replace
 * their text in values, which is why a cache's text is read from the table.
 */
#include "services/settings_store.h"

#include "common/console.h"
#include "common/errors.h"
#include "common/json.h"
#include "platform/protected_data.h"
#include "services/debug_log_service.h"
#include "services/node_cache_codec.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <utility>
#include <variant>

namespace keys = settings_keys;

namespace {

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
    // Shared because the pool's std::function must be copyable and QPromise cannot be copied;
    // start() before handing out the future marks it as running.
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
        // A result is added and the promise finished even after an error, so a waiter still gets
        // one; an exception part way through keeps the caches read before it.
        promise->addResult(std::move(caches));
        promise->finish();
    });
    return future;
}

} // namespace

bool isProtectedSettingsKey(const QString &key)
{
    return key == keys::authToken || key == keys::savedPassword;
}

const QStringList &nodeCacheKeys()
{
    static const QStringList cacheKeys{keys::nodes, keys::customNodes, keys::premiumNodes, keys::manualNodes};
    return cacheKeys;
}

const QByteArray *SettingsService::Store::utf8Value(const QString &key) const
{
    const auto it = values.constFind(key);
    return it == values.cend() ? nullptr : std::get_if<QByteArray>(&*it);
}

std::optional<QString> SettingsService::Store::textValue(const QString &key) const
{
    const QByteArray *utf8 = utf8Value(key);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

std::optional<qint64> SettingsService::Store::integerValue(const QString &key) const
{
    const auto it = values.constFind(key);
    if (it == values.cend() || !std::holds_alternative<qint64>(*it))
        return std::nullopt;
    return std::get<qint64>(*it);
}

QList<ProxyNode> SettingsService::Store::nodes(const QString &key)
{
    // Blocks the calling thread on result() until the background read finishes, then takes every
    // cache it read, not just this key's.
    if (keysBeingRead.contains(key))
        takeReadCaches(readingNodes->result());
    if (const auto it = parsedNodes.constFind(key); it != parsedNodes.cend())
        return *it;
    const QByteArray *utf8 = utf8Value(key);
    // A missing text parses to an empty list, which is kept too, so the next call returns it
    // without another parse.
    QList<ProxyNode> parsed = utf8 ? readNodeCacheOf(key, *utf8) : QList<ProxyNode>();
    keepParsed(key, parsed);
    return parsed;
}

void SettingsService::Store::keepParsed(const QString &key, QList<ProxyNode> nodes)
{
    parsedNodes.insert(key, std::move(nodes));
    values.remove(key);
}

void SettingsService::Store::startReadingNodeCaches()
{
    keysBeingRead = QSet<QString>(nodeCacheKeys().cbegin(), nodeCacheKeys().cend());
    readingNodes = readNodeCachesInBackground(table.file());
}

QCoro::Task<void> SettingsService::Store::awaitNodeCaches()
{
    if (!readingNodes)
        co_return;
    QFuture<NodeCaches> reading = *readingNodes;
    // The future is copied first because a call to nodes() during the wait can take the caches and
    // reset readingNodes; takeReadCaches then finds no keys left.
    takeReadCaches(co_await reading);
}

void SettingsService::Store::takeReadCaches(const NodeCaches &caches)
{
    // Keys written since the read began are no longer in keysBeingRead and keep their newer value;
    // a key the read lacks gets an empty list.
    for (const QString &key : std::exchange(keysBeingRead, {}))
        keepParsed(key, caches.value(key));
    readingNodes.reset();
}

void SettingsService::Store::changeMemory(const Change &change)
{
    // Example: saveNodes during the start-up read removes the free cache's key from keysBeingRead,
    // so the older list from the read is never taken for it.
    parsedNodes.remove(change.key);
    keysBeingRead.remove(change.key);
    if (change.value)
        values.insert(change.key, *change.value);
    else
        values.remove(change.key);
}

QCoro::Task<void> SettingsService::Store::write(std::vector<Change> changes)
{
    // All of memory changes before any persisting, so reads see the whole batch at once even while
    // the first change is still being written.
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

QCoro::Task<void> SettingsService::Store::writeNodes(QString key, QList<ProxyNode> nodes, bool removeWhenEmpty)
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

QCoro::Task<void> SettingsService::Store::persist(Change change)
{
    if (isProtectedSettingsKey(change.key)) {
        co_await persistProtected(std::move(change));
        co_return;
    }
    if (change.value)
        table.put(change.key, *change.value);
    else
        table.erase(change.key);
}

QCoro::Task<void> SettingsService::Store::persistProtected(Change change)
{
    // Waits for its turn in protectedTurns, the queue loadProtected also uses, and holds the turn
    // until this coroutine ends.
    const TurnQueue::Turn turn = co_await protectedTurns.next();
    if (!change.value) {
        // Removing: an old plain copy goes too, whatever the keychain says.
        std::exception_ptr plainRowError;
        try {
            dropPlainRow(change.key);
        } catch (...) {
            plainRowError = std::current_exception();
        }
        // The protected storage removal runs even when dropping the plain row failed; that earlier
        // error is raised after it, unless remove() throws first.
        co_await protectedData->remove(change.key);
        if (plainRowError)
            std::rethrow_exception(plainRowError);
        co_return;
    }
    co_await protectedData->write(change.key, QString::fromUtf8(std::get<QByteArray>(*change.value)));
    // The plain row goes only after the protected write succeeded, so a failed write leaves the
    // old copy in place.
    dropPlainRow(change.key);
}

void SettingsService::Store::dropPlainRow(const QString &key)
{
    if (!plainRowsLeft.contains(key))
        return;
    table.eraseSecret(key);
    plainRowsLeft.remove(key);
}

QCoro::Task<void> SettingsService::Store::dropRetiredSubscriptionUrl()
{
    const std::optional<QString> stored = textValue(keys::subscriptionUrl);
    if (stored && retiredSubscriptionUrls().contains(*stored)) {
        std::vector<Change> removal;
        removal.push_back(Change::remove(keys::subscriptionUrl));
        co_await write(std::move(removal));
    }
}

QCoro::Task<void> SettingsService::Store::loadProtected(QString key)
{
    // A row of a protected key among the loaded values is a plain copy left in the table.
    if (values.contains(key)) {
        if (textValue(key)) {
            plainRowsLeft.insert(key);
            co_await movePlainRowToProtected(key);
            co_return;
        }
        values.remove(key); // a plain row of the wrong kind is no value
    }
    try {
        // A read failure, including one while waiting for the turn, leaves the key missing and is
        // only logged.
        const TurnQueue::Turn turn = co_await protectedTurns.next();
        const std::optional<QString> value = co_await protectedData->read(key);
        if (value)
            values.insert(key, storedText(*value));
    } catch (const std::exception &error) {
        consoleLine(QStringLiteral("[settings] %1 无法从受保护存储读取，按缺失处理: %2").arg(key, errorText(error)));
    }
}

QCoro::Task<void> SettingsService::Store::movePlainRowToProtected(QString key)
{
    try {
        Change plainValue = Change::remove(key);
        // Built as a removal and then given the value, so persistProtected writes it and then
        // drops the plain row; on failure the key stays in plainRowsLeft for a later write or
        // removal to clear.
        plainValue.value = values.value(key);
        co_await persistProtected(std::move(plainValue));
    } catch (const std::exception &error) {
        consoleLine(QStringLiteral("[settings] %1 暂未转入受保护存储，明文行保留: %2").arg(key, errorText(error)));
    }
}
