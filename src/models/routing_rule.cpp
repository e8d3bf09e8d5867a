#include "models/routing_rule.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

CheckedRule refused(RuleProblem problem)
{
    return {std::nullopt, problem};
}

bool isHostName(const QString &ascii)
{
    static const QRegularExpression label(QStringLiteral("^[a-z0-9_]([a-z0-9_-]{0,61}[a-z0-9_])?$"));
    if (ascii.isEmpty() || ascii.size() > 253)
        return false;
    const QStringList labels = ascii.split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(),
                       [](const QString &part) { return label.match(part).hasMatch(); });
}

// The core matches domains in their ASCII form.
std::optional<QString> asciiDomain(QString domain)
{
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    if (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    const QString ascii = QString::fromLatin1(QUrl::toAce(domain.toLower())).toLower();
    if (!isHostName(ascii))
        return std::nullopt;
    return ascii;
}

std::optional<RuleProblem> addressProblem(const QString &value)
{
    const qsizetype slash = value.indexOf(QLatin1Char('/'));
    QHostAddress address;
    if (!address.setAddress(slash < 0 ? value : value.first(slash)))
        return RuleProblem::badAddress;
    if (slash < 0)
        return std::nullopt;
    bool isNumber = false;
    const QString prefixText = value.sliced(slash + 1);
    const int prefix = prefixText.toInt(&isNumber);
    if (!isNumber || prefixText.startsWith(QLatin1Char('+')) || prefixText.startsWith(QLatin1Char('-')))
        return RuleProblem::badAddress;
    const int widest = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    if (prefix < 0 || prefix > widest)
        return RuleProblem::prefixOutOfRange;
    return std::nullopt;
}

std::optional<RuleProblem> regexProblem(const QString &pattern)
{
    if (!QRegularExpression(pattern).isValid())
        return RuleProblem::badRegex;
    // The core's engine (RE2's syntax) has no look-around, atomic groups or
    // back-references; such a pattern would stop the core at start.
    static const QRegularExpression unsupported(QStringLiteral(R"(\(\?(=|!|<=|<!|>)|\\[1-9]|\\k[<{'])"));
    if (unsupported.match(pattern).hasMatch())
        return RuleProblem::unsupportedRegex;
    return std::nullopt;
}

std::optional<RuleProblem> geoProblem(const QString &name, const std::optional<QSet<QString>> *known)
{
    if (!known)
        return std::nullopt;
    if (!*known)
        return RuleProblem::noGeoData;
    // "geosite:google@ads" names a list and one of its attributes.
    const QString list = name.section(QLatin1Char('@'), 0, 0);
    if (!(*known)->contains(list))
        return RuleProblem::unknownGeoName;
    return std::nullopt;
}

} // namespace

CheckedRule checkRule(RoutingRule rule, const GeoNames *names)
{
    rule.value = rule.value.trimmed();
    if (rule.value.isEmpty())
        return refused(RuleProblem::emptyValue);
    // One rule a line in text, and no destination holds a line break.
    if (rule.value.contains(QLatin1Char('\n')) || rule.value.contains(QLatin1Char('\r')))
        return refused(rule.match == RuleMatch::address ? RuleProblem::badAddress : RuleProblem::badDomain);
    std::optional<RuleProblem> problem;
    switch (rule.match) {
    case RuleMatch::domainSuffix:
    case RuleMatch::fullDomain:
        if (const std::optional<QString> ascii = asciiDomain(rule.value))
            rule.value = *ascii;
        else
            problem = RuleProblem::badDomain;
        break;
    case RuleMatch::keyword:
        rule.value = rule.value.toLower();
        if (rule.value.contains(QLatin1Char(' ')))
            problem = RuleProblem::badDomain;
        break;
    case RuleMatch::regex:
        problem = regexProblem(rule.value);
        break;
    case RuleMatch::address:
        problem = addressProblem(rule.value);
        break;
    case RuleMatch::geosite:
        rule.value = rule.value.toLower();
        problem = geoProblem(rule.value, names ? &names->site : nullptr);
        break;
    case RuleMatch::geoip:
        rule.value = rule.value.toLower();
        problem = geoProblem(rule.value, names ? &names->ip : nullptr);
        break;
    }
    if (problem)
        return refused(*problem);
    return {std::move(rule), std::nullopt};
}
