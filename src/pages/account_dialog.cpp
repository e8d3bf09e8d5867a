#include "pages/account_dialog.h"

#include "common/async.h"
#include "pages/time_format.h"
#include "pages/widgets/section.h"
#include "pages/widgets/busy_button.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "controllers/auth_controller.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *line(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    label->setFont(style::font(14));
    label->setStyleSheet(style::labelSheet(style::secondaryText));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

AccountDialog::AccountDialog(QWidget *host, AuthController &auth, const AuthState &state,
                             const std::optional<SubscriptionSummary> &summary, bool active)
    : OverlayDialog(host, 340), auth_(auth)
{
    setObjectName(QStringLiteral("accountDialog"));
    QVBoxLayout *layout = cardLayout();
    layout->setSpacing(16);

    auto *title = plainLabel(tr("账户信息"), card());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(style::font(18, QFont::Bold));
    layout->addWidget(title);

    auto *who = new QHBoxLayout;
    who->setSpacing(14);
    auto *avatar = active ? new CircleBadge(Icon::verified, style::green, Qt::white, 52, card())
                          : new CircleBadge(Icon::person, style::lightGrey, style::darkGrey, 52, card());
    avatar->setObjectName(QStringLiteral("accountAvatar"));
    who->addWidget(avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(3);
    auto *name = plainLabel(state.user ? state.user->shownName() : tr("用户"), card());
    name->setObjectName(QStringLiteral("accountName"));
    name->setFont(style::font(16, QFont::Bold));
    auto *status = plainLabel(active ? tr("订阅生效中") : tr("尚未订阅"), card());
    status->setObjectName(QStringLiteral("accountStatus"));
    status->setFont(style::font(13, QFont::Medium));
    status->setStyleSheet(style::labelSheet(active ? style::darkGreen : style::orange));
    names->addStretch();
    names->addWidget(name);
    names->addWidget(status);
    names->addStretch();
    who->addLayout(names, 1);
    layout->addLayout(who);

    if (active && summary && summary->plan) {
        layout->addWidget(divider(card()));
        auto *details = new QVBoxLayout;
        details->setSpacing(6);
        details->addWidget(line(tr("套餐: %1").arg(*summary->plan), QStringLiteral("accountPlan"), card()));
        if (const std::optional<QDateTime> expiry = summary->expiresAtDate()) {
            const QString shown = tr("到期: %1").arg(formatDate(expiry->date()));
            details->addWidget(line(shown, QStringLiteral("accountExpiry"), card()));
        }
        layout->addLayout(details);
    }

    QPushButton *logoutButton = addAction(tr("退出登录"), QStringLiteral("logoutButton"), QStringLiteral("text"));
    logoutButton->setProperty("tone", QStringLiteral("danger"));
    QPushButton *close = addAction(tr("关闭"), QStringLiteral("closeButton"), QStringLiteral("text"));

    connect(logoutButton, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(logout(), QStringLiteral("退出登录")); });
    connect(close, &QPushButton::clicked, this, [this] { done(0); });
}

QCoro::Task<void> AccountDialog::logout()
{
    if (loggingOut_)
        co_return;
    loggingOut_ = true;
    if (auto *button = findChild<QPushButton *>(QStringLiteral("logoutButton")))
        showLoggingOut(button);
    QPointer<AccountDialog> self(this);
    co_await auth_.logout();
    if (self && self->isOpen())
        self->done(1);
}
