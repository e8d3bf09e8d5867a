/*
 * Builds synthetic vmess nodes for benchmarks that fill a store or a list. benchNodes calls
 * benchNode for each index from 0 to count-1, and the index shapes the name, the host names and
 * the latency. Each call gets its id and user id from newNodeId. The startup benchmark uses it to
 * fill the free cache and, with custom set, the custom subscription's cache.
 */
#pragma once

#include "common/json.h"
#include "models/node.h"

#include <QList>

// A vmess node as a subscription gives it: every field set, a dozen raw parameters.
inline ProxyNode benchNode(int i, bool premium, bool custom)
{
    ProxyNode node;
    node.id = newNodeId();
    node.name = QStringLiteral("🇭🇰 香港 %1 | 1x | IPLC").arg(i);
    node.protocol = QStringLiteral("vmess");
    node.address = QStringLiteral("hk%1.edge.example.net").arg(i);
    node.port = 443;
    node.userId = newNodeId();
    node.cipher = QStringLiteral("auto");
    node.alterId = 0;
    node.network = QStringLiteral("ws");
    node.security = QStringLiteral("tls");
    node.sni = QStringLiteral("hk%1.edge.example.net").arg(i);
    node.path = QStringLiteral("/v2ray?ed=2048");
    node.host = QStringLiteral("hk%1.edge.example.net").arg(i);
    // The raw parameters repeat the typed fields, so the raw JSON and the fields agree; string
    // fields are turned into JSON with toJsonString.
    node.setRaw(Json{{"v", "2"},
                     {"ps", toJsonString(node.name)},
                     {"add", toJsonString(node.address)},
                     {"port", "443"},
                     {"id", toJsonString(*node.userId)},
                     {"aid", "0"},
                     {"scy", "auto"},
                     {"net", "ws"},
                     {"type", "none"},
                     {"host", toJsonString(*node.host)},
                     {"path", "/v2ray?ed=2048"},
                     {"tls", "tls"},
                     {"sni", toJsonString(*node.sni)},
                     {"fp", "chrome"},
                     {"alpn", "h2,http/1.1"}});
    // Three nodes in four get a latency and every fourth has none: i = 5 gives 85 ms, i = 301
    // gives 80 + 1 = 81 ms, and i = 8 leaves latencyMs unset.
    if (i % 4 != 0)
        node.latencyMs = 80 + i % 300;
    node.isPremium = premium;
    node.isCustomSubscription = custom;
    return node;
}

// Indexes run from 0 for every call, so a second list repeats the first list's names and hosts.
inline QList<ProxyNode> benchNodes(int count, bool premium = false, bool custom = false)
{
    QList<ProxyNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i)
        nodes.append(benchNode(i, premium, custom));
    return nodes;
}
