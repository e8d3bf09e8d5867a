/*
 * Shows the user's own routing rules as rows rebuilt from the controller each time, and turns each
 * row button, the add button and the import dialog into a new rule list sent back to the
 * controller. Every change goes through store, or through _import for text: it marks the page
 * busy, awaits the controller inside runGuarded, then clears busy and re-renders, unless the page
 * was destroyed during the await. While busy, rows and buttons are disabled and each entry point
 * except put returns early. After an import, showReport raises a toast and lists the refused lines
 * in a frame under the transfer buttons.
 */
#include "pages/routing_rules_page.h"

#include "common/async.h"
#include "controllers/routing_controller.h"
#include "pages/guarded_action.h"
#include "pages/rule_editor_dialog.h"
#include "pages/rule_texts.h"
#include "pages/rule_transfer_dialogs.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/pill.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/section.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Four seconds, used by every toast the import report raises.
constexpr std::chrono::milliseconds toastDuration{4000};
// The refused lines an import report lists; the rest are counted.
constexpr qsizetype listedRefusals = 12;

// Gives each action its pill: the action's name, a text color and a pale background of the same
// hue. An enum value outside the three cases gets an empty look.
PillLook actionLook(RuleAction action)
{
    switch (action) {
    case RuleAction::direct:
        return {rule_texts::actionName(action), style::darkGreen, style::paleGreen, std::nullopt};
    case RuleAction::proxy:
        return {rule_texts::actionName(action), style::seed, style::paleBlue, std::nullopt};
    case RuleAction::block:
        return {rule_texts::actionName(action), style::errorRed, style::paleRed, std::nullopt};
    }
    return {};
}

// One line of text shortened in its middle to the width it gets; the whole
// text is its tool tip. Long domains and expressions keep both ends in view.
class ElidedLabel : public QLabel {
public:
    // The Ignored horizontal policy lets the layout give the label less width than its text needs.
    // whole_ keeps the full text, so each resize elides again from it, and widening the label
    // brings the hidden middle back.
    ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), whole_(text)
    {
        setTextFormat(Qt::PlainText);
        setToolTip(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    QString wholeText() const { return whole_; }
    // Only the height of the usual hint is kept, so a long value never forces the row to grow
    // wider.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Elides to the width inside the margins. A value too long for that keeps its start and
        // end, and its middle is replaced by an ellipsis.
        setText(fontMetrics().elidedText(whole_, Qt::ElideMiddle, contentsRect().width()));
    }

private:
    QString whole_;
};

// Gives the button an object name and the secondary text color; the remove button later overrides
// the color with red.
IconButton *rowButton(Icon icon, const QString &toolTip, const QString &name, QWidget *parent)
{
    auto *button = new IconButton(icon, toolTip, parent, 32, 18);
    button->setObjectName(name);
    button->setColor(style::secondaryText);
    return button;
}

// The page's handlers, which a row calls with its own index. render rebuilds every row after a
// stored change, so a row's captured index is its place in the list last shown.
struct RowActions {
    std::function<void(int)> edit;
    std::function<void(int, int)> move;
    std::function<void(int)> remove;
};

