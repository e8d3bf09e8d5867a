#pragma once

#include <QString>

#include <functional>

class AuthController;
class QWidget;

// Asks for the account whose password is forgotten, with `suggestion`
// (trimmed) filled in, and requests the reset e-mail for it. Toasts appear
// only while `view` is still shown; a failure goes to `showError`.
void handlePasswordReset(QWidget *view, const QString &suggestion, AuthController &auth,
                         std::function<void(const QString &)> showError);
