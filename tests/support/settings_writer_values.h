#pragma once

// The values the crash-safety writer (settings_writer) stores, and how the
// test recognises them afterwards. Every value says which key and which
// generation it belongs to and carries a checksum, so a torn or mixed value
// can never pass for a complete one.

#include "models/node.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace writer_values {

// The plain text keys the writer rewrites, in the order of one generation.
inline const QStringList &textKeys()
{
    static const QStringList keys{QStringLiteral("device.id"), QStringLiteral("device.name"),
                                  QStringLiteral("selected_node_id")};
    return keys;
}

inline QString checksum(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// "key=<k>;gen=<n>;" + padding of a length that depends on n + ";sum=<sha1>".
inline QString textValue(const QString &key, qint64 generation)
{
    const QString body = QStringLiteral("key=%1;gen=%2;").arg(key).arg(generation)
                       + QString(int((generation * 7919) % 6000), u'x');
    return body + QStringLiteral(";sum=") + checksum(body);
}

// The generation of a complete value written for `key`; nothing for anything
// else (a torn value fails its checksum and the comparison).
inline std::optional<qint64> textGeneration(const QString &key, const QString &value)
{
    const QString prefix = QStringLiteral("key=%1;gen=").arg(key);
    if (!value.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const qint64 generation = value.mid(prefix.size()).section(u';', 0, 0).toLongLong(&ok);
    if (!ok || value != textValue(key, generation))
        return std::nullopt;
    return generation;
}

// The node-cache keys, each written through its own save operation.
enum class NodeCache { free, custom, premium };

inline QString nodeCacheKey(NodeCache cache)
{
    switch (cache) {
    case NodeCache::free:
        return QStringLiteral("nodes_cache");
    case NodeCache::custom:
        return QStringLiteral("custom_subscription.nodes");
    case NodeCache::premium:
        return QStringLiteral("premium.nodes");
    }
    return {};
}

// Between 200 and 1100 nodes (about 0.1 to 0.5 MB of JSON) per generation.
inline int nodeCount(qint64 generation)
{
    return 200 + int(generation % 7) * 150;
}

inline QList<ProxyNode> nodeList(NodeCache cache, qint64 generation)
{
    QList<ProxyNode> nodes;
    const int count = nodeCount(generation);
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        ProxyNode node;
        node.id = QStringLiteral("%1-%2-%3").arg(int(cache)).arg(generation).arg(i);
        node.name = QStringLiteral("gen %1 node %2").arg(generation).arg(i);
        node.protocol = QStringLiteral("vless");
        node.address = QStringLiteral("n%1.example.net").arg(i);
        node.port = 1000 + i;
        node.userId = QStringLiteral("00000000-0000-4000-8000-%1").arg(generation % 1000000000000, 12, 10, QChar(u'0'));
        node.network = QStringLiteral("ws");
        node.security = QStringLiteral("tls");
        node.path = QStringLiteral("/ray/%1").arg(generation);
        node.isPremium = cache == NodeCache::premium;
        node.isCustomSubscription = cache == NodeCache::custom;
        nodes.append(node);
    }
    return nodes;
}

// The generation of a complete list as the writer wrote it; nothing for an
// empty list or one that is not exactly a writer's list.
inline std::optional<qint64> nodeGeneration(NodeCache cache, const QList<ProxyNode> &nodes)
{
    if (nodes.isEmpty())
        return std::nullopt;
    const QStringList idParts = nodes.front().id.split(u'-');
    if (idParts.size() != 3)
        return std::nullopt;
    bool ok = false;
    const qint64 generation = idParts[1].toLongLong(&ok);
    if (!ok || nodes != nodeList(cache, generation))
        return std::nullopt;
    return generation;
}

// The premium expiry stands for its generation directly.
inline QDateTime expiryFor(qint64 generation)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + generation);
}

inline qint64 expiryGeneration(const QDateTime &expiry)
{
    return expiry.toMSecsSinceEpoch() - 1'700'000'000'000;
}

} // namespace writer_values
