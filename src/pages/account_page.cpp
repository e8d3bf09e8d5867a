#include "pages/account_page.h"

#include "common/async.h"
#include "pages/device_management_page.h"
#include "pages/login_page.h"
#include "pages/plan_page.h"
#include "pages/time_format.h"
#include "pages/widgets/busy_button.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/pill.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/section.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The subscription summary: a status chip and the plan, then the expiry.
class SubscriptionInfoView : public QWidget {
public:
    SubscriptionInfoView(const std::optional<SubscriptionSummary> &summary, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("subscriptionInfo"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        if (!summary) {
            auto *none = plainLabel(AccountPage::tr("暂无订阅信息"), this);
            none->setObjectName(QStringLiteral("noSubscriptionText"));
            none->setFont(style::font(14));
            none->setStyleSheet(style::labelSheet(style::secondaryText));
            layout->addWidget(none);
            return;
        }
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new Pill(chip(*summary), this));
        if (summary->plan) {
            auto *plan = plainLabel(AccountPage::tr("套餐: %1").arg(*summary->plan), this);
            plan->setObjectName(QStringLiteral("planText"));
            plan->setFont(style::font(14, QFont::Medium));
            row->addWidget(plan, 1);
        } else {
            row->addStretch(1);
        }
        layout->addLayout(row);
        const std::optional<QDateTime> expiry = summary->expiresAtDate();
        const QString shownExpiry = expiry ? formatDate(expiry->date()) : QString();
        layout->addWidget(new InfoRow(AccountPage::tr("到期"), shownExpiry, true, this));
    }

private:
    static PillLook chip(const SubscriptionSummary &summary)
    {
        if (summary.active)
            return {AccountPage::tr("生效中"), style::darkGreen, style::alpha(style::green, 0.12), std::nullopt};
        return {summary.status.value_or(AccountPage::tr("已过期")), style::red600, style::alpha(style::red600, 0.12),
                std::nullopt};
    }
};

QPushButton *actionButton(const QString &text, const QString &name, Icon icon, const QColor &iconColor,
                          const QString &variant, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("variant", variant);
    button->setIcon(QIcon(iconPixmap(icon, iconColor, 20)));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(46);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AccountPage::AccountPage(AuthController &auth, AccountController &accounts, QWidget *parent)
    : Page(tr("我的账户"), parent), auth_(auth), account_(accounts)
{
    setObjectName(QStringLiteral("accountPage"));
    auto *refresh = new IconButton(Icon::refresh, tr("刷新"), titleBar());
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setColor(style::text);
    titleBar()->layout()->addWidget(refresh);
    connect(refresh, &IconButton::clicked, this,
            [this] { startWithoutWaiting(auth_.refresh(), QStringLiteral("刷新账户")); });

    views_ = new QStackedWidget(this);
    content()->addWidget(views_, 1);
    waiting_ = makeWaitingView(views_);
    views_->addWidget(waiting_);
    auto *account = new QWidget(views_);
    auto *accountLayout = new QVBoxLayout(account);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    column_ = addScrollingColumn(accountLayout);
    views_->addWidget(account);

    render(auth_.state());
    subscription_ = auth_.subscribe([this](const AuthState &, const AuthState &state) { render(state); });
}

void AccountPage::render(const AuthState &state)
{
    if (!state.user) {
        views_->setCurrentWidget(waiting_);
        // After the spinner's frame, so that the login screen comes in its place.
        QTimer::singleShot(0, this, &AccountPage::replaceWithLogin);
        return;
    }
    if (body_) {
        // Not deleted at once: the click that led here may still be on its way out.
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    body_ = makeBody(state);
    column_->addWidget(body_);
    views_->setCurrentIndex(1);
}

QWidget *AccountPage::makeBody(const AuthState &state)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    const AuthUser &user = *state.user;
    layout->addWidget(new Section(tr("账户"),
                                  stackedRows({new InfoRow(tr("用户名"),
                                                           user.login.isEmpty() ? user.displayName : user.login, true),
                                               new InfoRow(tr("昵称"), user.displayName, true),
                                               new InfoRow(tr("邮箱"), user.email, true)},
                                              2),
                                  body));
    std::optional<SubscriptionSummary> summary;
    if (state.subscription)
        summary = state.subscription->summary;
    layout->addWidget(new Section(tr("订阅状态"), new SubscriptionInfoView(summary, nullptr), body));
    layout->addSpacing(4);

    auto *devices = actionButton(tr("设备管理"), QStringLiteral("deviceManagementButton"), Icon::devices, style::seed,
                                 QStringLiteral("outlined"), body);
    const bool renewing = summary && summary->active;
    auto *plans = actionButton(renewing ? tr("续费 / 升级套餐") : tr("订阅套餐"), QStringLiteral("planButton"),
                               Icon::cart, Qt::white, QStringLiteral("green"), body);
    auto *logoutButton = actionButton(tr("退出登录"), QStringLiteral("logoutButton"), Icon::logout, style::errorRed,
                                      QStringLiteral("outlined"), body);
    logoutButton->setProperty("tone", QStringLiteral("danger"));
    if (loggingOut_)
        showLoggingOut(logoutButton);
    layout->addWidget(devices);
    layout->addWidget(plans);
    layout->addWidget(logoutButton);

    connect(devices, &QPushButton::clicked, this,
            [this] { Navigator::of(this)->push(new DeviceManagementPage(account_)); });
    connect(plans, &QPushButton::clicked, this, [this] { Navigator::of(this)->push(new PlanPage(account_)); });
    connect(logoutButton, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(logout(), QStringLiteral("退出登录")); });
    return body;
}

void AccountPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // Left logged out while another page covered this one.
    if (!auth_.state().user)
        QTimer::singleShot(0, this, &AccountPage::replaceWithLogin);
}

bool AccountPage::isOnTop()
{
    const Navigator *navigator = Navigator::of(this);
    return navigator && navigator->top() == this;
}

void AccountPage::replaceWithLogin()
{
    if (isFinished() || auth_.state().user || !isOnTop())
        return;
    Navigator::of(this)->replace(this, new LoginPage(auth_));
}

QCoro::Task<void> AccountPage::logout()
{
    if (loggingOut_)
        co_return;
    loggingOut_ = true;
    if (auto *button = body_ ? body_->findChild<QPushButton *>(QStringLiteral("logoutButton")) : nullptr)
        showLoggingOut(button);
    QPointer<AccountPage> self(this);
    co_await auth_.logout();
    if (self && !self->isFinished() && self->isOnTop())
        self->finish(false);
}
