#include "models/routing_rule_lines.h"

#include <QHostAddress>

#include <array>

namespace {

struct MatchPrefix {
    RuleMatch match;
    QLatin1StringView prefix;
};

constexpr std::array matchPrefixes{
    MatchPrefix{RuleMatch::domainSuffix, QLatin1StringView("domain:")},
    MatchPrefix{RuleMatch::fullDomain, QLatin1StringView("full:")},
    MatchPrefix{RuleMatch::keyword, QLatin1StringView("keyword:")},
    MatchPrefix{RuleMatch::regex, QLatin1StringView("regexp:")},
    MatchPrefix{RuleMatch::geosite, QLatin1StringView("geosite:")},
    MatchPrefix{RuleMatch::geoip, QLatin1StringView("geoip:")},
};

struct ActionWord {
    RuleAction action;
    QLatin1StringView english;
    const char16_t *chinese;
};

constexpr std::array actionWords{
    ActionWord{RuleAction::direct, QLatin1StringView("direct"), u"直连"},
    ActionWord{RuleAction::proxy, QLatin1StringView("proxy"), u"代理"},
    ActionWord{RuleAction::block, QLatin1StringView("block"), u"阻止"},
};

std::optional<RuleAction> actionNamed(QStringView word)
{
    for (const ActionWord &known : actionWords)
        if (word.compare(known.english, Qt::CaseInsensitive) == 0 || word == QStringView(known.chinese))
            return known.action;
    return std::nullopt;
}

RoutingRule ruleFromMatch(QStringView match, RuleAction action)
{
    for (const MatchPrefix &known : matchPrefixes)
        if (match.startsWith(known.prefix, Qt::CaseInsensitive))
            return {known.match, match.sliced(known.prefix.size()).toString(), action};
    const QString value = match.toString();
    const bool looksLikeAddress = match.contains(QLatin1Char('/')) || !QHostAddress(value).isNull();
    return {looksLikeAddress ? RuleMatch::address : RuleMatch::domainSuffix, value, action};
}

} // namespace

QString ruleLine(const RoutingRule &rule)
{
    QString line;
    for (const ActionWord &known : actionWords)
        if (known.action == rule.action)
            line = QString(known.english) + QLatin1Char(' ');
    if (rule.match == RuleMatch::address)
        return line + rule.value;
    for (const MatchPrefix &known : matchPrefixes)
        if (known.match == rule.match)
            line += known.prefix;
    return line + rule.value;
}

QString ruleLines(const QList<RoutingRule> &rules)
{
    QString text;
    for (const RoutingRule &rule : rules)
        text += ruleLine(rule) + QLatin1Char('\n');
    return text;
}

ReadRuleLines readRuleLines(QStringView text, const GeoNames *names)
{
    ReadRuleLines read;
    int lineNumber = 0;
    for (QStringView line : text.split(QLatin1Char('\n'))) {
        ++lineNumber;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const std::optional<RuleAction> action = actionNamed(space < 0 ? line : line.first(space));
        if (!action) {
            read.refused.append({lineNumber, line.toString(), RuleProblem::unknownAction});
            continue;
        }
        const QStringView match = space < 0 ? QStringView() : line.sliced(space + 1).trimmed();
        CheckedRule checked = checkRule(ruleFromMatch(match, *action), names);
        if (checked.rule)
            read.rules.append(std::move(*checked.rule));
        else
            read.refused.append({lineNumber, line.toString(), *checked.problem});
    }
    return read;
}
