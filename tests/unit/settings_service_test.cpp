/*
 * Exercises SettingsService, which keeps plain settings as key/value rows in a SQLite file and
 * protected values (the auth token and saved password) in a ProtectedData. init() must be awaited
 * first: it tightens file permissions, drops a retired subscription URL and moves plain protected
 * rows into protected storage. The node caches may still be loading when it returns. Setters
 * change memory at once and then persist. RawTable reaches the file behind the store's back,
 * SpyProtectedData watches or breaks protected-storage calls, and the later tests hold the node
 * cache codec's direct reader and writer to the document path and kill a writer process to check
 * values are never lost.
 */
#include "services/settings_service.h"

#include "services/node_cache_codec.h"
#include "services/link_parser.h"

#include "common/errors.h"
#include "common/json.h"
#include "platform/protected_data_keychain.h"
#include "support/await.h"
#include "support/settings_writer_values.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

using testing_support::await;
using namespace std::chrono_literals;

namespace {

// Row key of the free node cache; the two below belong to the custom subscription list and the
// premium list.
const QString nodesKey = QStringLiteral("nodes_cache");
const QString customNodesKey = QStringLiteral("custom_subscription.nodes");
const QString premiumNodesKey = QStringLiteral("premium.nodes");

// Ids come from newNodeId. Latency follows i % 3: 0 leaves it unset, 1 gives -1 and 2 gives 120 +
// i, so i = 5 gives 125. The group "premium" or "custom" sets the matching flag.
ProxyNode sampleNode(int i, const QString &group = QStringLiteral("free"))
{
    ProxyNode node;
    node.id = newNodeId();
    node.name = QStringLiteral("节点 %1 %2").arg(group).arg(i);
    node.protocol = QStringLiteral("vmess");
    node.address = QStringLiteral("s%1.example.net").arg(i);
    node.port = 10000 + i;
    node.userId = newNodeId();
    node.cipher = QStringLiteral("auto");
    node.alterId = 0;
    node.network = QStringLiteral("ws");
    node.security = QStringLiteral("tls");
    node.sni = QStringLiteral("cdn.example.net");
    node.path = QStringLiteral("/ray");
    node.host = QStringLiteral("cdn.example.net");
    // The raw parameters include the node's name, so a name with awkward characters also appears
    // inside raw.
    node.setRaw(Json{{"v", "2"}, {"ps", toJsonString(node.name)}, {"port", 443}, {"aid", 0}, {"fp", "chrome"}});
    if (i % 3 != 0)
        node.latencyMs = i % 3 == 1 ? -1 : 120 + i;
    node.isPremium = group == QLatin1String("premium");
    node.isCustomSubscription = group == QLatin1String("custom");
    return node;
}

QList<ProxyNode> sampleNodes(int count, const QString &group)
{
    QList<ProxyNode> nodes;
    for (int i = 0; i < count; ++i)
        nodes.append(sampleNode(i, group));
    return nodes;
}

// The text a cache row is expected to hold: a compact JSON array of each node's toJson.
QString nodeListJson(const QList<ProxyNode> &nodes)
{
    Json array = Json::array();
    for (const ProxyNode &node : nodes)
        array.push_back(node.toJson());
    return dumpCompact(array);
}

// Direct access to the store's SQLite file, the way an older version of the
// program or a damaged disk would leave it.
class RawTable {
public:
    // Each instance uses its own uniquely named connection, so it can sit beside the store's
    // connection and other RawTables. The table is created when missing, so rows can be seeded
    // before the store has ever opened the file.
    explicit RawTable(const QString &file)
        : connection_(QStringLiteral("raw-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID"));
    }
    // Closes the named connection and unregisters it.
    ~RawTable()
    {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }

    // Binds values by position. A failing statement is reported as a test failure, not thrown.
    void exec(const QString &statement, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(connection_, false));
        query.prepare(statement);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    // INSERT OR REPLACE keeps a single row per key.
    void put(const QString &key, const QVariant &value)
    {
        exec(QStringLiteral("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)"), {key, value});
    }

    // Gives nullopt when the key has no row at all, which is different from a row holding an empty
    // or null value.
    std::optional<QVariant> value(const QString &key)
    {
        QSqlQuery query(QSqlDatabase::database(connection_, false));
        query.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
        query.bindValue(0, key);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        if (!query.next())
            return std::nullopt;
        return query.value(0);
    }

    // Runs a one-column SELECT and returns each row as text, in the order SQLite yields them.
    QStringList column(const QString &select)
    {
        QSqlQuery query(QSqlDatabase::database(connection_, false));
        EXPECT_TRUE(query.exec(select)) << query.lastError().text().toStdString();
        QStringList values;
        while (query.next())
            values.append(query.value(0).toString());
        return values;
    }

private:
    QString connection_;
};

