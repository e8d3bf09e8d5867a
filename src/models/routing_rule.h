#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A rule of the user's own: what a connection's destination must match, and
// what becomes of it. The user's rules apply in order, above the routing
// mode's own.
enum class RuleMatch { domainSuffix, fullDomain, keyword, regex, address, geosite, geoip };
enum class RuleAction { direct, proxy, block };

struct RoutingRule {
    RuleMatch match = RuleMatch::domainSuffix;
    // A domain in its ASCII form, a keyword, a regular expression, an IP
    // address or CIDR range, or the name of a list in the rule data files.
    QString value;
    RuleAction action = RuleAction::proxy;

    bool operator==(const RoutingRule &) const = default;
};

// The list names the rule data files beside the core offer ("cn",
// "private", …), lower case; nothing for a file that is missing.
struct GeoNames {
    std::optional<QSet<QString>> ip;
    std::optional<QSet<QString>> site;
};

enum class RuleProblem {
    emptyValue,
    badDomain,        // not a host name
    badAddress,       // neither an IP address nor a CIDR range
    prefixOutOfRange, // a CIDR prefix beyond 32 (IPv4) or 128 (IPv6)
    badRegex,         // does not compile
    unsupportedRegex, // look-around or back-references, which the core's engine lacks
    unknownGeoName,
    noGeoData,        // the rule data file it needs is not beside the core
    unknownAction,    // in text: not one of the actions
};

// The rule as the core should see it (a domain in lower-case ASCII, a
// trimmed value), or what is wrong with it: exactly one of the two. Without
// `names` the lists a rule names are not looked up (rules stored earlier,
// checked when they were saved).
struct CheckedRule {
    std::optional<RoutingRule> rule;
    std::optional<RuleProblem> problem;
};
CheckedRule checkRule(RoutingRule rule, const GeoNames *names);
