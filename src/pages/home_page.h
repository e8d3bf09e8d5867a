#pragma once

#include "controllers/app_controller.h"
#include "controllers/auth_controller.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class ClipboardImporter;
class IconButton;
class ModeSwitch;
class NodeSelector;
class PowerButton;
class QLabel;
class QMenu;
class SubscriptionBanner;

// The main screen: the power button, the connection status, the account
// banner, the node drop-down and the proxy mode. Ctrl+V imports nodes or a
// subscription from the clipboard. It follows AppState and
// AuthState and turns new errors and notices of AppState into toasts.
class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage(AppController &app, AuthController &auth, QWidget *parent = nullptr);
    ~HomePage() override;

    // The text of the status line for a connection state.
    static QString statusText(ConnState conn);

    void openLoginDialog();
    // The account dialog for the current login.
    void openAccountDialog();

Q_SIGNALS:
    // Screens of their own, opened over this one.
    void settingsRequested();
    void plansRequested();

private:
    void renderApp(const AppState &previous, const AppState &state);
    void renderAuth(const AuthState &state);
    void showStateToasts(const AppState &previous, const AppState &state);
    void onPowerTapped();
    QCoro::Task<void> refreshFromSelector();

    AppController &app_;
    AuthController &auth_;
    PowerButton *power_;
    QLabel *status_;
    SubscriptionBanner *banner_;
    NodeSelector *nodes_;
    ModeSwitch *modes_;
    IconButton *latency_;
    // "TCP 延迟" and "真实延迟": on a right click of the latency button and
    // from the small arrow beside it.
    IconButton *latencyKinds_;
    QMenu *latencyMenu_;
    IconButton *settings_;
    ClipboardImporter *importer_;
    bool refreshing_ = false;
    StateHolder<AppState>::Subscription appSubscription_;
    StateHolder<AuthState>::Subscription authSubscription_;
};
