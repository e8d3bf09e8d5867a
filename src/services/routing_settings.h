#pragma once

#include "models/routing_choice.h"
#include "models/routing_rule.h"

#include <QCoro/QCoroTask>
#include <QList>

class SettingsService;

// The stored routing choices: the routing mode, the user's own rules, the DNS
// servers, and whether to connect at start. Reads come from the store's
// memory; a value stored in a form this version does not read reads as the
// default and is kept until the user sets another.
class RoutingSettings {
public:
    explicit RoutingSettings(SettingsService &store) : store_(store) {}

    RoutingMode mode() const;
    QCoro::Task<void> setMode(RoutingMode mode);

    // In order; stored one rule a line.
    QList<RoutingRule> userRules() const;
    // The rules as checkRule() returned them.
    QCoro::Task<void> setUserRules(QList<RoutingRule> rules);

    DnsChoice dns() const;
    // Throws AppException, storing nothing, for a choice dnsProblem() refuses.
    QCoro::Task<void> setDns(DnsChoice choice);

    bool connectAtStart() const;
    QCoro::Task<void> setConnectAtStart(bool on);
    // Whether Tarvo was connected when it last ended.
    bool wasConnected() const;
    QCoro::Task<void> setWasConnected(bool connected);

private:
    bool flag(const QString &key) const;

    SettingsService &store_;
};