// One rule of the list: its action, the kind of match over what it matches,
// and the buttons that move, edit and remove it.
class RuleRow : public QWidget {
public:
    // pillColumn is one fixed width shared by all rows, so the texts start at the same x whatever
    // the action. The pill sits at the left of that column with a stretch after it.
    RuleRow(const RoutingRule &rule, int index, int count, int pillColumn, const RowActions &actions, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("ruleRow"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(10);
        auto *pill = new Pill(actionLook(rule.action), this);
        pill->setObjectName(QStringLiteral("ruleAction"));
        auto *pillHolder = new QWidget(this);
        pillHolder->setFixedWidth(pillColumn);
        auto *pillLayout = new QHBoxLayout(pillHolder);
        pillLayout->setContentsMargins(0, 0, 0, 0);
        pillLayout->addWidget(pill);
        pillLayout->addStretch();
        layout->addWidget(pillHolder);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *kind = plainLabel(rule_texts::matchName(rule.match), this);
        kind->setObjectName(QStringLiteral("ruleKind"));
        kind->setFont(style::font(12));
        kind->setStyleSheet(style::labelSheet(style::secondaryText));
        auto *value = new ElidedLabel(rule.value, this);
        value->setObjectName(QStringLiteral("ruleValue"));
        value->setFont(style::font(14));
        value->setStyleSheet(style::labelSheet(style::text));
        texts->addWidget(kind);
        texts->addWidget(value);
        layout->addLayout(texts, 1);

        auto *up = rowButton(Icon::chevronUp, RoutingRulesPage::tr("上移"), QStringLiteral("moveUpButton"), this);
        auto *down = rowButton(Icon::chevronDown, RoutingRulesPage::tr("下移"), QStringLiteral("moveDownButton"), this);
        auto *edit = rowButton(Icon::edit, RoutingRulesPage::tr("编辑"), QStringLiteral("editRuleButton"), this);
        auto *remove = rowButton(Icon::trash, RoutingRulesPage::tr("删除"), QStringLiteral("removeRuleButton"), this);
        remove->setColor(style::errorRed);
        // Up is off for the first row and down for the last. For example, with count 3 and index
        // 2, 3 < 3 is false.
        up->setEnabled(index > 0);
        down->setEnabled(index + 1 < count);
        for (IconButton *button : {up, down, edit, remove})
            layout->addWidget(button);
        // Each lambda copies its std::function and the index, so the row does not refer back to
        // the RowActions it was built from.
        connect(up, &IconButton::clicked, this, [move = actions.move, index] { move(index, -1); });
        connect(down, &IconButton::clicked, this, [move = actions.move, index] { move(index, 1); });
        connect(edit, &IconButton::clicked, this, [open = actions.edit, index] { open(index); });
        connect(remove, &IconButton::clicked, this, [remove = actions.remove, index] { remove(index); });
    }
};

// The import's outcome lands in `read`, which outlives the awaiting.
QCoro::Task<void> importInto(RoutingController &routing, QString text, ReadRuleLines &read)
{
    // runGuarded awaits a Task<void>, so this wrapper turns the controller's result-bearing task
    // into one and returns the result through the reference. In _import, read is a local of the
    // awaiting coroutine, so it lives until the await ends.
    QCoro::Task<ReadRuleLines> importing = routing.importRules(std::move(text));
    read = co_await importing;
}

} // namespace