// Stands in for the keychain where a test must see or break the calls.
class SpyProtectedData final : public ProtectedData {
public:
    // Runs first in every operation, before the failure check, so a call that then fails is still
    // seen.
    std::function<void(const QString &operation, const QString &key)> onCall;
    // When set, every read, write and remove throws PlatformError.
    bool failing = false;
    // What has been stored, which the test can read directly.
    QHash<QString, QString> values;
    // How long the n-th write takes; none: it completes at once.
    std::function<std::chrono::milliseconds(int n)> writeDuration;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        called(QStringLiteral("read"), key);
        const auto it = values.constFind(key);
        co_return it == values.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    // The n-th write, counting from 0, may first sleep writeDuration(n), which lets a later write
    // overtake an earlier one if the store lets them overlap.
    QCoro::Task<void> write(QString key, QString value) override
    {
        called(QStringLiteral("write"), key);
        if (writeDuration)
            co_await QCoro::sleepFor(writeDuration(writes_++));
        values.insert(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        called(QStringLiteral("remove"), key);
        values.remove(key);
        co_return;
    }

private:
    int writes_ = 0;

    void called(const QString &operation, const QString &key)
    {
        if (onCall)
            onCall(operation, key);
        if (failing)
            throw PlatformError(QStringLiteral("keychain locked"));
    }
};

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Each test keeps its secrets under a service of its own.
    const QString service = QStringLiteral("Tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    QString file() const { return dir.filePath(QStringLiteral("settings.sqlite")); }

    std::unique_ptr<ProtectedData> keychain() const { return std::make_unique<KeychainProtectedData>(service); }

    // Without an argument the store uses the real keychain under this test's service. Destroying
    // the returned store closes it, and the next open() reads the same file and service.
    std::unique_ptr<SettingsService> open(std::unique_ptr<ProtectedData> protectedData = nullptr)
    {
        auto store = std::make_unique<SettingsService>(file(), protectedData ? std::move(protectedData) : keychain());
        await(store->init());
        return store;
    }

    // Reads through a separate keychain object, so the answer does not come from the store's
    // memory.
    std::optional<QString> keychainValue(const QString &key) const
    {
        KeychainProtectedData fresh(service);
        return await(fresh.read(key));
    }

    // Every file of the store (database, WAL, shared memory) as one blob.
    QByteArray allStoreBytes() const
    {
        // Every file in the folder (database, -wal, -shm) is read, so a value left behind in any
        // of them is found.
        QByteArray bytes;
        for (const QFileInfo &info : QDir(dir.path()).entryInfoList(QDir::Files)) {
            QFile f(info.filePath());
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            bytes += f.readAll();
        }
        return bytes;
    }

    // A secret counts as present if found in UTF-8 or as raw UTF-16 in the host's byte order.
    bool storeFilesContain(const QString &secret) const
    {
        const QByteArray bytes = allStoreBytes();
        const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
        return bytes.contains(secret.toUtf8()) || bytes.contains(utf16);
    }
};

// --- subscription URL ---------------------------------------------------

TEST_F(SettingsStoreTest, SettingSubscriptionUrlTrimsAndClearsForBlankOrDefault)
{
    // A missing stored value means the URL and the custom cache are expected to be removed.
    struct Case {
        const char *name;
        QString input;
        std::optional<QString> stored; // none: the URL and the custom cache are removed
    };
    const QString fallback = defaultSubscriptionUrl();
    // Blank text or the default URL, even padded, clears the key. Any other URL is stored trimmed,
    // including a BOM, ideographic space and no-break space.
    const Case cases[] = {
        {"spaces only", QStringLiteral("   "), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"default with spaces", QStringLiteral("  ") + fallback + QStringLiteral("\t\n"), std::nullopt},
        {"url with spaces", QStringLiteral("  https://my.example/sub?t=1 "), QStringLiteral("https://my.example/sub?t=1")},
        {"unicode spaces and BOM", QStringLiteral("\uFEFF\u3000https://bom.example/s\u00A0"),
         QStringLiteral("https://bom.example/s")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A custom list cached before the change shows whether the change drops it.
        const QList<ProxyNode> previousCustom = sampleNodes(2, QStringLiteral("custom"));
        {
            auto store = open();
            // Each case starts from a custom URL with a cached custom list.
            await(store->setSubscriptionUrl(QStringLiteral("https://old.example/sub")));
            await(store->saveCustomNodes(previousCustom));
            await(store->setSubscriptionUrl(c.input));
            if (c.stored) {
                EXPECT_EQ(store->subscriptionUrl(), *c.stored);
                EXPECT_EQ(store->customSubscriptionUrl(), c.stored);
                EXPECT_FALSE(store->isDefaultSubscription());
                EXPECT_EQ(store->cachedCustomNodes(), previousCustom) << "the custom cache waits for the next refresh";
            } else {
                EXPECT_EQ(store->subscriptionUrl(), fallback);
                EXPECT_EQ(store->customSubscriptionUrl(), std::nullopt);
                EXPECT_TRUE(store->isDefaultSubscription());
                EXPECT_TRUE(store->cachedCustomNodes().isEmpty());
            }
        }
        // With the store closed, the file holds the URL row and the custom cache row only when a
        // URL was kept.
        RawTable raw(file());
        const std::optional<QVariant> row = raw.value(QStringLiteral("subscription_url"));
        EXPECT_EQ(row ? std::optional<QString>(row->toString()) : std::nullopt, c.stored);
        EXPECT_EQ(raw.value(customNodesKey).has_value(), c.stored.has_value());
    }
}

// Reading is looser than writing. subscriptionUrl returns stored text untouched,
// customSubscriptionUrl trims it, and blank text reads as the default. The default stored
// literally gives no custom URL, yet isDefaultSubscription is false.
TEST_F(SettingsStoreTest, ReadingAStoredSubscriptionUrl)
{
    struct Case {
        const char *name;
        QString stored;
        QString url;
        std::optional<QString> custom;
        bool isDefault;
    };
    const QString fallback = defaultSubscriptionUrl();
    const Case cases[] = {
        {"surrounding spaces kept by subscriptionUrl only", QStringLiteral(" https://a.example/s "),
         QStringLiteral(" https://a.example/s "), QStringLiteral("https://a.example/s"), false},
        {"blank", QStringLiteral(" \t "), fallback, std::nullopt, true},
        {"the default itself", fallback, fallback, std::nullopt, false},
    };
    auto store = open();
    EXPECT_EQ(store->subscriptionUrl(), fallback) << "missing";
    EXPECT_TRUE(store->isDefaultSubscription());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // setText writes the raw row and skips the normalising that setSubscriptionUrl does.
        await(store->setText(QStringLiteral("subscription_url"), c.stored));
        EXPECT_EQ(store->subscriptionUrl(), c.url);
        EXPECT_EQ(store->customSubscriptionUrl(), c.custom);
        EXPECT_EQ(store->isDefaultSubscription(), c.isDefault);
    }
}

// init drops a stored subscription URL only when it equals the retired one exactly. A case change
// or trailing space keeps it, and the custom node cache survives either way.
TEST_F(SettingsStoreTest, InitDropsOnlyAnExactlyRetiredUrl)
{
    // The cases are built on there being exactly one retired URL.
    ASSERT_EQ(retiredSubscriptionUrls().size(), 1);
    const QString retired = retiredSubscriptionUrls().front();
    struct Case {
        const char *name;
        QString stored;
        bool kept;
    };
    const Case cases[] = {
        {"exact", retired, false},
        {"different case", retired.toUpper(), true},
        {"trailing space", retired + u' ', true},
        {"another URL", QStringLiteral("https://mine.example/s"), true},
    };
    const QString customJson = nodeListJson(sampleNodes(1, QStringLiteral("custom")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The RawTable is closed at the end of this scope, before the store opens the file.
            RawTable raw(file());
            raw.put(QStringLiteral("subscription_url"), c.stored);
            raw.put(customNodesKey, customJson);
        }
        auto store = open();
        EXPECT_EQ(store->text(QStringLiteral("subscription_url")).has_value(), c.kept);
        EXPECT_EQ(store->cachedCustomNodes().size(), 1) << "the custom cache is not touched";
        // The store is closed before the file is read directly.
        store.reset();
        EXPECT_EQ(RawTable(file()).value(QStringLiteral("subscription_url")).has_value(), c.kept);
    }
}

// --- mode ---------------------------------------------------------------

TEST_F(SettingsStoreTest, ModeReadsOnlyTheExactNames)
{
    // Only the exact lower-case names map to a mode. A case variant, a leading space, empty text
    // or an unknown name all read as pac.
    const std::pair<QString, ProxyMode> cases[] = {
        {QStringLiteral("pac"), ProxyMode::pac},       {QStringLiteral("global"), ProxyMode::global},
        {QStringLiteral("tun"), ProxyMode::tun},       {QStringLiteral("GLOBAL"), ProxyMode::pac},
        {QStringLiteral("Tun"), ProxyMode::pac},       {QStringLiteral(" global"), ProxyMode::pac},
        {QStringLiteral(""), ProxyMode::pac},          {QStringLiteral("socks"), ProxyMode::pac},
    };
    auto store = open();
    EXPECT_EQ(store->mode(), ProxyMode::pac) << "missing";
    for (const auto &[stored, expected] : cases) {
        await(store->setText(QStringLiteral("proxy_mode"), stored));
        EXPECT_EQ(store->mode(), expected) << stored.toStdString();
    }
    // setMode writes exactly these names.
    const std::pair<ProxyMode, const char *> written[] = {
        {ProxyMode::global, "global"}, {ProxyMode::tun, "tun"}, {ProxyMode::pac, "pac"}};
    for (const auto &[mode, text] : written) {
        await(store->setMode(mode));
        EXPECT_EQ(store->mode(), mode);
        EXPECT_EQ(RawTable(file()).value(QStringLiteral("proxy_mode"))->toString(), QLatin1String(text));
    }
}

// --- node caches --------------------------------------------------------

TEST_F(SettingsStoreTest, NodeCachesRoundTripInOrder)
{
    // Thirty, five and seven nodes: each list must come back in order, from memory and after a
    // reopen.
    const QList<ProxyNode> free = sampleNodes(30, QStringLiteral("free"));
    const QList<ProxyNode> custom = sampleNodes(5, QStringLiteral("custom"));
    const QList<ProxyNode> premium = sampleNodes(7, QStringLiteral("premium"));
    {
        auto store = open();
        await(store->saveNodes(free));
        await(store->saveCustomNodes(custom));
        await(store->savePremiumNodes(premium));
        EXPECT_EQ(store->cachedNodes(), free);
        EXPECT_EQ(store->cachedCustomNodes(), custom);
        EXPECT_EQ(store->cachedPremiumNodes(), premium);
    }
    auto reopened = open();
    EXPECT_EQ(reopened->cachedNodes(), free);
    EXPECT_EQ(reopened->cachedCustomNodes(), custom);
    EXPECT_EQ(reopened->cachedPremiumNodes(), premium);
    // The stored text of the free cache is byte-equal to the compact JSON array of the nodes.
    EXPECT_EQ(RawTable(file()).value(nodesKey)->toString(), nodeListJson(free));
}

// The caches are still being read when init completes: whoever asks first
// gets the stored lists, and a write made meanwhile is never undone by the
// reading finishing after it.
TEST_F(SettingsStoreTest, CachesReadBehindTheOpeningNeitherLoseNorUndoWrites)
{
    // A list of 20,000 nodes, so its reading is still under way when init returns.
    const QList<ProxyNode> storedFree = sampleNodes(20'000, QStringLiteral("free"));
    const QList<ProxyNode> storedCustom = sampleNodes(5, QStringLiteral("custom"));
    const QList<ProxyNode> storedPremium = sampleNodes(7, QStringLiteral("premium"));
    {
        auto store = open();
        await(store->saveNodes(storedFree));
        await(store->saveCustomNodes(storedCustom));
        await(store->savePremiumNodes(storedPremium));
    }
    const QList<ProxyNode> fresh = sampleNodes(2, QStringLiteral("fresh"));
    struct Case {
        const char *name;
        std::function<void(SettingsService &)> beforeReadEnds;
        QList<ProxyNode> free, custom, premium;
    };
    // Asking at once must give the stored list, not an empty one. A write made at once must win
    // over the reading that finishes later. Clearing the URL drops the custom cache, and the
    // reading must not bring it back.
    const Case cases[] = {
        {"nothing asked before", [](SettingsService &) {}, storedFree, storedCustom, storedPremium},
        {"asked at once", [&](SettingsService &store) { EXPECT_EQ(store.cachedNodes(), storedFree); }, storedFree,
         storedCustom, storedPremium},
        {"free written at once", [&](SettingsService &store) { await(store.saveNodes(fresh)); }, fresh,
         storedCustom, storedPremium},
        {"custom removed at once", [&](SettingsService &store) { await(store.setSubscriptionUrl({})); },
         storedFree, {}, storedPremium},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto store = open();
            // Runs before nodeCachesRead is awaited, while the caches may still be loading.
            c.beforeReadEnds(*store);
            await(store->nodeCachesRead());
            EXPECT_EQ(store->cachedNodes(), c.free);
            EXPECT_EQ(store->cachedCustomNodes(), c.custom);
            EXPECT_EQ(store->cachedPremiumNodes(), c.premium);
            // text() returns the row as stored, which must be the JSON of the expected free list.
            EXPECT_EQ(store->text(nodesKey), nodeListJson(c.free)) << "the stored text, read from the file";
        }
        auto reopened = open();
        EXPECT_EQ(reopened->cachedNodes(), c.free) << "and so it stays";
        // Back to the stored lists for the next case.
        await(reopened->saveNodes(storedFree));
        await(reopened->saveCustomNodes(storedCustom));
    }
}

// While open, the store has three files, and none has group or other read or write bits. Reopening
// clears such bits when they were added afterwards.
TEST_F(SettingsStoreTest, TheStoreAndItsWalAreReadableByTheOwnerOnly)
{
    // The bits the store's files must never carry.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    const auto storeFiles = [this] { return QDir(dir.path()).entryInfoList({QStringLiteral("settings.sqlite*")}); };
    {
        auto store = open();
        await(store->saveNodes(sampleNodes(3, QStringLiteral("free"))));
        ASSERT_EQ(storeFiles().size(), 3) << "database, -wal and -shm while open";
        for (const QFileInfo &info : storeFiles())
            EXPECT_EQ(info.permissions() & others, QFile::Permissions()) << info.fileName().toStdString();
    }
    // A store an earlier version left readable by everyone is tightened.
    for (const QFileInfo &info : storeFiles())
        QFile::setPermissions(info.filePath(), info.permissions() | QFile::ReadGroup | QFile::ReadOther);
    auto reopened = open();
    EXPECT_EQ(reopened->cachedNodes().size(), 3);
    for (const QFileInfo &info : storeFiles())
        EXPECT_EQ(QFile::permissions(info.filePath()) & others, QFile::Permissions()) << info.fileName().toStdString();
}

// A fault anywhere in a cache text, even in one element, makes the whole list read as empty rather
// than partial. The faulty text stays in its row.
TEST_F(SettingsStoreTest, ADamagedNodeCacheReadsAsEmpty)
{
    const QList<ProxyNode> good = sampleNodes(3, QStringLiteral("free"));
    Json lackingId = Json::parse(nodeListJson(good).toStdString());
    lackingId[1].erase("id");
    Json portAsText = Json::parse(nodeListJson(good).toStdString());
    portAsText[2]["port"] = "443";
    Json numberInList = Json::parse(nodeListJson(good).toStdString());
    numberInList.push_back(7);
    const std::pair<const char *, QString> damaged[] = {
        {"one element lacks id", dumpCompact(lackingId)},
        {"port as text", dumpCompact(portAsText)},
        {"element not an object", dumpCompact(numberInList)},
        {"not JSON", QStringLiteral("[{\"id\": ")},
        {"object, not array", dumpCompact(good.front().toJson())},
        {"empty text", QString()},
        {"spaces", QStringLiteral("   ")},
    };
    auto store = open();
    // Before each damage, all three caches are reset to the good list, so only the damaged key
    // differs.
    for (const QString &key : {nodesKey, customNodesKey, premiumNodesKey}) {
        for (const auto &[name, text] : damaged) {
            SCOPED_TRACE(key.toStdString() + ": " + name);
            await(store->saveNodes(good));
            await(store->saveCustomNodes(good));
            await(store->savePremiumNodes(good));
            await(store->setText(key, text));
            // Picks the getter that belongs to the damaged key.
            const QList<ProxyNode> read = key == nodesKey         ? store->cachedNodes()
                                        : key == customNodesKey ? store->cachedCustomNodes()
                                                                : store->cachedPremiumNodes();
            EXPECT_TRUE(read.isEmpty());
        }
    }
    // After the reopen the damaged text is parsed from the file, not taken from memory.
    await(store->setText(nodesKey, dumpCompact(lackingId)));
    store.reset();
    auto reopened = open();
    EXPECT_TRUE(reopened->cachedNodes().isEmpty()) << "also when loaded from the file";
    EXPECT_EQ(reopened->text(nodesKey), dumpCompact(lackingId)) << "the damaged text itself is kept";
}

// An empty free or premium list is stored as "[]", but an empty custom list removes its row.
TEST_F(SettingsStoreTest, EmptyNodeListsAreStoredExceptForTheCustomCache)
{
    auto store = open();
    const QList<ProxyNode> some = sampleNodes(2, QStringLiteral("free"));
    await(store->saveNodes(some));
    await(store->saveCustomNodes(some));
    await(store->savePremiumNodes(some));
    await(store->saveNodes({}));
    await(store->saveCustomNodes({}));
    await(store->savePremiumNodes({}));
    EXPECT_TRUE(store->cachedNodes().isEmpty());
    EXPECT_TRUE(store->cachedCustomNodes().isEmpty());
    EXPECT_TRUE(store->cachedPremiumNodes().isEmpty());
    RawTable raw(file());
    EXPECT_EQ(raw.value(nodesKey)->toString(), QStringLiteral("[]"));
    EXPECT_EQ(raw.value(premiumNodesKey)->toString(), QStringLiteral("[]"));
    EXPECT_FALSE(raw.value(customNodesKey).has_value());
}

// Changing the list handed to saveNodes, or a list returned by cachedNodes, must leave what
// cachedNodes returns equal to what was saved.
TEST_F(SettingsStoreTest, ReadNodeListsAreTheCallersToChange)
{
    auto store = open();
    const QList<ProxyNode> saved = sampleNodes(3, QStringLiteral("free"));
    QList<ProxyNode> handedIn = saved;
    await(store->saveNodes(handedIn));
    ProxyNode::Changes measured;
    measured.latencyMs = 999;
    // copyWith gives a changed node, which is put back into the caller's list.
    handedIn[0] = handedIn[0].copyWith(measured);
    handedIn.removeLast();
    QList<ProxyNode> first = store->cachedNodes();
    first[1] = first[1].copyWith(measured);
    first.clear();
    EXPECT_EQ(store->cachedNodes(), saved);
}

// --- premium expiry -----------------------------------------------------

TEST_F(SettingsStoreTest, PremiumExpiryIsWholeMillisecondsAndStrictlyInTheFuture)
{
    // The 123 ms part shows the value is kept to the millisecond, not rounded to seconds.
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(1'754'000'000'123);
    {
        auto store = open();
        EXPECT_EQ(store->premiumExpireAt(), std::nullopt);
        EXPECT_FALSE(store->isPremiumCacheValidAt(expiry.addMSecs(-1'000'000)))
            << "a list without an expiry is never valid";
        // Saved as UTC and read back equal; QDateTime equality compares instants, not time specs.
        await(store->savePremiumExpireAt(expiry.toUTC()));
        EXPECT_EQ(store->premiumExpireAt(), expiry);
    }
    const std::optional<QVariant> row = RawTable(file()).value(QStringLiteral("premium.expire"));
    ASSERT_TRUE(row);
    // The row is a SQLite integer counting milliseconds since the epoch.
    EXPECT_EQ(row->typeId(), QMetaType::LongLong) << "stored as an integer";
    EXPECT_EQ(row->toLongLong(), 1'754'000'000'123);

    auto store = open();
    ASSERT_EQ(store->premiumExpireAt(), expiry);
    EXPECT_EQ(store->premiumExpireAt()->timeSpec(), Qt::LocalTime);
    // Valid only strictly before the expiry: 1 ms before it is valid, at it and after it are not.
    EXPECT_TRUE(store->isPremiumCacheValidAt(expiry.addMSecs(-1)));
    EXPECT_FALSE(store->isPremiumCacheValidAt(expiry)) << "at the very millisecond";
    EXPECT_FALSE(store->isPremiumCacheValidAt(expiry.addMSecs(1)));

    // isPremiumCacheValid compares against the current time.
    await(store->savePremiumExpireAt(QDateTime::currentDateTime().addSecs(3600)));
    EXPECT_TRUE(store->isPremiumCacheValid());
    await(store->savePremiumExpireAt(QDateTime::currentDateTime().addSecs(-1)));
    EXPECT_FALSE(store->isPremiumCacheValid());
}

TEST_F(SettingsStoreTest, PremiumExpiryOfTheWrongKindCountsAsMissing)
{
    {
        RawTable raw(file());
        // The same digits stored as text are not read as an expiry.
        raw.put(QStringLiteral("premium.expire"), QStringLiteral("1754000000123"));
    }
    auto store = open();
    EXPECT_EQ(store->premiumExpireAt(), std::nullopt);
    EXPECT_FALSE(store->isPremiumCacheValid());
    // An invalid date throws FormatError and leaves the stored row as it was.
    EXPECT_THROW(await(store->savePremiumExpireAt(QDateTime())), FormatError);
    EXPECT_EQ(store->text(QStringLiteral("premium.expire")), QStringLiteral("1754000000123"))
        << "an invalid date changes nothing";
}

// --- custom PAC domains -------------------------------------------------

TEST(NormalizeProxyDomains, KeepsOnlyHostNamesOncePerName)
{
    struct Case {
        const char *name;
        QStringList input;
        QStringList expected;
    };
    // Each entry is trimmed and lower-cased, then cut at the first of scheme, port, path or query,
    // with dots stripped from its ends. A wildcard, a single-label name, a # comment, an
    // underscore, an @, or a non-ASCII letter drops the entry, while an IPv4 address is kept. A
    // scheme is recognised only when it starts with a letter. Duplicates found after normalising
    // keep the first one seen.
    const Case cases[] = {
        {"scheme, case, port, path, query", {QStringLiteral("  HTTPS://Media.Example.COM:8443/a/b?x=1 ")},
         {QStringLiteral("media.example.com")}},
        {"query without path", {QStringLiteral("a.example.org?x=1:2")}, {QStringLiteral("a.example.org")}},
        {"path before port", {QStringLiteral("b.example.org/x:80")}, {QStringLiteral("b.example.org")}},
        {"odd but valid scheme", {QStringLiteral("git+ssh://c.example.org")}, {QStringLiteral("c.example.org")}},
        {"wildcard dropped", {QStringLiteral("*.x.com")}, {}},
        {"bare machine name dropped", {QStringLiteral("intranet"), QStringLiteral("http://printer:631/")}, {}},
        {"IPv4 kept", {QStringLiteral("10.1.2.3:8080")}, {QStringLiteral("10.1.2.3")}},
        {"edge dots stripped", {QStringLiteral("..a.b.c..."), QStringLiteral(".d.example.")},
         {QStringLiteral("a.b.c"), QStringLiteral("d.example")}},
        {"only dots", {QStringLiteral("...")}, {}},
        {"comments and blanks", {QStringLiteral("# google.com"), QStringLiteral("  #x.com"), QStringLiteral(" \t ")}, {}},
        {"characters outside a host name", {QStringLiteral("a_b.com"), QStringLiteral("user@host.com"), QStringLiteral("例子.com")}, {}},
        {"no scheme without a leading letter", {QStringLiteral("1http://a.com")}, {}},
        {"BOM and unicode space trimmed", {QStringLiteral("\uFEFFbom.example\u3000")}, {QStringLiteral("bom.example")}},
        {"duplicates after normalising, first-seen order",
         {QStringLiteral("Foo.com"), QStringLiteral("bar.org"), QStringLiteral("http://FOO.com/x"), QStringLiteral("foo.com.")},
         {QStringLiteral("foo.com"), QStringLiteral("bar.org")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SettingsService::normalizeProxyDomains(c.input), c.expected) << c.name;
}

TEST_F(SettingsStoreTest, CustomProxyDomainsAreStoredNormalisedOrRemoved)
{
    // The list is stored as a JSON array in normalised, first-seen order. A list whose entries are
    // all dropped removes the key. Stored text that is not an array of strings reads as empty; one
    // number among strings is enough.
    auto store = open();
    EXPECT_TRUE(store->customProxyDomains().isEmpty());
    await(store->setCustomProxyDomains({QStringLiteral("HTTP://Y.example.com/"), QStringLiteral("x.org"),
                                        QStringLiteral("y.example.com")}));
    const QStringList expected{QStringLiteral("y.example.com"), QStringLiteral("x.org")};
    EXPECT_EQ(store->customProxyDomains(), expected);
    EXPECT_EQ(RawTable(file()).value(QStringLiteral("pac.custom_proxy_domains"))->toString(),
              QStringLiteral("[\"y.example.com\",\"x.org\"]"));
    store.reset();
    store = open();
    EXPECT_EQ(store->customProxyDomains(), expected);

    await(store->setCustomProxyDomains({QStringLiteral("*.x.com"), QStringLiteral("intranet")}));
    EXPECT_TRUE(store->customProxyDomains().isEmpty());
    EXPECT_FALSE(RawTable(file()).value(QStringLiteral("pac.custom_proxy_domains")).has_value())
        << "a list whose entries are all dropped removes the key";

    for (const QString &damaged : {QStringLiteral("not json"), QStringLiteral("[\"a.com\", 1]"), QStringLiteral("{\"a\": 1}")}) {
        await(store->setText(QStringLiteral("pac.custom_proxy_domains"), damaged));
        EXPECT_TRUE(store->customProxyDomains().isEmpty()) << damaged.toStdString();
    }
}

// --- authentication values ----------------------------------------------

TEST_F(SettingsStoreTest, AuthTokenAndUserRoundTrip)
{
    // The token goes to the keychain and the user to a plain row.
    const AuthUser user{42, QStringLiteral("alice"), QStringLiteral("alice@example.com"), QStringLiteral("爱丽丝")};
    {
        auto store = open();
        EXPECT_EQ(store->authToken(), std::nullopt);
        EXPECT_EQ(store->authUser(), std::nullopt);
        await(store->setAuthToken(QStringLiteral("token-1")));
        await(store->setAuthUser(user));
        EXPECT_EQ(store->authToken(), QStringLiteral("token-1"));
        EXPECT_EQ(store->authUser(), user);
    }
    // The user row is compact JSON with the keys id, login, email and display_name, in that order.
    EXPECT_EQ(RawTable(file()).value(QStringLiteral("auth.user"))->toString(),
              QStringLiteral("{\"id\":42,\"login\":\"alice\",\"email\":\"alice@example.com\",\"display_name\":\"爱丽丝\"}"));
    auto store = open();
    EXPECT_EQ(store->authToken(), QStringLiteral("token-1"));
    EXPECT_EQ(store->authUser(), user);

    // An empty token removes the value from the keychain too, not just from memory.
    await(store->setAuthToken(QString()));
    EXPECT_EQ(store->authToken(), std::nullopt) << "the empty token removes it";
    EXPECT_EQ(keychainValue(QStringLiteral("auth.jwt")), std::nullopt);
    store.reset();
    EXPECT_EQ(open()->authToken(), std::nullopt);
}

TEST_F(SettingsStoreTest, AStoredUserThatDoesNotDecodeReadsAsNone)
{
    // The id must be a JSON number; a fractional one is cut, so 7.9 reads as 7. A string id, a
    // non-string login, a non-object, or text that does not parse reads as no user, and a null
    // email reads as empty.
    const std::pair<QString, std::optional<AuthUser>> cases[] = {
        {QStringLiteral("{\"id\": \"7\", \"login\": \"a\"}"), std::nullopt},
        {QStringLiteral("{\"id\": 7, \"login\": 5}"), std::nullopt},
        {QStringLiteral("[]"), std::nullopt},
        {QStringLiteral("garbage"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("{\"id\": 7.9, \"login\": \"a\", \"email\": null}"), AuthUser{7, QStringLiteral("a"), {}, {}}},
    };
    auto store = open();
    for (const auto &[stored, expected] : cases) {
        await(store->setText(QStringLiteral("auth.user"), stored));
        EXPECT_EQ(store->authUser(), expected) << stored.toStdString();
    }
}

TEST_F(SettingsStoreTest, SavedLoginTrimsTheNameAndKeepsThePassword)
{
    // The user name is trimmed, ideographic space included. The password is kept exactly, spaces
    // and all, and only in the keychain.
    auto store = open();
    EXPECT_EQ(store->savedLoginUsername(), QString());
    EXPECT_EQ(store->savedLoginPassword(), QString());
    await(store->saveLoginCredentials(QStringLiteral(" \tbob\u3000"), QStringLiteral("  p@ss word ")));
    EXPECT_EQ(store->savedLoginUsername(), QStringLiteral("bob"));
    EXPECT_EQ(store->savedLoginPassword(), QStringLiteral("  p@ss word "));
    EXPECT_EQ(keychainValue(QStringLiteral("auth.saved_login.password")), QStringLiteral("  p@ss word "));

    // Empty credentials leave an empty text row for the user name rather than removing it.
    await(store->saveLoginCredentials(QString(), QString()));
    EXPECT_EQ(RawTable(file()).column(QStringLiteral("SELECT typeof(value) || ':' || value FROM settings "
                                                      "WHERE key = 'auth.saved_login.username'")),
              QStringList{QStringLiteral("text:")})
        << "stored as empty text";
    store.reset();
    store = open();
    EXPECT_EQ(store->savedLoginUsername(), QString());
    EXPECT_EQ(store->savedLoginPassword(), QString());
}

TEST_F(SettingsStoreTest, ClearAuthRemovesTheLoginAndPremiumCacheOnly)
{
    // clearAuth removes the token, the user, the premium nodes and the premium expiry. The saved
    // login, the free and custom caches, the subscription URL, the selected node and the mode all
    // stay.
    const QList<ProxyNode> free = sampleNodes(2, QStringLiteral("free"));
    const QList<ProxyNode> custom = sampleNodes(2, QStringLiteral("custom"));
    auto store = open();
    await(store->setAuthToken(QStringLiteral("tok")));
    await(store->setAuthUser(AuthUser{1, QStringLiteral("u"), {}, {}}));
    await(store->savePremiumNodes(sampleNodes(2, QStringLiteral("premium"))));
    await(store->savePremiumExpireAt(QDateTime::currentDateTime().addDays(3)));
    await(store->saveLoginCredentials(QStringLiteral("u"), QStringLiteral("pw")));
    await(store->saveNodes(free));
    await(store->saveCustomNodes(custom));
    await(store->setSubscriptionUrl(QStringLiteral("https://mine.example/s")));
    await(store->setSelectedNodeId(free[1].id));
    await(store->setMode(ProxyMode::tun));

    await(store->clearAuth());
    store.reset();
    store = open();
    EXPECT_EQ(store->authToken(), std::nullopt);
    EXPECT_EQ(store->authUser(), std::nullopt);
    EXPECT_TRUE(store->cachedPremiumNodes().isEmpty());
    EXPECT_EQ(store->premiumExpireAt(), std::nullopt);
    EXPECT_EQ(store->savedLoginUsername(), QStringLiteral("u"));
    EXPECT_EQ(store->savedLoginPassword(), QStringLiteral("pw"));
    EXPECT_EQ(store->cachedNodes(), free);
    EXPECT_EQ(store->cachedCustomNodes(), custom);
    EXPECT_EQ(store->customSubscriptionUrl(), QStringLiteral("https://mine.example/s"));
    EXPECT_EQ(store->selectedNodeId(), free[1].id);
    EXPECT_EQ(store->mode(), ProxyMode::tun);
    EXPECT_EQ(keychainValue(QStringLiteral("auth.jwt")), std::nullopt);
}

// The order is observed through a log that a trigger fills on every delete
// and that the protected storage's spy fills when the token goes.
TEST_F(SettingsStoreTest, ClearAuthRemovesInOrderAndCarriesOnPastAFailure)
{
    {
        // A trigger logs each row deleted from settings into removals, in order. The spy logs
        // keychain removals into the same table, so one table shows how the two kinds of delete
        // interleave.
        RawTable raw(file());
        raw.exec(QStringLiteral("CREATE TABLE removals(key TEXT)"));
        raw.exec(QStringLiteral("CREATE TRIGGER log_removal AFTER DELETE ON settings "
                                "BEGIN INSERT INTO removals VALUES(old.key); END"));
    }
    auto spy = std::make_unique<SpyProtectedData>();
    SpyProtectedData *keychain = spy.get();
    auto store = open(std::move(spy));
    // Set after open, so nothing init does is logged.
    keychain->onCall = [this](const QString &operation, const QString &key) {
        if (operation == QLatin1String("remove"))
            RawTable(file()).exec(QStringLiteral("INSERT INTO removals VALUES(?)"), {key});
    };
    auto fill = [&] {
        await(store->setAuthToken(QStringLiteral("tok")));
        await(store->setAuthUser(AuthUser{1, QStringLiteral("u"), {}, {}}));
        await(store->savePremiumNodes(sampleNodes(1, QStringLiteral("premium"))));
        await(store->savePremiumExpireAt(QDateTime::currentDateTime().addDays(1)));
    };
    fill();
    await(store->clearAuth());
    // The token goes first, from the keychain, then the user, the premium nodes and the expiry.
    const QStringList order{QStringLiteral("auth.jwt"), QStringLiteral("auth.user"), QStringLiteral("premium.nodes"),
                            QStringLiteral("premium.expire")};
    EXPECT_EQ(RawTable(file()).column(QStringLiteral("SELECT key FROM removals")), order);

    RawTable(file()).exec(QStringLiteral("DELETE FROM removals"));
    fill();
    // "auth.jwt" is still logged when the keychain fails, because onCall runs before the spy
    // throws. The plain rows are deleted anyway and the failure comes out at the end.
    keychain->failing = true;
    EXPECT_THROW(await(store->clearAuth()), PlatformError);
    EXPECT_EQ(RawTable(file()).column(QStringLiteral("SELECT key FROM removals")), order)
        << "the plain values go although the keychain failed";
    EXPECT_EQ(store->authToken(), std::nullopt) << "memory changed at once";
    EXPECT_EQ(store->authUser(), std::nullopt);
}

// --- persistence --------------------------------------------------------

TEST_F(SettingsStoreTest, EveryValueSurvivesReopening)
{
    // Every setter is used once; the store is then reopened and each value read back.
    const QList<ProxyNode> free = sampleNodes(4, QStringLiteral("free"));
    const QList<ProxyNode> custom = sampleNodes(3, QStringLiteral("custom"));
    const QList<ProxyNode> premium = sampleNodes(2, QStringLiteral("premium"));
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(1'900'000'000'001);
    const AuthUser user{9, QStringLiteral("zed"), QStringLiteral("z@example.com"), QString()};
    {
        auto store = open();
        await(store->setSubscriptionUrl(QStringLiteral("https://sub.example/x")));
        await(store->setMode(ProxyMode::global));
        await(store->setSelectedNodeId(free[2].id));
        await(store->saveNodes(free));
        await(store->saveCustomNodes(custom));
        await(store->savePremiumNodes(premium));
        await(store->savePremiumExpireAt(expiry));
        await(store->setCustomProxyDomains({QStringLiteral("a.example"), QStringLiteral("b.example")}));
        await(store->setAuthToken(QStringLiteral("jwt.value.sig")));
        await(store->setAuthUser(user));
        await(store->saveLoginCredentials(QStringLiteral("zed"), QStringLiteral("secret")));
        // setText also takes keys that have no setter of their own.
        await(store->setText(QStringLiteral("device.id"), QStringLiteral("dev-1")));
        await(store->setText(QStringLiteral("device.name"), QStringLiteral("Desk 桌面")));
        await(store->setText(QStringLiteral("device.type"), QStringLiteral("desktop")));
    }
    // Lists each row with its SQLite storage class, sorted by key. There is one row per key, all
    // text except premium.expire, and no row for the token or the saved password.
    const QStringList kinds = RawTable(file()).column(QStringLiteral("SELECT key || ' ' || typeof(value) FROM settings ORDER BY key"));
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("auth.saved_login.username text"), QStringLiteral("auth.user text"),
                                  QStringLiteral("custom_subscription.nodes text"), QStringLiteral("device.id text"),
                                  QStringLiteral("device.name text"), QStringLiteral("device.type text"),
                                  QStringLiteral("nodes_cache text"), QStringLiteral("pac.custom_proxy_domains text"),
                                  QStringLiteral("premium.expire integer"), QStringLiteral("premium.nodes text"),
                                  QStringLiteral("proxy_mode text"), QStringLiteral("selected_node_id text"),
                                  QStringLiteral("subscription_url text")}))
        << "one row per key, texts as text, no protected value";
    auto store = open();
    EXPECT_EQ(store->subscriptionUrl(), QStringLiteral("https://sub.example/x"));
    EXPECT_EQ(store->mode(), ProxyMode::global);
    EXPECT_EQ(store->selectedNodeId(), free[2].id);
    EXPECT_EQ(store->cachedNodes(), free);
    EXPECT_EQ(store->cachedCustomNodes(), custom);
    EXPECT_EQ(store->cachedPremiumNodes(), premium);
    EXPECT_EQ(store->premiumExpireAt(), expiry);
    EXPECT_EQ(store->customProxyDomains(), (QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}));
    EXPECT_EQ(store->authToken(), QStringLiteral("jwt.value.sig"));
    EXPECT_EQ(store->authUser(), user);
    EXPECT_EQ(store->savedLoginUsername(), QStringLiteral("zed"));
    EXPECT_EQ(store->savedLoginPassword(), QStringLiteral("secret"));
    EXPECT_EQ(store->text(QStringLiteral("device.id")), QStringLiteral("dev-1"));
    EXPECT_EQ(store->text(QStringLiteral("device.name")), QStringLiteral("Desk 桌面"));
    EXPECT_EQ(store->text(QStringLiteral("device.type")), QStringLiteral("desktop"));
}

