/*
 * Shows the routing mode choice with its explanation, a card that opens the page of the user's own
 * rules with their count, and the connect-at-start switch. render reads all the shown state from
 * the controller. Each user action stores a value through the controller inside runGuarded and
 * then calls render, so the widgets show what was stored rather than what was clicked. Opening the
 * rules page hooks that page's finish to render, so the count follows edits made there.
 */
#include "pages/routing_tile.h"

#include "common/async.h"
#include "controllers/routing_controller.h"
#include "pages/guarded_action.h"
#include "pages/page.h"
#include "pages/routing_rules_page.h"
#include "pages/widgets/clickable_card.h"
#include "pages/widgets/drop_down_arrow.h"
#include "pages/widgets/icons.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toggle_switch.h"
#include "pages/widgets/wheel_guard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <array>

namespace {

// This order matches the combo's items, so a combo index picks a mode here. It is also why item 1
// in render is bypassMainland.
constexpr std::array routingModes{RoutingMode::proxyAll, RoutingMode::bypassMainland, RoutingMode::listedOnly};

} // namespace

RoutingTile::RoutingTile(RoutingController &routing, QWidget *parent) : QWidget(parent), routing_(routing)
{
    setObjectName(QStringLiteral("routingTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    choice_ = new QComboBox(this);
    choice_->setObjectName(QStringLiteral("routingModeChoice"));
    choice_->setAccessibleName(tr("分流"));
    choice_->setFont(style::font(14));
    // Stored at once: a wheel turned on the way down the screen must not choose.
    takeWheelOnlyWithFocus(choice_);
    choice_->addItems({tr("全部代理"), tr("绕过大陆"), tr("仅名单代理")});
    addDropDownArrow(choice_);
    layout->addWidget(choice_);
    explanation_ = explanationLabel(QString(), this);
    explanation_->setObjectName(QStringLiteral("routingModeExplanation"));
    layout->addWidget(explanation_);

    rulesEntry_ = new ClickableCard(this);
    rulesEntry_->setObjectName(QStringLiteral("userRulesEntry"));
    rulesEntry_->setAccessibleName(tr("自定义规则"));
    auto *entryRow = new QHBoxLayout(rulesEntry_);
    entryRow->setContentsMargins(6, 6, 4, 6);
    auto *entryTexts = new QVBoxLayout;
    entryTexts->setSpacing(2);
    auto *rulesTitle = plainLabel(tr("自定义规则"), rulesEntry_);
    rulesTitle->setFont(style::font(14, QFont::Bold));
    rulesCount_ = plainLabel(rulesEntry_);
    rulesCount_->setObjectName(QStringLiteral("userRulesCount"));
    rulesCount_->setFont(style::font(13));
    rulesCount_->setStyleSheet(style::labelSheet(style::secondaryText));
    entryTexts->addWidget(rulesTitle);
    entryTexts->addWidget(rulesCount_);
    entryRow->addLayout(entryTexts, 1);
    auto *chevron = plainLabel(rulesEntry_);
    chevron->setPixmap(iconPixmap(Icon::chevronRight, style::secondaryText, 20));
    chevron->setFixedSize(20, 20);
    entryRow->addWidget(chevron);
    layout->addWidget(rulesEntry_);

    auto *switchRow = new QHBoxLayout;
    auto *title = plainLabel(tr("启动时自动连接"), this);
    title->setFont(style::font(14, QFont::Bold));
    switchRow->addWidget(title, 1);
    connectAtStart_ = new ToggleSwitch(this);
    connectAtStart_->setObjectName(QStringLiteral("connectAtStartSwitch"));
    connectAtStart_->setAccessibleName(tr("启动时自动连接"));
    switchRow->addWidget(connectAtStart_);
    layout->addLayout(switchRow);
    layout->addWidget(explanationLabel(tr("上次退出时处于连接状态，下次启动后自动连接所选节点。"), this));

    // QComboBox::activated fires on the user's choice, not on setCurrentIndex in render, so
    // rendering never stores the mode again.
    connect(choice_, &QComboBox::activated, this,
            [this](int index) { startWithoutWaiting(_choose(index), QStringLiteral("分流")); });
    connect(rulesEntry_, &ClickableCard::clicked, this, &RoutingTile::openRules);
    // render sets the switch from the stored value once the store ends, so the switch shows the
    // controller's state.
    connect(connectAtStart_, &ToggleSwitch::toggleRequested, this,
            [this](bool on) { startWithoutWaiting(_toggleConnectAtStart(on), QStringLiteral("启动时自动连接")); });
    render();
}

void RoutingTile::render()
{
    const bool canBypass = routing_.canBypassMainland();
    // Without the data files, the bypass item is greyed out but kept, so the indices still line up
    // with routingModes.
    if (auto *model = qobject_cast<QStandardItemModel *>(choice_->model()))
        model->item(1)->setEnabled(canBypass);
    const RoutingMode mode = routing_.mode();
    // A mode not in the list leaves the combo's index unchanged.
    for (int i = 0; i < int(routingModes.size()); ++i)
        if (routingModes[size_t(i)] == mode)
            choice_->setCurrentIndex(i);
    QString text;
    switch (mode) {
    case RoutingMode::proxyAll:
        text = tr("除局域网地址外，所有流量经节点。");
        break;
    case RoutingMode::bypassMainland:
        text = tr("中国大陆的网站和地址直连，其余经节点。");
        break;
    case RoutingMode::listedOnly:
        text = tr("只有 PAC 名单和自定义代理域名中的网站经节点，其余直连。");
        break;
    }
    // The note about the data files is added whichever mode is current.
    if (!canBypass)
        text += QLatin1Char(' ') + tr("“绕过大陆”需要核心旁的 geoip.dat 和 geosite.dat。");
    explanation_->setText(text);
    const int rules = int(routing_.userRules().size());
    // Shows the count in its %n plural form, or a not-set text when there are no rules.
    rulesCount_->setText(rules > 0 ? tr("%n 条，先于分流模式生效", nullptr, rules) : tr("未设置"));
    connectAtStart_->setOn(routing_.connectAtStart());
}

void RoutingTile::openRules()
{
    Navigator *navigator = Navigator::of(this);
    // Without a navigator above the tile, the click does nothing.
    if (!navigator)
        return;
    auto *page = new RoutingRulesPage(routing_);
    // When the page finishes, the tile re-renders so the rule count reflects the changes.
    connect(page, &Page::finished, this, &RoutingTile::render);
    navigator->push(page);
}

QCoro::Task<void> RoutingTile::_choose(int index)
{
    // -1, or any index past the modes, is ignored.
    if (index < 0 || index >= int(routingModes.size()))
        co_return;
    QPointer<RoutingTile> self(this);
    QCoro::Task<void> storing = routing_.setMode(routingModes[size_t(index)]);
    const QString failureText = tr("保存失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(storing), failureText);
    // Rendering after success or failure resets the combo to the mode the controller holds.
    if (outcome != GuardedOutcome::screenGone)
        self->render();
}

QCoro::Task<void> RoutingTile::_toggleConnectAtStart(bool on)
{
    QPointer<RoutingTile> self(this);
    QCoro::Task<void> storing = routing_.setConnectAtStart(on);
    const QString failureText = tr("保存失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(storing), failureText);
    if (outcome != GuardedOutcome::screenGone)
        self->render();
}
