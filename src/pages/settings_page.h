#pragma once

#include "pages/page.h"
#include "controllers/auth_controller.h"

#include <QCoro/QCoroTask>

class AccountController;
class AccountTile;
class AppController;
class QLabel;
class PreferencesController;
class ToggleSwitch;
class UpdateService;

// The settings screen: the account entry, the subscription URL, start at
// login, the local proxy addresses, the custom PAC domains, updates and the
// notes about the program.
class SettingsPage : public Page {
    Q_OBJECT
public:
    // `preferences` keeps the language of the interface and start at login;
    // `updates` finds and installs new versions.
    SettingsPage(AppController &app, AuthController &auth, AccountController &account,
                 PreferencesController &preferences, UpdateService &updates, QWidget *parent = nullptr);
    ~SettingsPage() override;

    QCoro::Task<void> _toggleAutoStart(bool on);

private:
    QWidget *autoStartRow();
    void renderAuth(const AuthState &state);
    void renderAutoStart();
    void openAccount();

    AuthController &auth_;
    AccountController &accountController_;
    PreferencesController &preferences_;
    bool autoStartOn_ = false;
    AccountTile *account_;
    QLabel *autoStartState_ = nullptr;
    ToggleSwitch *autoStartSwitch_ = nullptr;
    StateHolder<AuthState>::Subscription authSubscription_;
};
