#pragma once

#include "models/routing_choice.h"
#include "models/routing_rule.h"

#include <QList>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

// The routing and DNS parts of the connected core's configuration, from the
// user's routing choices. The outbounds they name are "proxy" (the node),
// "direct" and "block".
namespace routing_config {

// The tag the core gives its own DNS queries, which the rules send through
// the node (all but those to the local server).
inline constexpr char dnsQueryTag[] = "dns-query";

struct Choices {
    RoutingMode mode = RoutingMode::proxyAll;
    QList<RoutingRule> userRules;
    DnsChoice dns;
    // The domains that go through the node in listedOnly mode: the PAC
    // list's and the user's own proxy domains.
    QStringList listedDomains;
    // The lists in the rule data files beside the core.
    GeoNames geo;
};

// Whether the files beside the core hold mainland China's lists.
bool canBypassMainland(const GeoNames &geo);
// The mode that applies: bypassMainland without its lists is proxyAll.
RoutingMode effectiveMode(const Choices &choices);

// The routing rules, in order: the core's DNS queries, the user's rules,
// private addresses direct, then the mode's rules. A user rule naming a list
// the files lack is left out (the core would not start).
nlohmann::ordered_json rules(const Choices &choices);
// The "dns" object: the remote server reached through the node, and the
// local server for the domains that go direct.
nlohmann::ordered_json dnsSection(const Choices &choices);

// Puts the choices into a whole document whose "routing", "outbounds" and
// "inbounds" are there: its rules become rules(), its "dns" dnsSection(),
// the direct outbound resolves with the core's DNS, and the queries of TUN
// mode's DNS inbound ("dns-in"), when there is one, are answered by it too.
// With that inbound (TUN mode on Linux), nothing but private addresses goes
// direct: the mode's rules would take the core's own direct traffic back
// into it.
void applyTo(nlohmann::ordered_json &config, const Choices &choices);

} // namespace routing_config
