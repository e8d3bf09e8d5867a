#pragma once

#include <QString>

#include <optional>

// Which traffic the core sends through the node ("分流"):
// - proxyAll: everything but private addresses (the default);
// - bypassMainland: also mainland China's domains and addresses go direct
//   (needs geoip.dat and geosite.dat beside the core);
// - listedOnly: only the PAC list's domains and the user's proxy domains go
//   through the node, everything else direct.
// Stored as "all", "bypass_cn", "listed".
enum class RoutingMode { proxyAll, bypassMainland, listedOnly };

QString storedName(RoutingMode mode);
std::optional<RoutingMode> routingModeNamed(const QString &name);

// Where the core resolves names: those that go through the node by a DNS
// server reached through the node (DNS over HTTPS, or plain DNS at an IP
// address), the rest by a local server, empty for the system's own resolver.
struct DnsChoice {
    QString remote = defaultRemoteDns();
    QString local;

    static QString defaultRemoteDns();
    bool operator==(const DnsChoice &) const = default;
};

enum class DnsProblem {
    remoteNotServer, // the remote server must be an https URL with a host, or an IP address
    localNotAddress // the local server must be an IP address, with a port or not
};
// What is wrong with `choice`, if anything.
std::optional<DnsProblem> dnsProblem(const DnsChoice &choice);

// A plain DNS server: "192.0.2.53", "192.0.2.53:5353", "[2001:db8::53]:53".
struct DnsAddress {
    QString host;
    int port = 53;
};
std::optional<DnsAddress> plainDnsAddress(const QString &text);
