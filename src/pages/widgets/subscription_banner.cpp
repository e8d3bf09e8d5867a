/*
 * Shows the account card in one of three looks chosen by setAuthState: logged out, logged in with
 * an account that could not be checked, or logged in with an active or expired subscription. While
 * logged out, the whole card is clickable and emits loginRequested. Once logged in, the card
 * ignores clicks, and only the details or subscribe button, whichever is shown, emits its signal.
 * Each setAuthState call rewrites every part it shows, so states may arrive in any order.
 */
#include "pages/widgets/subscription_banner.h"

#include "pages/widgets/icon_button.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "controllers/auth_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SubscriptionBanner::SubscriptionBanner(QWidget *parent) : ClickableCard(parent)
{
    setObjectName(QStringLiteral("subscriptionBanner"));
    // The card's own click becomes loginRequested. setAuthState turns clickability off once a user
    // is present, so this fires only while logged out.
    connect(this, &ClickableCard::clicked, this, &SubscriptionBanner::loginRequested);
    setFixedHeight(72);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 12, 0);
    layout->setSpacing(12);

    badge_ = new CircleBadge(Icon::login, style::paleGreen, style::buttonGreen, 42, this);
    badge_->setObjectName(QStringLiteral("bannerBadge"));
    layout->addWidget(badge_);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("bannerTitle"));
    title_->setFont(style::font(15, QFont::DemiBold));
    subtitle_ = plainLabel(this);
    subtitle_->setObjectName(QStringLiteral("bannerSubtitle"));
    subtitle_->setFont(style::font(13));
    texts->addStretch();
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addStretch();
    layout->addLayout(texts, 1);

    chevron_ = plainLabel(this);
    chevron_->setPixmap(iconPixmap(Icon::chevronRight, style::secondaryText, 20));
    chevron_->setFixedSize(20, 20);
    layout->addWidget(chevron_);

    details_ = new QPushButton(tr("详情"), this);
    details_->setObjectName(QStringLiteral("bannerDetailsButton"));
    details_->setProperty("variant", QStringLiteral("text"));
    details_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(details_);
    connect(details_, &QPushButton::clicked, this, &SubscriptionBanner::detailsRequested);

    subscribe_ = new QPushButton(tr("订阅"), this);
    subscribe_->setObjectName(QStringLiteral("bannerSubscribeButton"));
    subscribe_->setProperty("variant", QStringLiteral("yellow"));
    subscribe_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(subscribe_);
    connect(subscribe_, &QPushButton::clicked, this, &SubscriptionBanner::subscribeRequested);

    // A default AuthState has no user, so the card starts in the logged-out look until the first
    // real state arrives.
    setAuthState(AuthState{});
}

bool SubscriptionBanner::isActive(const AuthState &state)
{
    // Both conditions must hold, so a state with no loaded subscription counts as inactive, never
    // as active.
    return state.subscription && state.subscription->summary.active;
}

void SubscriptionBanner::setAuthState(const AuthState &state)
{
    loggedIn_ = state.user.has_value();
    setClickable(!loggedIn_);
    chevron_->setVisible(!loggedIn_);
    if (!loggedIn_) {
        badge_->setLook(Icon::login, style::paleGreen, style::buttonGreen);
        title_->setText(tr("登录 / 注册"));
        subtitle_->setText(tr("登录后解锁高速稳定线路"));
        subtitle_->setStyleSheet(style::labelSheet(style::secondaryText));
        details_->hide();
        subscribe_->hide();
        setAccessibleName(tr("登录 / 注册"));
        return;
    }
    // Both buttons are hidden first, so the unchecked-account branch below, which returns early,
    // shows neither of them.
    details_->hide();
    subscribe_->hide();
    title_->setText(state.user->shownName());
    setAccessibleName(title_->text());
    if (state.accountUnchecked && !state.subscription) {
        // Whether the subscription holds is unknown: it is not called
        // expired, and what it last granted stays in use.
        badge_->setLook(Icon::warning, style::mutedText, Qt::white);
        subtitle_->setText(tr("暂时无法连接账户服务，稍后自动重试"));
        subtitle_->setStyleSheet(style::labelSheet(style::secondaryText));
        return;
    }
    // From here on, either a subscription is present or the account was checked and none was
    // found; in the second case isActive is false and the card shows it as expired.
    const bool active = isActive(state);
    if (active)
        badge_->setLook(Icon::verified, style::green, Qt::white);
    else
        badge_->setLook(Icon::warning, style::warningOrange, Qt::white);
    subtitle_->setText(active ? tr("订阅生效中") : tr("订阅已过期"));
    subtitle_->setStyleSheet(style::labelSheet(active ? style::darkGreen : style::darkOrange));
    // Exactly one button shows: details for an active subscription, subscribe for an expired one.
    details_->setVisible(active);
    subscribe_->setVisible(!active);
}
