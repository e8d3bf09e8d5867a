/*
 * Reads and writes routing preferences through a RoutingSettings view built over the shared
 * settings for each call. After each change that affects traffic (mode, user rules, DNS) it awaits
 * connection_.applyRouting() so the change reaches the connection. Rule imports and the mainland
 * bypass check read the geo names found in xray's rule data folder. Connect at start and the
 * remembered connection state are only stored, with no routing applied.
 */
#include "controllers/routing_controller.h"

#include "controllers/connection_controller.h"
#include "services/geo_data.h"
#include "services/routing_config.h"
#include "services/routing_settings.h"
#include "services/xray_service.h"

RoutingController::RoutingController(SettingsService &settings, XrayService &xray, ConnectionController &connection)
    : settings_(settings), xray_(xray), connection_(connection)
{
}

RoutingMode RoutingController::mode() const
{
    return RoutingSettings(settings_).mode();
}

QCoro::Task<void> RoutingController::setMode(RoutingMode mode)
{
    // Choosing the mode already stored returns at once, skipping the save and the reapply.
    if (mode == this->mode())
        co_return;
    // Tasks are named before co_await: GCC 12 mishandles temporaries inside
    // a co_await expression.
    RoutingSettings stored(settings_);
    QCoro::Task<void> saving = stored.setMode(mode);
    co_await saving;
    co_await connection_.applyRouting();
}

bool RoutingController::canBypassMainland() const
{
    return routing_config::canBypassMainland(geoNames());
}

GeoNames RoutingController::geoNames() const
{
    return readGeoNames(xray_.ruleDataFolder());
}

QList<RoutingRule> RoutingController::userRules() const
{
    return RoutingSettings(settings_).userRules();
}

QCoro::Task<void> RoutingController::setUserRules(QList<RoutingRule> rules)
{
    RoutingSettings stored(settings_);
    QCoro::Task<void> saving = stored.setUserRules(std::move(rules));
    co_await saving;
    co_await connection_.applyRouting();
}

QCoro::Task<ReadRuleLines> RoutingController::importRules(QString text)
{
    const GeoNames names = geoNames();
    // Parsed rules are appended after the existing ones in their order; when none came out,
    // nothing is saved or reapplied, yet the read result is still returned.
    ReadRuleLines read = readRuleLines(text, &names);
    if (!read.rules.isEmpty()) {
        QList<RoutingRule> rules = userRules() + read.rules;
        QCoro::Task<void> saving = setUserRules(std::move(rules));
        co_await saving;
    }
    co_return read;
}

QString RoutingController::exportedRules() const
{
    return ruleLines(userRules());
}

DnsChoice RoutingController::dns() const
{
    return RoutingSettings(settings_).dns();
}

QCoro::Task<void> RoutingController::setDns(DnsChoice choice)
{
    RoutingSettings stored(settings_);
    QCoro::Task<void> saving = stored.setDns(std::move(choice));
    co_await saving;
    co_await connection_.applyRouting();
}

bool RoutingController::connectAtStart() const
{
    return RoutingSettings(settings_).connectAtStart();
}

QCoro::Task<void> RoutingController::setConnectAtStart(bool on)
{
    return RoutingSettings(settings_).setConnectAtStart(on);
}

bool RoutingController::shouldConnectAtStart() const
{
    const RoutingSettings stored(settings_);
    // Both must hold, so with the preference on but the last remembered state disconnected, no
    // connection is made at start.
    return stored.connectAtStart() && stored.wasConnected();
}

QCoro::Task<void> RoutingController::rememberConnection(bool connected)
{
    return RoutingSettings(settings_).setWasConnected(connected);
}
