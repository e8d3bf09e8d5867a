#pragma once

#include "pages/page.h"
#include "controllers/auth_controller.h"

#include <QCoro/QCoroTask>

class FormField;
class QPushButton;
class Spinner;

// The full login screen. It ends with true after a successful login, or
// after a registration made from it.
class LoginPage : public Page {
    Q_OBJECT
public:
    explicit LoginPage(AuthController &auth, QWidget *parent = nullptr);

private:
    void render(const AuthState &state);
    QCoro::Task<void> _handleLogin();
    void _goToRegister();
    void _handlePasswordReset();
    void _showError(const QString &message);

    AuthController &auth_;
    FormField *username_;
    FormField *password_;
    QPushButton *login_;
    Spinner *spinner_;
    QPushButton *register_;
    QPushButton *forgot_;
    StateHolder<AuthState>::Subscription subscription_;
};
