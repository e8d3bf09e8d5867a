/*
 * Turns the rule model's kinds, actions and problems into translated names, example values and
 * messages, and fixes the order in which kinds and actions are offered. matchKinds and actions
 * return the same static lists on every call, so a combo index maps back to the same value each
 * time. For a refused import line, the match kind is recovered from the line's own prefix, so its
 * message can use the right wording and data file name.
 */
#include "pages/rule_texts.h"

#include <QCoreApplication>

#include <utility>

namespace {

struct RuleTexts {
    // Gives these free functions a tr context named RuleTexts.
    Q_DECLARE_TR_FUNCTIONS(RuleTexts)
};

// The rule data file a kind of match reads its lists from.
QString dataFileOf(std::optional<RuleMatch> match)
{
    if (match == RuleMatch::geoip)
        return QStringLiteral("geoip.dat");
    if (match == RuleMatch::geosite)
        return QStringLiteral("geosite.dat");
    // Kinds other than the two geo kinds, and no kind at all, get both file names.
    return QStringLiteral("geoip.dat / geosite.dat");
}

// The kind of match a line of text names by its prefix ("geoip:cn"), so
// that its problem is told for that kind.
std::optional<RuleMatch> kindNamedIn(const QString &line)
{
    static const std::pair<QLatin1StringView, RuleMatch> prefixes[]{
        {QLatin1StringView("domain:"), RuleMatch::domainSuffix}, {QLatin1StringView("full:"), RuleMatch::fullDomain},
        {QLatin1StringView("keyword:"), RuleMatch::keyword},     {QLatin1StringView("regexp:"), RuleMatch::regex},
        {QLatin1StringView("geosite:"), RuleMatch::geosite},     {QLatin1StringView("geoip:"), RuleMatch::geoip},
    };
    // Takes everything after the first space, trimmed. For "direct geoip:cn" that is "geoip:cn",
    // matched below without regard to case.
    const QString match = line.section(QLatin1Char(' '), 1).trimmed();
    for (const auto &[prefix, kind] : prefixes)
        if (match.startsWith(prefix, Qt::CaseInsensitive))
            return kind;
    // With no known prefix, problemText falls back to its general wording.
    return std::nullopt;
}

// A line of imported text as quoted in a report: long ones shortened.
QString quotedLine(const QString &text)
{
    constexpr qsizetype longest = 40;
    // Text of 40 characters or fewer is kept as is. A longer line keeps 39 characters plus one
    // ellipsis character, 40 in all.
    if (text.size() <= longest)
        return text;
    return text.first(longest - 1) + QChar(0x2026);
}

} // namespace

namespace rule_texts {

const QList<RuleMatch> &matchKinds()
{
    // This order sets both the editor's combo and typedRule's index lookup, so changing it changes
    // both together.
    static const QList<RuleMatch> kinds{RuleMatch::domainSuffix, RuleMatch::fullDomain, RuleMatch::keyword,
                                        RuleMatch::regex,        RuleMatch::address,    RuleMatch::geosite,
                                        RuleMatch::geoip};
    return kinds;
}

const QList<RuleAction> &actions()
{
    // The rules page measures its pill column over this list, and the editor's action combo
    // follows its order.
    static const QList<RuleAction> all{RuleAction::direct, RuleAction::proxy, RuleAction::block};
    return all;
}

QString matchName(RuleMatch match)
{
    switch (match) {
    case RuleMatch::domainSuffix:
        return RuleTexts::tr("域名后缀");
    case RuleMatch::fullDomain:
        return RuleTexts::tr("完整域名");
    case RuleMatch::keyword:
        return RuleTexts::tr("关键字");
    case RuleMatch::regex:
        return RuleTexts::tr("正则表达式");
    case RuleMatch::address:
        return RuleTexts::tr("IP 或 CIDR 网段");
    case RuleMatch::geosite:
        return RuleTexts::tr("geosite 列表");
    case RuleMatch::geoip:
        return RuleTexts::tr("geoip 列表");
    }
    return {};
}

QString matchExample(RuleMatch match)
{
    switch (match) {
    case RuleMatch::domainSuffix:
        return QStringLiteral("example.com");
    case RuleMatch::fullDomain:
        return QStringLiteral("www.example.com");
    case RuleMatch::keyword:
        return QStringLiteral("ads");
    case RuleMatch::regex:
        return QStringLiteral("^ads?\\.example\\.");
    case RuleMatch::address:
        return QStringLiteral("192.0.2.0/24");
    case RuleMatch::geosite:
        return QStringLiteral("google");
    case RuleMatch::geoip:
        return QStringLiteral("cn");
    }
    return {};
}

QString actionName(RuleAction action)
{
    switch (action) {
    case RuleAction::direct:
        return RuleTexts::tr("直连");
    case RuleAction::proxy:
        return RuleTexts::tr("代理");
    case RuleAction::block:
        return RuleTexts::tr("阻止");
    }
    return {};
}

QString problemText(RuleProblem problem, std::optional<RuleMatch> match)
{
    switch (problem) {
    case RuleProblem::emptyValue:
        return RuleTexts::tr("请填写要匹配的内容");
    case RuleProblem::badDomain:
        // badDomain is worded by kind: a keyword may not hold spaces, any other known kind must be
        // a domain, and with no kind the text mentions both.
        if (match == RuleMatch::keyword)
            return RuleTexts::tr("关键字不能含空格");
        if (match)
            return RuleTexts::tr("不是有效的域名");
        return RuleTexts::tr("不是有效的域名或关键字");
    case RuleProblem::badAddress:
        return RuleTexts::tr("不是 IP 地址或 CIDR 网段");
    case RuleProblem::prefixOutOfRange:
        return RuleTexts::tr("网段前缀超出范围（IPv4 最大 32，IPv6 最大 128）");
    case RuleProblem::badRegex:
        return RuleTexts::tr("正则表达式无法编译");
    case RuleProblem::unsupportedRegex:
        return RuleTexts::tr("核心不支持环视和反向引用");
    case RuleProblem::unknownGeoName:
        // The file named comes from dataFileOf, which gives both files when the kind is unknown.
        return RuleTexts::tr("%1 中没有这个列表").arg(dataFileOf(match));
    case RuleProblem::noGeoData:
        return RuleTexts::tr("核心旁没有 %1，无法使用这类规则").arg(dataFileOf(match));
    case RuleProblem::unknownAction:
        return RuleTexts::tr("开头须是动作 direct、proxy 或 block");
    }
    return {};
}

QString refusedLineText(const RefusedRuleLine &line)
{
    // The line number fills %1 first. The quoted text and the problem then fill %2 and %3 in one
    // multi-argument pass, so a percent sign in the quoted line is not read as a marker.
    return RuleTexts::tr("第 %1 行 “%2”: %3").arg(line.lineNumber).arg(quotedLine(line.text), problemText(line.problem, kindNamedIn(line.text)));
}

} // namespace rule_texts
