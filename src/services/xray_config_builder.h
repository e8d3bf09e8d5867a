#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

struct ProxyNode;
namespace routing_config {
struct Choices;
}

// The core's configuration documents, built from nodes without side effects:
// the connected core's (one node behind fixed local inbounds) and the real
// delay test's (many nodes, each behind an inbound of its own).
namespace xray_config {

// The local inbounds that the PAC file, the system proxy and TUN mode use.
inline constexpr int socksInboundPort = 20808;
inline constexpr int httpInboundPort = 20809;
// The Host header of HTTP-disguised TCP when the node names none.
inline constexpr char defaultHeaderHost[] = "www.bing.com";
// Where the DNS inbound sends the queries it takes, through the node.
inline constexpr char transparentDnsServer[] = "1.1.1.1";
// The tag of the statistics service's inbound.
inline constexpr char statsApiInboundTag[] = "api-in";

// Where the core takes the traffic that TUN mode's rules redirect on Linux:
// TCP with its original destination, and DNS queries.
struct TransparentInbounds {
    quint16 tcpPort = 0;
    quint16 dnsPort = 0;
};

// The whole document: two local inbounds, the node's outbound tagged
// "proxy", "direct" and "block", and private addresses routed direct.
// With `statsApiPort`, also the traffic counters of the outbounds and the
// statistics service on an API inbound at 127.0.0.1:`statsApiPort`. With
// `transparent`, also the two inbounds of TUN mode on Linux. With
// `routing`, the user's routing mode, rules and DNS servers instead of the
// one rule (see routing_config).
// Throws AppException for an incomplete Reality node or a protocol other
// than "vmess", "vless", "trojan" and "ss".
nlohmann::ordered_json oneNodeConfig(const ProxyNode &node, std::optional<quint16> statsApiPort = {},
                                     std::optional<TransparentInbounds> transparent = {},
                                     const routing_config::Choices *routing = nullptr);

// One node of the real delay test and the loopback port of its SOCKS inbound.
struct ProbeRoute {
    const ProxyNode *node = nullptr;
    quint16 inboundPort = 0;
};
// One SOCKS inbound per route, each routed to its own node's outbound;
// whatever no rule names is blocked. A route whose node the builder rejects
// is left out and its index appended to `rejected`.
nlohmann::ordered_json manyNodesConfig(const QList<ProbeRoute> &routes, QList<qsizetype> &rejected);

// The outbound that reaches the node. Same errors as oneNodeConfig.
nlohmann::ordered_json nodeOutbound(const ProxyNode &node);
// The transport part of the outbound. Throws AppException for an incomplete
// Reality node.
nlohmann::ordered_json nodeStreamSettings(const ProxyNode &node);

// The one-node document as the core reads it: two-space indentation, keys
// in order, non-ASCII written as is.
QString configText(const ProxyNode &node);
// The same text with the node's secrets (ids, passwords, keys, seeds, paths,
// service names, short ids) at any depth replaced by "***": the form the log
// may show.
QString maskedConfigText(const nlohmann::ordered_json &config);

} // namespace xray_config