// --- protected values ---------------------------------------------------

TEST_F(SettingsStoreTest, ProtectedValuesLiveOnlyInTheKeychain)
{
    // Random suffixes make a false match in the file bytes unlikely.
    const QString token = QStringLiteral("eyJ-token-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString password = QStringLiteral("pw-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        auto store = open();
        await(store->setAuthToken(token));
        await(store->saveLoginCredentials(QStringLiteral("me"), password));
        await(store->setMode(ProxyMode::global)); // more traffic through the WAL
        // Checked while the store is open, which covers the WAL and shared-memory files, and again
        // after closing.
        EXPECT_FALSE(storeFilesContain(token));
        EXPECT_FALSE(storeFilesContain(password));
    }
    EXPECT_FALSE(storeFilesContain(token));
    EXPECT_FALSE(storeFilesContain(password));
    EXPECT_FALSE(RawTable(file()).value(QStringLiteral("auth.jwt")).has_value());
    EXPECT_EQ(keychainValue(QStringLiteral("auth.jwt")), token);
    EXPECT_EQ(keychainValue(QStringLiteral("auth.saved_login.password")), password);
    auto store = open();
    EXPECT_EQ(store->authToken(), token);
    EXPECT_EQ(store->savedLoginPassword(), password);
}

// init moves a plain token and password row into the keychain, leaves no copy in the file bytes
// and keeps the user name row plain.
TEST_F(SettingsStoreTest, APlainProtectedRowIsMovedToTheKeychain)
{
    const QString token = QStringLiteral("plain-token-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString password = QStringLiteral("plain-pw-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        RawTable raw(file());
        raw.put(QStringLiteral("auth.jwt"), token);
        raw.put(QStringLiteral("auth.saved_login.password"), password);
        raw.put(QStringLiteral("auth.saved_login.username"), QStringLiteral("me"));
    }
    // This first check shows the seeded token really is visible in the file bytes, so the later
    // absence means something.
    ASSERT_TRUE(storeFilesContain(token));
    auto store = open();
    EXPECT_FALSE(storeFilesContain(token)) << "no copy left in free pages or the WAL";
    EXPECT_FALSE(storeFilesContain(password));
    EXPECT_EQ(store->authToken(), token);
    EXPECT_EQ(store->savedLoginPassword(), password);
    EXPECT_EQ(keychainValue(QStringLiteral("auth.jwt")), token);
    EXPECT_EQ(keychainValue(QStringLiteral("auth.saved_login.password")), password);
    {
        RawTable raw(file());
        EXPECT_FALSE(raw.value(QStringLiteral("auth.jwt")).has_value());
        EXPECT_FALSE(raw.value(QStringLiteral("auth.saved_login.password")).has_value());
        EXPECT_EQ(raw.value(QStringLiteral("auth.saved_login.username"))->toString(), QStringLiteral("me"));
    }
    store.reset();
    EXPECT_EQ(open()->authToken(), token);
}

