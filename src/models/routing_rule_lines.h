#pragma once

#include "models/routing_rule.h"

#include <QList>
#include <QString>
#include <QStringView>

// The user's rules as plain text, one a line: the action, a space, the match.
//
//   direct domain:example.cn      proxy full:www.example.com
//   block keyword:adserver        block regexp:^ads?\.
//   direct 192.0.2.0/24           direct geoip:cn        proxy geosite:google
//
// Actions read in English or Chinese (direct/直连, proxy/代理, block/阻止).
// A bare domain matches it and its subdomains. Blank lines and lines
// starting with "#" are passed over.

QString ruleLine(const RoutingRule &rule);
QString ruleLines(const QList<RoutingRule> &rules);

struct RefusedRuleLine {
    int lineNumber = 0; // from 1
    QString text;
    RuleProblem problem = RuleProblem::emptyValue;

    bool operator==(const RefusedRuleLine &) const = default;
};

struct ReadRuleLines {
    QList<RoutingRule> rules; // checked, in order
    QList<RefusedRuleLine> refused;
};

// Without `names`, the lists rules name are not looked up (see checkRule).
ReadRuleLines readRuleLines(QStringView text, const GeoNames *names);
