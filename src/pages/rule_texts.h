#pragma once

#include "models/routing_rule.h"
#include "models/routing_rule_lines.h"

#include <QList>
#include <QString>

#include <optional>

// How the screens name the parts of a rule of the user's own, and what is
// wrong with one, in the interface's language.
namespace rule_texts {

// The kinds of match in the order the screens offer them.
const QList<RuleMatch> &matchKinds();
const QList<RuleAction> &actions();

// "域名后缀", "IP / CIDR", …
QString matchName(RuleMatch match);
// An example of what the kind of match takes, for an empty field.
QString matchExample(RuleMatch match);
// "直连", "代理", "阻止".
QString actionName(RuleAction action);

// What is wrong, said for a rule of the kind `match`; without it, said of a
// line of text, whose kind may be unknown.
QString problemText(RuleProblem problem, std::optional<RuleMatch> match = std::nullopt);
// "第 3 行 “block foo bar”: <problem>".
QString refusedLineText(const RefusedRuleLine &line);

} // namespace rule_texts