// With a failing keychain, init neither throws nor loses the plain token, which stays readable and
// keeps its row. An unreadable password reads as empty. Once the keychain works, the next token
// write removes the old plain row.
TEST_F(SettingsStoreTest, APlainRowStaysWhenTheKeychainRefusesItAndGoesWithTheNextWrite)
{
    {
        RawTable raw(file());
        raw.put(QStringLiteral("auth.jwt"), QStringLiteral("old-plain"));
    }
    auto spy = std::make_unique<SpyProtectedData>();
    SpyProtectedData *keychain = spy.get();
    keychain->failing = true;
    auto store = open(std::move(spy));
    EXPECT_EQ(store->authToken(), QStringLiteral("old-plain")) << "init does not fail and loses nothing";
    EXPECT_EQ(store->savedLoginPassword(), QString()) << "an unreadable protected value counts as missing";
    EXPECT_TRUE(RawTable(file()).value(QStringLiteral("auth.jwt")).has_value());

    keychain->failing = false;
    await(store->setAuthToken(QStringLiteral("new")));
    EXPECT_FALSE(RawTable(file()).value(QStringLiteral("auth.jwt")).has_value())
        << "a stale plain row must not win over the newer protected value";
    EXPECT_EQ(keychain->values.value(QStringLiteral("auth.jwt")), QStringLiteral("new"));
}

