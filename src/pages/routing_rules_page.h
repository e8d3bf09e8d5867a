#pragma once

#include "models/routing_rule.h"
#include "models/routing_rule_lines.h"
#include "pages/page.h"

#include <QCoro/QCoroTask>
#include <QList>

class ActionButton;
class QFrame;
class QLabel;
class QVBoxLayout;
class RoutingController;

// "自定义规则": the user's own rules in order, each with its action, above
// the routing mode's rules. Rules are added and edited in a dialog that
// refuses bad input, moved, removed, imported from text and exported as
// text. Every change is stored at once and reaches a connection that is up.
class RoutingRulesPage : public Page {
    Q_OBJECT
public:
    explicit RoutingRulesPage(RoutingController &routing, QWidget *parent = nullptr);

    // Opens the editor for the rule at `index`, or for a new rule at -1.
    void _edit(int index);
    void _openImport();
    void _openExport();
    // Moves the rule at `index` one place up (-1) or down (+1).
    QCoro::Task<void> _move(int index, int step);
    QCoro::Task<void> _remove(int index);
    QCoro::Task<void> _import(QString text);

private:
    QCoro::Task<void> put(int index, RoutingRule rule);
    // Stores `rules` in place of the rules there are, then shows what is stored.
    QCoro::Task<void> store(QList<RoutingRule> rules);
    void render();
    void showReport(const ReadRuleLines &read);
    void setBusy(bool busy);

    RoutingController &routing_;
    bool busy_ = false;
    QVBoxLayout *rows_;
    ActionButton *add_;
    ActionButton *import_;
    ActionButton *export_;
    QFrame *report_;
    QLabel *reportTitle_;
    QLabel *reportLines_;
};