// Builds two sections in a scrolling column. The first holds the rules: an explanation, the row
// area and the add button. The second holds import and export, with a hidden report frame. render
// then fills the rows.
RoutingRulesPage::RoutingRulesPage(RoutingController &routing, QWidget *parent)
    : Page(tr("自定义规则"), parent), routing_(routing)
{
    setObjectName(QStringLiteral("routingRulesPage"));
    QVBoxLayout *column = addScrollingColumn(content());
    column->setSpacing(12);

    auto *rulesTile = new QWidget;
    auto *rulesLayout = new QVBoxLayout(rulesTile);
    rulesLayout->setContentsMargins(0, 0, 0, 0);
    rulesLayout->setSpacing(8);
    QLabel *precedence = explanationLabel(tr("规则从上到下依次匹配，先于分流模式的规则生效。"), rulesTile);
    precedence->setObjectName(QStringLiteral("rulesPrecedence"));
    rulesLayout->addWidget(precedence);
    auto *rows = new QWidget(rulesTile);
    rows->setObjectName(QStringLiteral("ruleRows"));
    // rows_ is the layout that render empties and refills. Its parent widget is where rows are
    // created and where setBusy searches for them.
    rows_ = new QVBoxLayout(rows);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rulesLayout->addWidget(rows);
    auto *addRow = new QHBoxLayout;
    addRow->addStretch();
    add_ = new ActionButton(Icon::add, tr("添加规则"), QStringLiteral("blue"), rulesTile);
    add_->setObjectName(QStringLiteral("addRuleButton"));
    addRow->addWidget(add_);
    rulesLayout->addLayout(addRow);
    column->addWidget(new Section(tr("规则"), rulesTile));

    auto *transferTile = new QWidget;
    auto *transferLayout = new QVBoxLayout(transferTile);
    transferLayout->setContentsMargins(0, 0, 0, 0);
    transferLayout->setSpacing(10);
    transferLayout->addWidget(explanationLabel(tr("纯文本，一行一条规则，例如 direct domain:example.cn。"), transferTile));
    report_ = new QFrame(transferTile);
    report_->setObjectName(QStringLiteral("importReport"));
    report_->setAttribute(Qt::WA_StyledBackground);
    auto *reportLayout = new QVBoxLayout(report_);
    reportLayout->setContentsMargins(12, 10, 12, 10);
    reportLayout->setSpacing(4);
    reportTitle_ = plainLabel(report_);
    reportTitle_->setObjectName(QStringLiteral("importReportTitle"));
    reportTitle_->setWordWrap(true);
    reportTitle_->setFont(style::font(13, QFont::Bold));
    reportTitle_->setStyleSheet(style::labelSheet(style::amber));
    reportLines_ = plainLabel(report_);
    reportLines_->setObjectName(QStringLiteral("importReportLines"));
    reportLines_->setWordWrap(true);
    reportLines_->setFont(style::font(13));
    reportLines_->setStyleSheet(style::labelSheet(style::text));
    reportLines_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reportLayout->addWidget(reportTitle_);
    reportLayout->addWidget(reportLines_);
    // The report stays hidden until an import refuses at least one line.
    report_->hide();
    transferLayout->addWidget(report_);
    auto *transferButtons = new QHBoxLayout;
    transferButtons->setSpacing(10);
    transferButtons->addStretch();
    import_ = new ActionButton(Icon::paste, tr("导入"), QStringLiteral("outlined"), transferTile);
    import_->setObjectName(QStringLiteral("importRulesButton"));
    export_ = new ActionButton(Icon::save, tr("导出"), QStringLiteral("outlined"), transferTile);
    export_->setObjectName(QStringLiteral("exportRulesButton"));
    transferButtons->addWidget(import_);
    transferButtons->addWidget(export_);
    transferLayout->addLayout(transferButtons);
    column->addWidget(new Section(tr("导入 / 导出"), transferTile));
    column->addStretch();

    // An index of -1 asks _edit for a new rule.
    connect(add_, &QPushButton::clicked, this, [this] { _edit(-1); });
    connect(import_, &QPushButton::clicked, this, &RoutingRulesPage::_openImport);
    connect(export_, &QPushButton::clicked, this, &RoutingRulesPage::_openExport);
    render();
}