TEST_F(SettingsStoreTest, OverlappingTokenWritesLeaveTheLastValue)
{
    // Each setter changes memory before its task is awaited, so every read in the loop already
    // sees the new value. The empty token in the list removes the value.
    auto store = open();
    std::vector<QCoro::Task<void>> inFlight;
    const QStringList tokens{QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("three")};
    for (const QString &token : tokens) {
        inFlight.push_back(store->setAuthToken(token));
        EXPECT_EQ(store->authToken(), token.isEmpty() ? std::nullopt : std::optional<QString>(token))
            << "reads see the latest value before it is persisted";
    }
    // clearAuth is queued among the token writes; only the last write may be what persists.
    inFlight.push_back(store->clearAuth());
    inFlight.push_back(store->setAuthToken(QStringLiteral("last")));
    // Awaited in the order they were started.
    for (auto &task : inFlight)
        await(std::move(task));
    EXPECT_EQ(keychainValue(QStringLiteral("auth.jwt")), QStringLiteral("last"));
    store.reset();
    EXPECT_EQ(open()->authToken(), QStringLiteral("last"));
}

// A protected storage whose calls may finish out of order still ends with
// the value that was set last.
TEST_F(SettingsStoreTest, ProtectedWritesReachTheStorageInCallOrder)
{
    // The first write sleeps 50 ms and the second none. If the store let the two calls overlap,
    // "first" would land after "second" and overwrite it.
    auto spy = std::make_unique<SpyProtectedData>();
    SpyProtectedData *keychain = spy.get();
    auto store = open(std::move(spy));
    keychain->writeDuration = [](int n) { return n == 0 ? 50ms : 0ms; };
    auto slow = store->setAuthToken(QStringLiteral("first"));
    auto fast = store->setAuthToken(QStringLiteral("second"));
    await(std::move(fast));
    await(std::move(slow));
    EXPECT_EQ(keychain->values.value(QStringLiteral("auth.jwt")), QStringLiteral("second"));
}

