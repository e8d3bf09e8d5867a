/*
 * Builds the settings screen as one scrolling column of titled sections, each holding a tile that
 * talks to its own controller. The page itself drives two of them. The account tile is redrawn
 * from the auth state now and on every change. The start-at-login row has a switch that asks the
 * preferences controller to change the setting and moves only once that succeeds. Clicking the
 * account tile opens the account or login page through the navigator.
 */
#include "pages/settings_page.h"

#include "common/async.h"
#include "common/errors.h"
#include "pages/account_page.h"
#include "pages/dns_tile.h"
#include "pages/guarded_action.h"
#include "pages/login_page.h"
#include "pages/routing_tile.h"
#include "pages/settings_tiles.h"
#include "pages/update_tile.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/section.h"
#include "pages/widgets/style.h"
#include "pages/widgets/subscription_banner.h"
#include "pages/widgets/toast.h"
#include "pages/widgets/toggle_switch.h"
#include "controllers/preferences_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

} // namespace

SettingsPage::SettingsPage(AppController &app, AuthController &auth, AccountController &account,
                           PreferencesController &preferences, UpdateService &updates, QWidget *parent)
    : Page(tr("设置"), parent), auth_(auth), accountController_(account), preferences_(preferences)
{
    setObjectName(QStringLiteral("settingsPage"));
    QVBoxLayout *column = addScrollingColumn(content());

    // Created before renderAuth runs below, which writes into it.
    account_ = new AccountTile;
    column->addWidget(new Section(tr("账户"), account_));
    column->addWidget(new Section(tr("订阅链接"), new SubscriptionUrlTile(app)));
    column->addWidget(new Section(tr("系统"), autoStartRow()));
    column->addWidget(new Section(tr("分流"), new RoutingTile(app.routing())));
    column->addWidget(new Section(QStringLiteral("DNS"), new DnsTile(app.routing())));
    column->addWidget(new Section(tr("测速"), new LatencyTile(app)));
    column->addWidget(new Section(QStringLiteral("语言 / Language"), new LanguageTile(preferences)));
    // The local proxy addresses are fixed strings here; they are displayed, not read from any
    // setting.
    column->addWidget(new Section(tr("代理信息"),
                                  stackedRows({new InfoRow(QStringLiteral("SOCKS"), QStringLiteral("127.0.0.1:20808"), false),
                                               new InfoRow(QStringLiteral("HTTP"), QStringLiteral("127.0.0.1:20809"), false)},
                                              6)));
    column->addWidget(new Section(tr("自定义代理域名 (PAC)"),
                                  new CustomProxyDomainsTile(app)));
    column->addWidget(new Section(tr("软件更新"), new UpdateTile(updates)));
    column->addWidget(new Section(tr("关于"),
                                  stackedRows({new InfoRow(tr("应用"), QStringLiteral("Tarvo"), false),
                                               new CompatNotice},
                                              6)));
    column->addStretch();

    connect(account_, &AccountTile::clicked, this, &SettingsPage::openAccount);
    // Drawn once now so the tile is filled before any change arrives; the subscription then
    // redraws it from each new state, ignoring the old one.
    renderAuth(auth_.state());
    authSubscription_ = auth_.subscribe([this](const AuthState &, const AuthState &state) { renderAuth(state); });

    // Read once at construction; afterwards the page keeps its own copy and updates it only after
    // a successful change.
    autoStartOn_ = preferences_.startsAtLogin();
    renderAutoStart();
}

SettingsPage::~SettingsPage() = default;

QWidget *SettingsPage::autoStartRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = plainLabel(tr("开机自动启动"), row);
    title->setFont(style::font(14, QFont::Bold));
    autoStartState_ = plainLabel(row);
    autoStartState_->setObjectName(QStringLiteral("autoStartState"));
    autoStartState_->setFont(style::font(13));
    texts->addWidget(title);
    texts->addWidget(autoStartState_);
    layout->addLayout(texts, 1);
    autoStartSwitch_ = new ToggleSwitch(row);
    autoStartSwitch_->setObjectName(QStringLiteral("autoStartSwitch"));
    autoStartSwitch_->setAccessibleName(tr("开机自动启动"));
    layout->addWidget(autoStartSwitch_);
    // The switch only requests a change; its position moves through renderAutoStart once
    // _toggleAutoStart has succeeded.
    connect(autoStartSwitch_, &ToggleSwitch::toggleRequested, this,
            [this](bool on) { startWithoutWaiting(_toggleAutoStart(on), QStringLiteral("开机自动启动")); });
    return row;
}

void SettingsPage::renderAuth(const AuthState &state)
{
    if (!state.user) {
        // With no user, the tile invites signing in and stays unhighlighted.
        account_->setLook(tr("登录 / 注册"), tr("登录后获取付费节点"), false);
        return;
    }
    // Highlighted only while the subscription counts as active; an expired one gets the same grey
    // look as none.
    const bool active = SubscriptionBanner::isActive(state);
    account_->setLook(state.user->shownName(), active ? tr("订阅生效中") : tr("未订阅 / 已过期"),
                      active);
}

void SettingsPage::renderAutoStart()
{
    autoStartState_->setText(autoStartOn_ ? tr("已启用") : tr("已禁用"));
    // Green text for enabled, secondary grey for disabled, with the switch set to match.
    autoStartState_->setStyleSheet(style::labelSheet(autoStartOn_ ? style::darkGreen : style::secondaryText));
    autoStartSwitch_->setOn(autoStartOn_);
}

void SettingsPage::openAccount()
{
    Navigator *navigator = Navigator::of(this);
    // Without a navigator above this page, the click does nothing.
    if (!navigator)
        return;
    // The choice uses the auth state at click time, not the one last drawn.
    if (auth_.state().user)
        navigator->push(new AccountPage(auth_, accountController_));
    else
        navigator->push(new LoginPage(auth_));
}

QCoro::Task<void> SettingsPage::_toggleAutoStart(bool on)
{
    // Guards the writes after the await, when the page may have been closed meanwhile.
    QPointer<SettingsPage> self(this);
    QCoro::Task<void> switching = preferences_.setStartAtLogin(on);
    // Translated before suspending, while the page is still there.
    const QString failureText = tr("设置失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(switching), failureText);
    // On any outcome other than success, autoStartOn_ and the switch keep their old value.
    if (outcome != GuardedOutcome::succeeded)
        co_return;
    self->autoStartOn_ = on;
    self->renderAutoStart();
}