void RoutingRulesPage::render()
{
    // Empties the row layout. Old widgets are hidden at once and only deleted later by the event
    // loop, so none of them shows while the new rows are added.
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    QWidget *area = rows_->parentWidget();
    // The list is read afresh on every render, so the rows show what the controller holds,
    // including after a failed store.
    const QList<RoutingRule> rules = routing_.userRules();
    // With no rules, a muted line fills the area and the loop below adds nothing.
    if (rules.isEmpty()) {
        QLabel *none = plainLabel(tr("还没有自定义规则。"), area);
        none->setObjectName(QStringLiteral("noRulesText"));
        none->setFont(style::font(14));
        none->setStyleSheet(style::labelSheet(style::mutedText));
        rows_->addWidget(none);
    }
    // The pill column is the widest pill over every action, not just the actions in use, rounded
    // up to whole pixels. Its width therefore does not change as rules come and go.
    int pillColumn = 0;
    for (const RuleAction action : rule_texts::actions())
        pillColumn = std::max(pillColumn, int(std::ceil(pillWidth(actionLook(action)))));
    // Edit opens a dialog directly; move and remove start coroutines that store the changed list
    // without the row waiting on them.
    const RowActions actions{
        [this](int index) { _edit(index); },
        [this](int index, int step) { startWithoutWaiting(_move(index, step), QStringLiteral("移动规则")); },
        [this](int index) { startWithoutWaiting(_remove(index), QStringLiteral("删除规则")); },
    };
    for (int i = 0; i < rules.size(); ++i) {
        // A divider goes between rows, with none before the first.
        if (i > 0)
            rows_->addWidget(divider(area));
        auto *row = new RuleRow(rules[i], i, int(rules.size()), pillColumn, actions, area);
        // Keeps new rows in step with busy_, as setBusy does for existing ones.
        row->setEnabled(!busy_);
        rows_->addWidget(row);
    }
    // Export needs at least one rule as well as a page that is not busy.
    export_->setEnabled(!busy_ && !rules.isEmpty());
}

void RoutingRulesPage::setBusy(bool busy)
{
    busy_ = busy;
    // Rows are found by their object name under the rows' parent instead of being kept in a list.
    for (QWidget *row : rows_->parentWidget()->findChildren<QWidget *>(QStringLiteral("ruleRow")))
        row->setEnabled(!busy);
    add_->setEnabled(!busy);
    import_->setEnabled(!busy);
    export_->setEnabled(!busy && !routing_.userRules().isEmpty());
}

void RoutingRulesPage::_edit(int index)
{
    // Refuses to open while a change is being stored.
    if (busy_)
        return;
    const QList<RoutingRule> rules = routing_.userRules();
    std::optional<RoutingRule> rule;
    // An index outside the list, such as -1, opens the editor empty with the add title, and put
    // then appends.
    if (index >= 0 && index < rules.size())
        rule = rules[index];
    else
        index = -1;
    // The editor's accepted signal hands over the checked rule; put writes it at index.
    auto *editor = new RuleEditorDialog(this, rule, routing_.geoNames());
    connect(editor, &RuleEditorDialog::accepted, this, [this, index](const RoutingRule &checked) {
        startWithoutWaiting(put(index, checked), QStringLiteral("保存规则"));
    });
    editor->open();
}

QCoro::Task<void> RoutingRulesPage::put(int index, RoutingRule rule)
{
    // The list is read when the rule is saved, not when the editor opened. For example, with 3
    // rules, index 1 replaces the second and -1 appends a fourth.
    QList<RoutingRule> rules = routing_.userRules();
    if (index >= 0 && index < rules.size())
        rules[index] = std::move(rule);
    else
        rules.append(std::move(rule));
    co_await store(std::move(rules));
}

QCoro::Task<void> RoutingRulesPage::_move(int index, int step)
{
    QList<RoutingRule> rules = routing_.userRules();
    const int target = index + step;
    // Returns early while busy or when the step leaves the list. For example, index 0 with step -1
    // gives target -1, and nothing is stored.
    if (busy_ || index < 0 || index >= rules.size() || target < 0 || target >= rules.size())
        co_return;
    // Swapping with the neighbour moves the rule one place; the whole new order is then stored.
    rules.swapItemsAt(index, target);
    co_await store(std::move(rules));
}

QCoro::Task<void> RoutingRulesPage::_remove(int index)
{
    QList<RoutingRule> rules = routing_.userRules();
    // Same guard as _move: nothing is removed while busy or for an index outside the list.
    if (busy_ || index < 0 || index >= rules.size())
        co_return;
    rules.removeAt(index);
    co_await store(std::move(rules));
}

