#pragma once

#include "backend_errors.h"

#include <QList>
#include <QString>

#include <optional>

struct DemoPlan {
    QString key;
    QString label;
    Json price; // an integer or a decimal, kept as written
    int days = 0;
    QString description;
};

struct DemoAccount {
    QString login;
    QString email;
    QString displayName;
    QString passwordHash;
    std::optional<int> maxDevices;
    // A subscription the account starts with, running `subscriptionDays`
    // from the first start; none when the plan is empty.
    QString subscriptionPlan;
    int subscriptionDays = 0;
};

// A proxy server of the local rig. Every node listens on 127.0.0.1.
struct DemoNode {
    QString tier;     // "free" or "premium"
    QString name;
    QString protocol; // "vmess", "vless" or "ss"
    quint16 port = 0;
    QString userId;   // vmess and vless: the UUID
    QString method;   // ss: the cipher
    QString password; // ss: the password
    QString network;  // vmess and vless: "tcp" or "ws"
    QString path;     // ws: the path
};

// A web page on 127.0.0.1 that only the proxy servers can reach by name:
// their hosts file maps `host` to 127.0.0.1, the client's knows nothing of
// it, so the page loads only through a proxy server.
struct DemoPage {
    QString host;
    quint16 port = 0; // 0: no page
};

// What the backend serves and whom it knows at first: read from demo.json.
struct DemoData {
    int maxDevices = 3;
    int tokenTtlDays = 7;
    QList<DemoPlan> plans;
    QList<DemoAccount> accounts;
    QList<DemoNode> nodes;
    DemoPage page;

    const DemoPlan *findPlan(const QString &key) const;
    QList<DemoNode> nodesOfTier(const QString &tier) const;
};

// Raises BackendError naming `sourceName` and the member at fault.
DemoData parseDemoData(const QByteArray &content, const QString &sourceName);
