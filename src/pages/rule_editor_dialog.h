#pragma once

#include "models/routing_rule.h"
#include "pages/widgets/overlay_dialog.h"

#include <optional>

class FormField;
class QComboBox;

// Adds or edits one rule of the user's own: the kind of match, what it
// matches and the action. What it matches is checked as it is typed; a rule
// with a problem shows it under the field and is never accepted.
class RuleEditorDialog : public OverlayDialog {
    Q_OBJECT
public:
    // `rule` is the rule edited, or none to add one; `names` are the lists of
    // the rule data files beside the core.
    RuleEditorDialog(QWidget *host, std::optional<RoutingRule> rule, GeoNames names);

    // Checks the rule as it stands: accepts it (and closes) or shows why not.
    void _accept();

Q_SIGNALS:
    // The rule as checked, in the form the core takes.
    void accepted(const RoutingRule &rule);

private:
    RoutingRule typedRule() const;
    // Shows what is wrong with the typed rule; an empty field is let be until
    // the user tries to save it.
    void showProblem(bool evenWhenEmpty);

    GeoNames names_;
    QComboBox *match_;
    FormField *value_;
    QComboBox *action_;
};