// --- failures of the store itself ---------------------------------------

TEST_F(SettingsStoreTest, AFailingWriteRaisesAndMemoryKeepsTheNewValue)
{
    // A trigger aborts every insert. SQLite's message reaches the PlatformError, memory keeps
    // "after", and a reopen still shows "before".
    auto store = open();
    await(store->setSelectedNodeId(QStringLiteral("before")));
    RawTable(file()).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON settings "
                                         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    try {
        await(store->setSelectedNodeId(QStringLiteral("after")));
        FAIL() << "the write should have failed";
    } catch (const PlatformError &error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("disk says no"));
    }
    EXPECT_EQ(store->selectedNodeId(), QStringLiteral("after"));
    store.reset();
    EXPECT_EQ(open()->selectedNodeId(), QStringLiteral("before"));
}

TEST_F(SettingsStoreTest, ADamagedDatabaseFileFailsInitAndIsLeftAlone)
{
    // 27 bytes repeated 512 times gives 13,824 bytes that are not a SQLite file.
    QByteArray garbage;
    for (int i = 0; i < 512; ++i)
        garbage += "not a database, just bytes ";
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    // init must throw SQLite's own message and leave the file's bytes exactly as they were.
    SettingsService store(file(), keychain());
    try {
        await(store.init());
        FAIL() << "init should have failed";
    } catch (const PlatformError &error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("file is not a database"));
    }
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
}

TEST_F(SettingsStoreTest, AnUnusableLocationFailsInit)
{
    // A plain file where a folder is expected makes the path unusable, and init throws SQLite's
    // open error.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsService store(dir.filePath(QStringLiteral("blocker/settings.sqlite")), keychain());
    try {
        await(store.init());
        FAIL() << "init should have failed";
    } catch (const PlatformError &error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("unable to open database file"));
    }
}

// --- the keychain itself -----------------------------------------------

TEST_F(SettingsStoreTest, AKeychainThatDoesNotAnswerInTimeRaisesInsteadOfHanging)
{
    // A zero time-out makes the write throw instead of waiting. Another instance on the same
    // service then still writes, reads and removes, and removing a missing value does not throw.
    KeychainProtectedData impatient(service, 0ms);
    EXPECT_THROW(await(impatient.write(QStringLiteral("auth.jwt"), QStringLiteral("late"))), PlatformError);
    KeychainProtectedData patient(service);
    await(patient.write(QStringLiteral("other"), QStringLiteral("value")));
    EXPECT_EQ(await(patient.read(QStringLiteral("other"))), QStringLiteral("value")) << "the keychain stays usable";
    await(patient.remove(QStringLiteral("other")));
    EXPECT_EQ(await(patient.read(QStringLiteral("other"))), std::nullopt);
    EXPECT_NO_THROW(await(patient.remove(QStringLiteral("other")))) << "removing a missing value is fine";
}

// --- no Secret Service --------------------------------------------------

const char *const childMarker = "TARVO_SETTINGS_CHILD";

// The keychain library keeps its D-Bus connection for the whole process, so a
// missing Secret Service is tried in a child whose session bus is dead.
TEST(KeychainWithoutSecretService, WritesFailPromptlyAndInitCarriesOn)
{
    // Runs this test binary again as a child, with the marker set and the session bus address
    // pointing at a socket path that does not exist. A filter runs only the child test.
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainWithoutSecretServiceChild.*")});
    // The child's wait is bounded at 30 s and the await at 40 s. A child still running is killed,
    // and its output is shown.
    const bool finished = await(qCoro(child).waitForFinished(30s), 40s);
    if (!finished)
        child.kill();
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(finished) << "the keychain hung without a Secret Service:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The child prints this line only when none of its checks failed.
    EXPECT_THAT(output.toStdString(), ::testing::HasSubstr("child checks passed"));
}

TEST(KeychainWithoutSecretServiceChild, Run)
{
    // Without the marker a normal run skips this test.
    if (!qEnvironmentVariableIsSet(childMarker))
        GTEST_SKIP() << "runs only as the child of KeychainWithoutSecretService";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.sqlite"));
    {
        RawTable raw(file);
        raw.put(QStringLiteral("auth.jwt"), QStringLiteral("plain-token"));
    }
    // A long time-out of our own: a hang would end the parent's bounded wait.
    SettingsService store(file, std::make_unique<KeychainProtectedData>(QStringLiteral("Tarvo"), 60s));
    // init must neither throw nor hang, the plain token stays readable, and its row is kept.
    ASSERT_NO_THROW(await(store.init(), 50s));
    EXPECT_EQ(store.authToken(), QStringLiteral("plain-token"));
    EXPECT_EQ(store.savedLoginPassword(), QString());
    EXPECT_TRUE(RawTable(file).value(QStringLiteral("auth.jwt")).has_value()) << "kept until it can be moved";
    try {
        // The write must fail with a message that does not contain the token. Memory still takes
        // the new token, and the database file must not hold it.
        await(store.setAuthToken(QStringLiteral("new-token")), 50s);
        FAIL() << "a write without a Secret Service must fail";
    } catch (const PlatformError &error) {
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_THAT(error.message().toStdString(), ::testing::Not(::testing::HasSubstr("new-token")));
        // Printed so that the parent's output shows the keychain's message.
        std::printf("keychain error: %s\n", error.message().toUtf8().constData());
    }
    EXPECT_EQ(store.authToken(), QStringLiteral("new-token"));
    QFile database(file);
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    EXPECT_FALSE(database.readAll().contains("new-token"));
    if (!::testing::Test::HasFailure())
        std::printf("child checks passed\n");
}

// --- node cache text ----------------------------------------------------
// The store reads and writes node caches without a JSON document of the
// whole list; these tests hold that way to the document way (nlohmann's
// parser and dump with ProxyNode::fromJson and toJson), byte for byte.

// Equal nodes whose raw values also have the same JSON kinds throughout
// (the parser keeps non-negative integers unsigned).
bool sameKinds(const Json &a, const Json &b)
{
    // Compares JSON kind and size recursively. Object members are walked side by side and arrays
    // element by element. Unsigned, signed and floating numbers count as different kinds even when
    // equal in value.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        auto left = a.begin();
        for (auto right = b.begin(); right != b.end(); ++left, ++right)
            if (left.key() != right.key() || !sameKinds(*left, *right))
                return false;
    } else if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameKinds(a[i], b[i]))
                return false;
    }
    return true;
}

::testing::AssertionResult sameNodes(const QList<ProxyNode> &a, const QList<ProxyNode> &b)
{
    // Node equality first, then the JSON kinds of each raw value, index by index.
    if (a != b)
        return ::testing::AssertionFailure() << "nodes differ: " << a.size() << " against " << b.size();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameKinds(a[i].raw(), b[i].raw()))
            return ::testing::AssertionFailure() << "raw kinds differ at " << i;
    return ::testing::AssertionSuccess();
}

// The cache text must read as the document way reads it, whichever way is taken.
::testing::AssertionResult readsLikeTheDocumentWay(const QByteArray &text)
{
    // The document path is the reference. When readDirect declines a text, only readNodeCache is
    // compared.
    const QList<ProxyNode> expected = node_cache_detail::readThroughDocument(text);
    if (auto direct = node_cache_detail::readDirect(text); direct && !sameNodes(*direct, expected))
        return ::testing::AssertionFailure() << "direct reading differs for " << text.left(300).toStdString();
    return sameNodes(readNodeCache(text), expected);
}

