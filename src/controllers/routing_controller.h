#pragma once

// Owns the routing choices the user makes: the routing mode ("分流"), the
// user's own rules, the DNS servers and connecting at start. Each change is
// stored, then reaches a connection that is up.

#include "models/routing_choice.h"
#include "models/routing_rule.h"
#include "models/routing_rule_lines.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class ConnectionController;
class SettingsService;
class XrayService;

class RoutingController {
public:
    RoutingController(SettingsService &settings, XrayService &xray, ConnectionController &connection);

    RoutingMode mode() const;
    // Throws the store's error (nothing changes then).
    QCoro::Task<void> setMode(RoutingMode mode);
    // Whether the rule data files beside the core hold mainland China's
    // lists, without which "绕过大陆" cannot be chosen.
    bool canBypassMainland() const;
    // The lists in the rule data files beside the core, for checking rules.
    GeoNames geoNames() const;

    QList<RoutingRule> userRules() const;
    // The rules as checkRule() returned them. Throws the store's error.
    QCoro::Task<void> setUserRules(QList<RoutingRule> rules);
    // Adds the good lines of `text` after the rules there are; what comes
    // back says which lines were refused and why. Throws the store's error.
    QCoro::Task<ReadRuleLines> importRules(QString text);
    QString exportedRules() const;

    DnsChoice dns() const;
    // Throws AppException for a choice dnsProblem() refuses, storing nothing.
    QCoro::Task<void> setDns(DnsChoice choice);

    bool connectAtStart() const;
    QCoro::Task<void> setConnectAtStart(bool on);
    // Whether this start connects by itself: asked for, and connected when
    // Tarvo last quit.
    bool shouldConnectAtStart() const;
    // Noted at quit, before the connection is taken down.
    QCoro::Task<void> rememberConnection(bool connected);

private:
    SettingsService &settings_;
    XrayService &xray_;
    ConnectionController &connection_;
};
