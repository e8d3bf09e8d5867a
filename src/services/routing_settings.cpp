/*
 * Reads and writes the routing choices as text values in the SettingsService store under fixed
 * keys, turning each stored text back into its typed value on every read. A stored text that
 * cannot be read back falls to a default rather than failing: proxyAll for the mode, a default
 * DnsChoice for the servers, false for a flag.
 */
#include "services/routing_settings.h"

#include "common/errors.h"
#include "models/routing_rule_lines.h"
#include "services/settings_service.h"

namespace {

const QString modeKey = QStringLiteral("routing.mode");
const QString rulesKey = QStringLiteral("routing.user_rules");
const QString remoteDnsKey = QStringLiteral("dns.remote");
const QString localDnsKey = QStringLiteral("dns.local");
const QString connectAtStartKey = QStringLiteral("start.auto_connect");
const QString wasConnectedKey = QStringLiteral("start.was_connected");

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

RoutingMode RoutingSettings::mode() const
{
    return routingModeNamed(store_.text(modeKey).value_or(QString())).value_or(RoutingMode::proxyAll);
}

QCoro::Task<void> RoutingSettings::setMode(RoutingMode mode)
{
    return store_.setText(modeKey, storedName(mode));
}

QList<RoutingRule> RoutingSettings::userRules() const
{
    return readRuleLines(store_.text(rulesKey).value_or(QString()), nullptr).rules;
}

QCoro::Task<void> RoutingSettings::setUserRules(QList<RoutingRule> rules)
{
    return store_.setText(rulesKey, ruleLines(rules));
}

DnsChoice RoutingSettings::dns() const
{
    DnsChoice stored;
    stored.remote = store_.text(remoteDnsKey).value_or(stored.remote);
    stored.local = store_.text(localDnsKey).value_or(stored.local);
    // Missing keys keep DnsChoice's defaults; when the stored pair is refused as a whole, both
    // servers fall back, not just the bad one.
    return dnsProblem(stored) ? DnsChoice{} : stored;
}

QCoro::Task<void> RoutingSettings::setDns(DnsChoice choice)
{
    // Checked before the first write; the remote server is then written before the local one, so a
    // failing remote write leaves the local one unwritten.
    if (dnsProblem(choice))
        throw AppException(QStringLiteral("DNS server refused"));
    // Named before co_await: GCC 12 mishandles temporaries inside a
    // co_await expression.
    QCoro::Task<void> remote = store_.setText(remoteDnsKey, choice.remote);
    co_await remote;
    QCoro::Task<void> local = store_.setText(localDnsKey, choice.local);
    co_await local;
}

bool RoutingSettings::connectAtStart() const
{
    return flag(connectAtStartKey);
}

QCoro::Task<void> RoutingSettings::setConnectAtStart(bool on)
{
    return store_.setText(connectAtStartKey, flagText(on));
}

bool RoutingSettings::wasConnected() const
{
    return flag(wasConnectedKey);
}

QCoro::Task<void> RoutingSettings::setWasConnected(bool connected)
{
    return store_.setText(wasConnectedKey, flagText(connected));
}

bool RoutingSettings::flag(const QString &key) const
{
    // Only the exact text "1" is on; a missing key or any other text reads as false.
    return store_.text(key) == flagText(true);
}
