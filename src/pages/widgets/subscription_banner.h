#pragma once

#include "pages/widgets/clickable_card.h"

struct AuthState;
class CircleBadge;
class QLabel;
class QPushButton;
class IconButton;

// The card under the status line: an invitation to log in, or who is logged
// in and whether the subscription is active.
class SubscriptionBanner : public ClickableCard {
    Q_OBJECT
public:
    explicit SubscriptionBanner(QWidget *parent = nullptr);
    void setAuthState(const AuthState &state);

    // The summary's active flag; false while no summary has been loaded.
    static bool isActive(const AuthState &state);

Q_SIGNALS:
    void loginRequested();
    void detailsRequested();
    void subscribeRequested();

private:
    CircleBadge *badge_;
    QLabel *title_;
    QLabel *subtitle_;
    QLabel *chevron_;
    QPushButton *details_;
    QPushButton *subscribe_;
    bool loggedIn_ = false;
};