ProxyNode awkwardNode()
{
    // Names with quotes, backslashes, slashes, control characters, DEL, non-ASCII letters, an
    // emoji and U+2028; an empty address and user id; the int extremes; and raw values at the
    // 64-bit limits with nulls, empty containers and deep nesting.
    ProxyNode node = sampleNode(1);
    node.name = QStringLiteral("q\"b\\s/ t\tn\nr\rf\fb\bc\x01\x1f del\x7f é 香港 😀 \u2028");
    node.address = QString();
    node.userId = QString();
    node.path = QStringLiteral("/p?x=\"1\"");
    node.latencyMs = -1;
    node.alterId = std::numeric_limits<int>::min();
    node.port = std::numeric_limits<int>::max();
    node.isPremium = true;
    node.setRaw(Json{{"unsigned", std::numeric_limits<std::uint64_t>::max()},
                     {"negative", std::numeric_limits<std::int64_t>::min()},
                     {"zero", 0},
                     {"text", "é\"\\\n\x02 😀"},
                     {"ключ \"q\"", nullptr},
                     {"flags", Json::array({true, false, nullptr, Json::array(), Json::object()})},
                     {"nested", {{"a", {{"b", {{"c", Json::array({1, -2, "3"})}}}}}}}});
    return node;
}

// Decimal numbers are written directly but read the document way.
ProxyNode nodeWithDecimals()
{
    // 1.5, 1e300, -0.0 and 1/3 must be written exactly as the document dump writes them.
    ProxyNode node = sampleNode(2);
    node.setRaw(Json{{"decimal", 1.5}, {"big", 1e300}, {"minusZero", -0.0}, {"third", 1.0 / 3}});
    return node;
}

TEST(NodeCacheText, WritingMatchesTheDocumentWayByteForByte)
{
    // An empty list, one node, twenty premium nodes, the awkward node mixed with a node built from
    // a bare record, and a node with decimals.
    const QList<QList<ProxyNode>> lists = {
        {},
        {sampleNode(0)},
        sampleNodes(20, QStringLiteral("premium")),
        {awkwardNode(), sampleNode(3), ProxyNode::fromJson(Json{{"id", "x"}, {"protocol", "ss"}, {"address", "h"}, {"port", 1}})},
        {nodeWithDecimals()},
    };
    for (const QList<ProxyNode> &nodes : lists) {
        const std::optional<QByteArray> direct = node_cache_detail::writeDirect(nodes);
        // None of these lists may make writeDirect decline.
        ASSERT_TRUE(direct) << "the direct way handles these nodes itself";
        EXPECT_EQ(*direct, node_cache_detail::writeThroughDocument(nodes));
        EXPECT_EQ(writeNodeCache(nodes), *direct);
        EXPECT_EQ(readNodeCache(*direct), nodes) << "a round trip gives the same nodes";
        EXPECT_TRUE(readsLikeTheDocumentWay(*direct));
    }
    const QByteArray awkward = writeNodeCache({awkwardNode(), sampleNode(3)});
    // The awkward lists hold no decimals, so the direct reader accepts them.
    EXPECT_TRUE(node_cache_detail::readDirect(awkward)) << "the direct way reads what it wrote";
}

// A cache as the program has written it so far (parsed links, a premium node
// from a document, a bare record): it must load the same and be written back
// byte for byte, so that caches on users' machines stay readable.
TEST(NodeCacheText, AStoredCacheLoadsAndIsWrittenBackUnchanged)
{
    QFile file(QStringLiteral(TARVO_FIXTURES_DIR "/node-cache/stored.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();

    const QList<ProxyNode> nodes = readNodeCache(stored);
    // The fixture holds six nodes, read the same by both paths and written back byte for byte.
    ASSERT_EQ(nodes.size(), 6);
    EXPECT_EQ(node_cache_detail::readThroughDocument(stored), nodes);
    EXPECT_EQ(writeNodeCache(nodes), stored);
    EXPECT_EQ(node_cache_detail::writeThroughDocument(nodes), stored);
    // A decimal in the kept parameters sends the reading the document way;
    // without it the direct way reads the same cache.
    EXPECT_FALSE(node_cache_detail::readDirect(stored));
    QByteArray withoutDecimal = stored;
    // Removing the only decimal lets the direct reader take the same cache.
    withoutDecimal.replace(R"(,"f":1.5)", "");
    ASSERT_NE(withoutDecimal, stored);
    const std::optional<QList<ProxyNode>> direct = node_cache_detail::readDirect(withoutDecimal);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, node_cache_detail::readThroughDocument(withoutDecimal));
    EXPECT_EQ(writeNodeCache(*direct), withoutDecimal);

    EXPECT_EQ(nodes[0].id, QStringLiteral("0b7c2f6e-1d2a-4b1e-9a1f-000000000001"));
    EXPECT_EQ(nodes[0].name, QStringLiteral("台北 01"));
    EXPECT_EQ(nodes[0].protocol, QStringLiteral("vmess"));
    EXPECT_EQ(nodes[0].port, 443);
    EXPECT_EQ(nodes[0].latencyMs, 87);
    EXPECT_TRUE(nodes[0].isPremium);
    EXPECT_EQ(nodes[0].raw().value("path", ""), "/vm");
    EXPECT_EQ(nodes[1].name, QStringLiteral("🇯🇵 Tokyo \"quoted\""));
    EXPECT_EQ(nodes[1].flow, QStringLiteral("xtls-rprx-vision"));
    EXPECT_EQ(nodes[1].raw().value("pbk", ""), "abc\"def");
    EXPECT_EQ(nodes[2].name, QStringLiteral("tab\tand\\slash"));
    EXPECT_EQ(nodes[2].userId, QStringLiteral("secret@pw"));
    EXPECT_EQ(nodes[2].latencyMs, -1);
    EXPECT_TRUE(nodes[2].isCustomSubscription);
    EXPECT_EQ(nodes[3].cipher, QStringLiteral("aes-256-gcm"));
    EXPECT_EQ(nodes[4].name, QStringLiteral("control\u0001 and \U0001F600 and \u00e9"));
    EXPECT_EQ(nodes[4].alterId, 64);
    EXPECT_EQ(nodes[4].host, QStringLiteral(""));
    EXPECT_FALSE(nodes[4].sni.has_value());
    // The largest unsigned 64-bit value is kept as an unsigned number.
    EXPECT_EQ(nodes[4].raw()["big"], Json(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(nodes[4].raw()["f"], Json(1.5));
    EXPECT_EQ(nodes[5].name, QString());
    EXPECT_FALSE(nodes[5].userId.has_value());
    EXPECT_TRUE(nodes[5].raw().empty());
    EXPECT_FALSE(nodes[5].isPremium);
}

TEST(NodeCacheText, ParsedNodesWriteTheirKeptParametersLikeTheDocumentWay)
{
    // Parsed links keep their parameters as text, which the direct way
    // copies into the cache: it must come out as the document way writes it.
    const QString vmessPayload = QString::fromLatin1(
        QByteArray(R"({"v":"2","ps":"香港 01","add":"a","port":443,"aid":0,"neg":-3,"zero":-0,"ps":"again"})")
            .toBase64());
    const QString escapedPayload
        = QString::fromLatin1(QByteArray(R"({"add":"a","port":1,"ps":"caf\u00e9","alpn":["h2"]})").toBase64());
    const QList<ProxyNode> nodes = LinkParser::parseAll(
        QStringLiteral("vmess://") + vmessPayload + QStringLiteral("\nvmess://") + escapedPayload
        + QStringLiteral("\nvless://u@h:1?type=ws&q=%22x%22&b=%5C&nl=%0A&del=%7F&香=港#v"
                         "\ntrojan://pw@h:1?a=1&amp;b=2&a=3#t\nss://YWVzLTI1Ni1nY206cHc@h:1#s"));
    ASSERT_EQ(nodes.size(), 5);
    const std::optional<QByteArray> direct = node_cache_detail::writeDirect(nodes);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, node_cache_detail::writeThroughDocument(nodes));
    EXPECT_EQ(readNodeCache(*direct), nodes) << "a round trip gives the same nodes";
    EXPECT_TRUE(readsLikeTheDocumentWay(*direct));
}

TEST(NodeCacheText, WhatTheDirectWayCannotWriteGoesTheDocumentWay)
{
    // A lone high surrogate in a name, and invalid UTF-8 in a raw value, make writeDirect decline.
    // writeNodeCache then gives the document path's output.
    ProxyNode loneSurrogate = sampleNode(0);
    loneSurrogate.name = QString(QChar(0xD800)) + QStringLiteral("x");
    ProxyNode invalidUtf8 = sampleNode(1);
    invalidUtf8.setRaw(Json{{"bad", std::string("\xC3\x28")}});
    for (const ProxyNode &node : {loneSurrogate, invalidUtf8}) {
        EXPECT_FALSE(node_cache_detail::writeDirect({node}));
        EXPECT_EQ(writeNodeCache({node}), node_cache_detail::writeThroughDocument({node}));
    }
}

TEST(NodeCacheText, ReadingMatchesTheDocumentWay)
{
    // Only the four fields present in every text.
    const QByteArray minimal = R"({"id":"i","protocol":"vless","address":"a","port":443})";
    // The first group is read directly: whitespace, nulls for optional fields, escapes, port -0,
    // duplicate keys and the 32-bit limits. The rest are left to the document path or are wrong:
    // decimals, a BOM, port overflow, wrong kinds, a missing or null id, a leading zero, bad
    // escapes and surrogates, raw control characters and bytes, trailing commas or text,
    // truncation, deep nesting.
    const QByteArray texts[] = {
        // handled directly
        "[]",
        " \t\r\n[ " + minimal + " ,\n" + minimal + " ] \n",
        R"([{"port":1,"address":"a","protocol":"p","id":"i","name":null,"raw":null,"isPremium":null}])",
        R"([{"id":"\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\","protocol":"p","address":"a","port":-0}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"port":2,"name":"x","name":null}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":{"k":1,"j":-1,"k":"again","o":{"x":[[],{}]}}}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":{"a":1},"raw":{}}])",
        R"([{"id":"i","protocol":"p","address":"a","port":2147483647,"alterId":-2147483648,"latencyMs":0}])",
        // left to the document way, or wrong
        R"([{"id":"i","protocol":"p","address":"a","port":1,"extra":{"any":[1.5]}}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":{"d":2.50,"e":1e3,"big":123456789012345678901}}])",
        "\xEF\xBB\xBF[" + minimal + "]",
        R"([{"id":"i","protocol":"p","address":"a","port":2147483648}])",
        R"([{"id":"i","protocol":"p","address":"a","port":18446744073709551615}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":{"n":-9223372036854775809}}])",
        R"([{"id":"i","protocol":"p","address":"a","port":443.0}])",
        R"([{"id":"i","protocol":"p","address":"a","port":"443"}])",
        R"([{"protocol":"p","address":"a","port":1}])",
        R"([{"id":null,"protocol":"p","address":"a","port":1}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"isPremium":0}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"latencyMs":1.0}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":[]}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"port":"x"}])",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"name":5}])",
        R"([{"id":"i","protocol":"p","address":"a","port":01}])",
        R"([{"id":"\ud800","protocol":"p","address":"a","port":1}])",
        R"([{"id":"\udc00\ud800","protocol":"p","address":"a","port":1}])",
        R"([{"id":"\x","protocol":"p","address":"a","port":1}])",
        "[{\"id\":\"tab\there\",\"protocol\":\"p\",\"address\":\"a\",\"port\":1}]",
        "[{\"id\":\"\xC3\x28\",\"protocol\":\"p\",\"address\":\"a\",\"port\":1}]",
        "[{\"id\":\"\xED\xA0\x80\",\"protocol\":\"p\",\"address\":\"a\",\"port\":1}]",
        "[" + minimal + ",]",
        "[" + minimal + "] x",
        "[" + minimal,
        minimal,
        "[1]",
        "[null]",
        "{}",
        "",
        "nul",
        QByteArray(200, '[') + QByteArray(200, ']'),
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":)" + QByteArray(100, '[') + QByteArray(100, ']') + "}]",
        R"([{"id":"i","protocol":"p","address":"a","port":1,"raw":{"zero":-0}}])",
    };
    for (const QByteArray &text : texts)
        EXPECT_TRUE(readsLikeTheDocumentWay(text)) << text.left(200).toStdString();
    // The whitespace, escape and duplicate-raw-key texts must actually take the direct way.
    EXPECT_TRUE(node_cache_detail::readDirect(texts[1]));
    EXPECT_TRUE(node_cache_detail::readDirect(texts[3]));
    EXPECT_TRUE(node_cache_detail::readDirect(texts[5]));
}