QCoro::Task<void> RoutingRulesPage::store(QList<RoutingRule> rules)
{
    // The QPointer detects the page being destroyed during the await. Busy is set before the
    // controller is called, so the page stays disabled for the whole store.
    QPointer<RoutingRulesPage> self(this);
    setBusy(true);
    QCoro::Task<void> storing = routing_.setUserRules(std::move(rules));
    const QString failureText = tr("保存失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(storing), failureText);
    // screenGone means this page may no longer exist, so nothing of it is touched.
    if (outcome == GuardedOutcome::screenGone)
        co_return;
    // Any other outcome, success or failure, clears busy and re-renders from what the controller
    // now holds.
    self->setBusy(false);
    self->render();
}

void RoutingRulesPage::_openImport()
{
    if (busy_)
        return;
    auto *dialog = new RuleImportDialog(this);
    // The dialog emits importRequested with its text, and _import runs it without the dialog
    // waiting.
    connect(dialog, &RuleImportDialog::importRequested, this,
            [this](const QString &text) { startWithoutWaiting(_import(text), QStringLiteral("导入规则")); });
    dialog->open();
}

QCoro::Task<void> RoutingRulesPage::_import(QString text)
{
    // Checked again here because the dialog may emit after a store has begun.
    if (busy_)
        co_return;
    QPointer<RoutingRulesPage> self(this);
    setBusy(true);
    // Stays default-constructed if the import fails; no report is shown then.
    ReadRuleLines read;
    QCoro::Task<void> importing = importInto(routing_, std::move(text), read);
    const QString failureText = tr("导入失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(importing), failureText);
    if (outcome == GuardedOutcome::screenGone)
        co_return;
    self->setBusy(false);
    self->render();
    // The report follows only a successful import. A failure leaves any earlier report as it was.
    if (outcome == GuardedOutcome::succeeded)
        self->showReport(read);
}

void RoutingRulesPage::showReport(const ReadRuleLines &read)
{
    const int added = int(read.rules.size());
    const int refused = int(read.refused.size());
    // The toast depends on the counts. Any rule added gives a success toast with the count. No
    // rules added but some lines refused gives an error. A text with no rules at all gives an info
    // toast.
    if (added > 0)
        Toaster::of(this).show(tr("已导入 %n 条规则", nullptr, added), ToastKind::success, toastDuration);
    else
        Toaster::of(this).show(refused > 0 ? tr("没有导入任何规则") : tr("文本中没有规则"),
                               refused > 0 ? ToastKind::error : ToastKind::info, toastDuration);
    // No refused lines: hides any report left from an earlier import.
    if (refused == 0) {
        report_->hide();
        return;
    }
    reportTitle_->setText(tr("%n 行未导入:", nullptr, refused));
    QStringList lines;
    // Lists at most listedRefusals lines and counts the rest. For example, with 15 refused, 12 are
    // listed and a final line says 3 more.
    for (const RefusedRuleLine &line : read.refused.first(std::min(listedRefusals, read.refused.size())))
        lines.append(QStringLiteral("• ") + rule_texts::refusedLineText(line));
    if (read.refused.size() > listedRefusals)
        lines.append(QStringLiteral("• ") + tr("……另有 %n 行", nullptr, int(read.refused.size() - listedRefusals)));
    reportLines_->setText(lines.join(u'\n'));
    report_->show();
    // Under a long list the report would be out of sight.
    if (auto *scroll = findChild<QScrollArea *>()) {
        // Activating the layout first places the just-shown report, so ensureWidgetVisible scrolls
        // to its real position instead of where it was before it appeared.
        scroll->widget()->layout()->activate();
        scroll->ensureWidgetVisible(report_);
    }
}

void RoutingRulesPage::_openExport()
{
    if (busy_)
        return;
    const QList<RoutingRule> rules = routing_.userRules();
    // The dialog gets the rules as text from the controller, together with how many rules there
    // are.
    auto *dialog = new RuleExportDialog(this, routing_.exportedRules(), int(rules.size()));
    dialog->open();
}
