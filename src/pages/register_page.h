#pragma once

#include "pages/page.h"
#include "controllers/auth_controller.h"

#include <QCoro/QCoroTask>

class FormField;
class QPushButton;
class Spinner;

// The full registration screen. It registers, which also logs in, and ends
// with true.
class RegisterPage : public Page {
    Q_OBJECT
public:
    explicit RegisterPage(AuthController &auth, QWidget *parent = nullptr);

private:
    void render(const AuthState &state);
    bool validate();
    QCoro::Task<void> _handleRegister();

    AuthController &auth_;
    FormField *username_;
    FormField *email_;
    FormField *password_;
    FormField *confirmation_;
    QPushButton *register_;
    Spinner *spinner_;
    StateHolder<AuthState>::Subscription subscription_;
};
