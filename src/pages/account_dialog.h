#pragma once

#include "pages/widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>

#include <optional>

class AuthController;
struct AuthState;
struct SubscriptionSummary;

// The account at a glance, over the home screen: who is logged in, whether
// the subscription is active, its plan and expiry, and logging out.
class AccountDialog : public OverlayDialog {
    Q_OBJECT
public:
    // `active` is the home screen's own judgement of the subscription.
    AccountDialog(QWidget *host, AuthController &auth, const AuthState &state,
                  const std::optional<SubscriptionSummary> &summary, bool active);

private:
    QCoro::Task<void> logout();

    AuthController &auth_;
    bool loggingOut_ = false;
};