// A fresh seed each run, or the one in TARVO_TEST_SEED to replay a failure.
quint32 replayableSeed()
{
    // An unset or non-numeric variable leaves given false, so a random seed is used.
    bool given = false;
    const quint32 chosen = qEnvironmentVariable("TARVO_TEST_SEED").toUInt(&given);
    return given ? chosen : QRandomGenerator::global()->generate();
}

// Random damage to a valid cache: whatever comes out, both ways agree.
TEST(NodeCacheText, DamagedTextReadsLikeTheDocumentWay)
{
    QList<ProxyNode> nodes = {awkwardNode(), sampleNode(1)};
    const QByteArray valid = writeNodeCache(nodes);
    const quint32 seed = replayableSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    // JSON punctuation, digits and the letters of true, false and null, plus a control byte and
    // some non-ASCII bytes.
    const QByteArray alphabet = "{}[],:\"\\ 0123456789-.eEtrufalsn\x01\xC3\xA9\xED\xF0";
    int readDirectly = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = valid;
        // One to three edits a round; the upper bound is exclusive.
        const int edits = random.bounded(1, 4);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = random.bounded(text.size());
            const char c = alphabet[random.bounded(alphabet.size())];
            // Each edit replaces, inserts or deletes one byte at a random place.
            switch (random.bounded(3)) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, c); break;
            default: text.remove(at, 1); break;
            }
        }
        if (node_cache_detail::readDirect(text))
            ++readDirectly;
        ASSERT_TRUE(readsLikeTheDocumentWay(text)) << "round " << round;
    }
    // At least one damaged text must still be read directly, or the direct reader was never
    // compared here.
    EXPECT_GT(readDirectly, 0) << "some damage is harmless and read directly";
}

// --- crash safety -------------------------------------------------------

struct WriterRound {
    // Everything the writer printed, with stderr added when it did not end killed.
    QByteArray output;
    bool killed = false;
};

// Starts the writer, waits until it writes, kills it after `delay`.
QCoro::Task<WriterRound> runWriterUntilKilled(QString file, qint64 firstGeneration, std::chrono::milliseconds delay)
{
    // Starts the writer on the file with the first generation, waits up to 15 s for "started",
    // sleeps the delay and kills it. killed is true only for a crash exit after the writer had
    // started.
    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    writer.start(QStringLiteral(SETTINGS_WRITER), {file, QString::number(firstGeneration)});
    WriterRound round;
    const QDeadlineTimer deadline(15s);
    while (!round.output.contains("started\n") && !deadline.hasExpired()) {
        // Each wait gets the deadline's remaining time; a timeout ends the loop.
        if (!(co_await qCoro(writer).waitForReadyRead(std::chrono::milliseconds(deadline.remainingTime()))))
            break;
        round.output += writer.readAllStandardOutput();
    }
    if (round.output.contains("started\n")) {
        co_await QCoro::sleepFor(delay);
        writer.kill();
    } else {
        writer.kill();
    }
    co_await qCoro(writer).waitForFinished(10s);
    round.output += writer.readAllStandardOutput();
    round.killed = writer.exitStatus() == QProcess::CrashExit && round.output.contains("started\n");
    if (!round.killed)
        round.output += "\nstderr: " + writer.readAllStandardError();
    co_return round;
}

// The last generation acknowledged per key in the writer's output.
QHash<QString, qint64> acknowledged(const QByteArray &output)
{
    // Keeps lines of the form "ack <key> <generation>"; a later line for the same key overwrites
    // an earlier one.
    QHash<QString, qint64> acks;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "ack")
            acks.insert(QString::fromUtf8(parts[1]), parts[2].toLongLong());
    }
    return acks;
}

TEST_F(SettingsStoreTest, SurvivesBeingKilledWhileWriting)
{
    using namespace writer_values;
    // Twenty rounds. Round r writes generations from (r + 1) × 1,000,000, so round 0 starts at
    // 1,000,000 and round 4 at 5,000,000. Each round kills the writer after 5 to 200 ms.
    const quint32 seed = replayableSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    // What each key held after the previous round, as a generation.
    QHash<QString, std::optional<qint64>> previous;
    QStringList keys = textKeys();
    for (NodeCache cache : {NodeCache::free, NodeCache::custom, NodeCache::premium})
        keys.append(nodeCacheKey(cache));
    keys.append(QStringLiteral("premium.expire"));

    int acksSeen = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const qint64 first = qint64(round + 1) * 1'000'000;
        const auto delay = std::chrono::milliseconds(random.bounded(5, 201));
        const WriterRound result = await(runWriterUntilKilled(file(), first, delay), 40s);
        ASSERT_TRUE(result.killed) << result.output.right(2000).toStdString();
        const QHash<QString, qint64> acks = acknowledged(result.output);
        acksSeen += int(acks.size());

        auto store = open();
        QHash<QString, std::optional<qint64>> found;
        for (const QString &key : textKeys()) {
            const std::optional<QString> value = store->text(key);
            // A value that decodes to no generation counts as torn.
            found[key] = value ? textGeneration(key, *value) : std::nullopt;
            EXPECT_TRUE(!value || found[key]) << key.toStdString() << ": torn value";
        }
        for (NodeCache cache : {NodeCache::free, NodeCache::custom, NodeCache::premium}) {
            const QList<ProxyNode> nodes = cache == NodeCache::free     ? store->cachedNodes()
                                         : cache == NodeCache::custom ? store->cachedCustomNodes()
                                                                      : store->cachedPremiumNodes();
            found[nodeCacheKey(cache)] = nodeGeneration(cache, nodes);
            const bool present = store->text(nodeCacheKey(cache)).has_value();
            // A row present but decoding to no list is a torn list.
            EXPECT_EQ(present, found[nodeCacheKey(cache)].has_value()) << nodeCacheKey(cache).toStdString() << ": torn list";
        }
        if (const std::optional<QDateTime> expiry = store->premiumExpireAt())
            found[QStringLiteral("premium.expire")] = expiryGeneration(*expiry);
        else
            found[QStringLiteral("premium.expire")] = std::nullopt;

        // Old or new, never lost: the value is the last acknowledged one or
        // the one that was being written; without an acknowledgement in this
        // round it is what the previous round left or this round's first.
        for (const QString &key : keys) {
            const std::optional<qint64> got = found.value(key);
            const auto ack = acks.constFind(key);
            // With an acknowledged generation g, the key must hold g or g + 1, the write in
            // flight; an ack of 1,000,007 allows 1,000,007 or 1,000,008. Without an ack, it must
            // hold what the previous round left or this round's first.
            bool fine;
            if (ack != acks.cend())
                fine = got && (*got == *ack || *got == *ack + 1);
            else
                fine = got == previous.value(key) || got == first;
            EXPECT_TRUE(fine) << key.toStdString() << " holds generation "
                              << (got ? std::to_string(*got) : std::string("none"));
        }
        // What this round leaves is the baseline for the next.
        previous = found;
    }
    // If no write was ever acknowledged, the check above only saw keys left unchanged.
    EXPECT_GT(acksSeen, 0) << "the writer never completed a write before being killed";
}

} // namespace
