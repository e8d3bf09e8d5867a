/*
 * Builds the rule editor: a match-kind combo, a value field and an action combo, filled from the
 * edited rule or a default rule. typedRule reads the three widgets into a rule, and checkRule
 * tests it against the geo names given at construction. showProblem shows the result under the
 * field as the user types or changes kind. _accept runs on Save or Return and closes and emits
 * only when checkRule returns a rule.
 */
#include "pages/rule_editor_dialog.h"

#include "pages/rule_texts.h"
#include "pages/widgets/drop_down_arrow.h"
#include "pages/widgets/form_field.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setFont(style::font(13, QFont::Medium));
    label->setStyleSheet(style::labelSheet(style::captionText));
    return label;
}

QComboBox *choice(const QString &name, const QString &accessibleName, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(accessibleName);
    box->setFont(style::font(14));
    addDropDownArrow(box);
    return box;
}

} // namespace

RuleEditorDialog::RuleEditorDialog(QWidget *host, std::optional<RoutingRule> rule, GeoNames names)
    : OverlayDialog(host, 400), names_(std::move(names))
{
    setObjectName(QStringLiteral("ruleEditorDialog"));
    // A default rule supplies the starting kind, value and action when adding.
    const RoutingRule shown = rule.value_or(RoutingRule{});
    QVBoxLayout *layout = cardLayout();
    layout->setSpacing(8);
    auto *title = plainLabel(rule ? tr("编辑规则") : tr("添加规则"), card());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(style::font(18, QFont::Bold));
    layout->addWidget(title);
    layout->addSpacing(6);

    layout->addWidget(caption(tr("匹配方式"), card()));
    match_ = choice(QStringLiteral("ruleMatchChoice"), tr("匹配方式"), card());
    // Items follow matchKinds order, which typedRule relies on to turn an index back into a kind.
    for (const RuleMatch kind : rule_texts::matchKinds()) {
        match_->addItem(rule_texts::matchName(kind));
        if (kind == shown.match)
            match_->setCurrentIndex(match_->count() - 1);
    }
    layout->addWidget(match_);
    layout->addSpacing(6);

    value_ = new FormField(QStringLiteral("ruleValue"), tr("匹配内容"), FormField::Kind::text, card());
    value_->setText(shown.value);
    // A long message wraps rather than being cut at the card's edge.
    if (auto *error = value_->findChild<QLabel *>(QStringLiteral("ruleValueError")))
        error->setWordWrap(true);
    layout->addWidget(value_);
    layout->addSpacing(6);

    layout->addWidget(caption(tr("动作"), card()));
    action_ = choice(QStringLiteral("ruleActionChoice"), tr("动作"), card());
    for (const RuleAction action : rule_texts::actions()) {
        action_->addItem(rule_texts::actionName(action));
        if (action == shown.action)
            action_->setCurrentIndex(action_->count() - 1);
    }
    layout->addWidget(action_);
    layout->addSpacing(8);

    QPushButton *cancel = addAction(tr("取消"), QStringLiteral("cancelButton"), QStringLiteral("neutral"));
    QPushButton *save = addAction(tr("保存"), QStringLiteral("saveRuleButton"), QStringLiteral("green"));
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(save, &QPushButton::clicked, this, &RuleEditorDialog::_accept);
    connect(value_->input(), &QLineEdit::returnPressed, this, &RuleEditorDialog::_accept);
    // Each edit rechecks the rule, but an empty field shows no error while typing.
    connect(value_->input(), &QLineEdit::textChanged, this, [this] { showProblem(false); });
    // A new kind changes the example and rechecks, since the same value may pass for one kind and
    // fail for another.
    connect(match_, &QComboBox::currentIndexChanged, this, [this] {
        value_->input()->setPlaceholderText(rule_texts::matchExample(typedRule().match));
        showProblem(false);
    });
    value_->input()->setPlaceholderText(rule_texts::matchExample(shown.match));
}

RoutingRule RuleEditorDialog::typedRule() const
{
    RoutingRule rule;
    // value() falls back when the index is out of range, such as -1 for an empty combo:
    // domainSuffix for the kind and proxy for the action.
    rule.match = rule_texts::matchKinds().value(match_->currentIndex(), RuleMatch::domainSuffix);
    rule.value = value_->text();
    rule.action = rule_texts::actions().value(action_->currentIndex(), RuleAction::proxy);
    return rule;
}

void RuleEditorDialog::showProblem(bool evenWhenEmpty)
{
    const RoutingRule rule = typedRule();
    const CheckedRule checked = checkRule(rule, &names_);
    // For example, an empty field while typing shows nothing; on save, evenWhenEmpty is true and
    // the empty-value message appears.
    const bool waitForInput = !evenWhenEmpty && checked.problem == RuleProblem::emptyValue;
    value_->setError(checked.problem && !waitForInput ? rule_texts::problemText(*checked.problem, rule.match)
                                                      : QString());
}

void RuleEditorDialog::_accept()
{
    const CheckedRule checked = checkRule(typedRule(), &names_);
    // A refused rule keeps the dialog open and puts focus back in the field.
    if (!checked.rule) {
        showProblem(true);
        value_->input()->setFocus();
        return;
    }
    // The emitted rule is the checked form returned by checkRule, copied before the dialog is
    // closed.
    const RoutingRule rule = *checked.rule;
    done(1);
    Q_EMIT accepted(rule);
}
