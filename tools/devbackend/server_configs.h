#pragma once

#include "backend_errors.h"
#include "demo_data.h"

#include <QString>

// Configurations for the local proxy servers that the demo nodes point at:
// one Debian v2ray for the vmess and vless nodes and one ss-server per ss
// node, each listening on 127.0.0.1 with the node's port and credentials.
namespace server_configs {

// The v2ray configuration; null when no node is vmess or vless.
Json v2rayConfig(const QList<DemoNode> &nodes);
// The ss-server configuration (-c FILE) of one ss node.
Json shadowsocksConfig(const DemoNode &node);
struct WrittenConfig {
    QString fileName;
    QList<quint16> ports;
};
// The hosts file of the servers' mount namespace: localhost and the demo
// page's name, both on 127.0.0.1.
QByteArray hostsFile(const DemoPage &page);
// Writes "v2ray-server.json", "ss-server-<port>.json" and "hosts" into
// `folder` (owner-readable only) and gives each server's file with the ports
// it listens on.
QList<WrittenConfig> writeAll(const DemoData &data, const QString &folder);

} // namespace server_configs
