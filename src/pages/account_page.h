#pragma once

#include "pages/page.h"
#include "controllers/auth_controller.h"

#include <QCoro/QCoroTask>

class AccountController;
class QStackedWidget;
class QVBoxLayout;

// The logged-in user's account: the account's fields, the subscription, and
// the way to the device list, to the plans and out. It follows AuthState;
// without a user it shows a spinner and gives its place to the login screen.
class AccountPage : public Page {
    Q_OBJECT
public:
    AccountPage(AuthController &auth, AccountController &accounts, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render(const AuthState &state);
    QWidget *makeBody(const AuthState &state);
    // Puts the login screen in this page's place, once it is the page on top.
    void replaceWithLogin();
    QCoro::Task<void> logout();
    bool isOnTop();

    AuthController &auth_;
    AccountController &account_;
    QStackedWidget *views_;
    QWidget *waiting_;
    QVBoxLayout *column_;
    QWidget *body_ = nullptr;
    // Set for good: a finished logout leaves this page.
    bool loggingOut_ = false;
    StateHolder<AuthState>::Subscription subscription_;
};
