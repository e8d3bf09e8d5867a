#include "services/routing_config.h"

#include "common/json.h"

#include <QUrl>

namespace routing_config {

namespace {

constexpr char transparentDnsInboundTag[] = "dns-in";
constexpr char dnsOutboundTag[] = "dns-out";

const char *outboundFor(RuleAction action)
{
    switch (action) {
    case RuleAction::direct:
        return "direct";
    case RuleAction::block:
        return "block";
    case RuleAction::proxy:
        break;
    }
    return "proxy";
}

bool matchesAddresses(RuleMatch match)
{
    return match == RuleMatch::address || match == RuleMatch::geoip;
}

// The rule's value as the core's "domain" or "ip" lists write it.
std::string coreMatch(const RoutingRule &rule)
{
    const std::string value = rule.value.toStdString();
    switch (rule.match) {
    case RuleMatch::domainSuffix:
        return "domain:" + value;
    case RuleMatch::fullDomain:
        return "full:" + value;
    case RuleMatch::keyword:
        return value; // a bare string matches anywhere in the domain
    case RuleMatch::regex:
        return "regexp:" + value;
    case RuleMatch::geosite:
        return "geosite:" + value;
    case RuleMatch::geoip:
        return "geoip:" + value;
    case RuleMatch::address:
        break;
    }
    return value;
}

bool listIsPresent(const RoutingRule &rule, const GeoNames &geo)
{
    const std::optional<QSet<QString>> *names = rule.match == RuleMatch::geosite ? &geo.site
        : rule.match == RuleMatch::geoip                                         ? &geo.ip
                                                                                 : nullptr;
    return !names || (*names && (*names)->contains(rule.value.section(QLatin1Char('@'), 0, 0)));
}

Json fieldRule(const char *matchKey, Json matches, const char *outbound)
{
    return Json{{"type", "field"}, {matchKey, std::move(matches)}, {"outboundTag", outbound}};
}

// Neighbouring rules with the same action and kind of match become one
// rule of the core, which keeps the order and the core's work small.
void appendUserRules(Json &out, const Choices &choices)
{
    Json *open = nullptr;
    const char *openKey = nullptr;
    const char *openOutbound = nullptr;
    for (const RoutingRule &rule : choices.userRules) {
        if (!listIsPresent(rule, choices.geo))
            continue;
        const char *key = matchesAddresses(rule.match) ? "ip" : "domain";
        const char *outbound = outboundFor(rule.action);
        if (!open || std::string_view(key) != openKey || std::string_view(outbound) != openOutbound) {
            out.push_back(fieldRule(key, Json::array(), outbound));
            open = &out.back();
            openKey = key;
            openOutbound = outbound;
        }
        (*open)[key].push_back(coreMatch(rule));
    }
}

Json listedDomains(const Choices &choices)
{
    Json domains = Json::array();
    for (const QString &domain : choices.listedDomains)
        if (CheckedRule checked = checkRule({RuleMatch::domainSuffix, domain, RuleAction::proxy}, nullptr); checked.rule)
            domains.push_back(coreMatch(*checked.rule));
    return domains;
}

// The domains the local server resolves: those that go direct.
Json directDomains(const Choices &choices, RoutingMode mode)
{
    Json domains = Json::array();
    for (const RoutingRule &rule : choices.userRules)
        if (rule.action == RuleAction::direct && !matchesAddresses(rule.match) && listIsPresent(rule, choices.geo))
            domains.push_back(coreMatch(rule));
    if (mode == RoutingMode::bypassMainland)
        domains.push_back("geosite:cn");
    return domains;
}

Json remoteServer(const DnsChoice &dns, Json domains)
{
    Json server;
    if (const std::optional<DnsAddress> plain = plainDnsAddress(dns.remote))
        server = Json{{"address", plain->host.toStdString()}, {"port", plain->port}};
    else
        server = Json{{"address", dns.remote.toStdString()}};
    if (!domains.empty())
        server["domains"] = std::move(domains);
    return server;
}

// With `onlyItsOwn`, never asked about a name outside `domains` when the
// remote server fails: that would tell the local network what goes through
// the node.
Json localServer(const DnsChoice &dns, Json domains, bool onlyItsOwn)
{
    Json server{{"address", "localhost"}};
    if (const std::optional<DnsAddress> plain = plainDnsAddress(dns.local))
        server = Json{{"address", plain->host.toStdString()}, {"port", plain->port}};
    if (!domains.empty())
        server["domains"] = std::move(domains);
    if (onlyItsOwn)
        server["skipFallback"] = true;
    return server;
}

} // namespace

bool canBypassMainland(const GeoNames &geo)
{
    const QString cn = QStringLiteral("cn");
    return geo.ip && geo.ip->contains(cn) && geo.site && geo.site->contains(cn);
}

RoutingMode effectiveMode(const Choices &choices)
{
    if (choices.mode == RoutingMode::bypassMainland && !canBypassMainland(choices.geo))
        return RoutingMode::proxyAll;
    return choices.mode;
}

nlohmann::ordered_json rules(const Choices &choices)
{
    const RoutingMode mode = effectiveMode(choices);
    Json out = Json::array();
    if (const std::optional<DnsAddress> local = plainDnsAddress(choices.dns.local))
        out.push_back(Json{{"type", "field"},
                           {"ip", Json::array({local->host.toStdString()})},
                           {"port", std::to_string(local->port)},
                           {"outboundTag", "direct"}});
    out.push_back(fieldRule("inboundTag", Json::array({dnsQueryTag}), "proxy"));
    appendUserRules(out, choices);
    out.push_back(fieldRule("ip", Json::array({"geoip:private"}), "direct"));
    switch (mode) {
    case RoutingMode::proxyAll:
        break;
    case RoutingMode::bypassMainland:
        out.push_back(fieldRule("domain", Json::array({"geosite:cn"}), "direct"));
        out.push_back(fieldRule("ip", Json::array({"geoip:cn"}), "direct"));
        break;
    case RoutingMode::listedOnly:
        if (Json listed = listedDomains(choices); !listed.empty())
            out.push_back(fieldRule("domain", std::move(listed), "proxy"));
        out.push_back(Json{{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "direct"}});
        break;
    }
    return out;
}

nlohmann::ordered_json dnsSection(const Choices &choices)
{
    const RoutingMode mode = effectiveMode(choices);
    Json servers = Json::array();
    if (mode == RoutingMode::listedOnly) {
        // Most names go direct here: the local server is the default one.
        servers.push_back(localServer(choices.dns, directDomains(choices, mode), false));
        servers.push_back(remoteServer(choices.dns, listedDomains(choices)));
    } else {
        servers.push_back(remoteServer(choices.dns, Json::array()));
        servers.push_back(localServer(choices.dns, directDomains(choices, mode), true));
    }
    return Json{{"servers", std::move(servers)}, {"tag", dnsQueryTag}};
}

namespace {

bool hasInbound(const Json &config, const char *tag)
{
    for (const Json &inbound : config["inbounds"])
        if (inbound.value("tag", std::string()) == tag)
            return true;
    return false;
}

// Under TUN mode's rules on Linux every connection and query the core itself
// opens to a public address is taken back into the core, so what it sent
// direct would come round again and again. Only private addresses (which the
// rules leave alone) still go direct; the rest of what the choices send
// direct goes through the node, and every name is resolved through it.
void keepOffTheDirectRoute(Json &routingRules, Json &dns, const Choices &choices)
{
    const Json privateAddresses = fieldRule("ip", Json::array({"geoip:private"}), "direct");
    for (Json &rule : routingRules)
        if (rule.value("outboundTag", std::string()) == "direct" && rule != privateAddresses)
            rule["outboundTag"] = "proxy";
    dns["servers"] = Json::array({remoteServer(choices.dns, Json::array())});
}

} // namespace

void applyTo(nlohmann::ordered_json &config, const Choices &choices)
{
    Json routingRules = rules(choices);
    Json dns = dnsSection(choices);
    if (hasInbound(config, transparentDnsInboundTag)) {
        keepOffTheDirectRoute(routingRules, dns, choices);
        config["outbounds"].push_back(Json{{"tag", dnsOutboundTag}, {"protocol", "dns"}});
        routingRules.insert(routingRules.begin(), fieldRule("inboundTag", Json::array({transparentDnsInboundTag}),
                                                            dnsOutboundTag));
    }
    config["routing"]["rules"] = std::move(routingRules);
    config["dns"] = std::move(dns);
    for (Json &outbound : config["outbounds"])
        if (outbound.value("tag", std::string()) == "direct")
            outbound["settings"]["domainStrategy"] = "UseIP";
}

} // namespace routing_config
