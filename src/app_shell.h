#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "common/state_holder.h"
#include "controllers/app_controller.h"

#include <functional>
#include <memory>

class AccountController;
class AuthController;
class HomePage;
class Navigator;
class ShowRequestListener;
class ServiceContainer;
class PreferencesController;
class SystemProxyService;
class TrayService;
class UpdateService;

// The window's content: the home screen (with the pages opened over it), the
// start-up work after the first frame, the tray, and what closing means:
// the close button hides the window to the tray (or quits where there is no
// tray); "退出 tarvo" stops everything and ends the process.
class AppShell : public QWidget {
    Q_OBJECT
public:
    // `window` is the main window, whose close button the shell takes over;
    // `endProcess` runs once the quit sequence has destroyed it. The screens
    // get their controllers from `services`.
    AppShell(ServiceContainer &services, QWidget *window, std::function<void()> endProcess);
    ~AppShell() override;

    HomePage *home() const { return home_; }
    Navigator *navigator() const { return navigator_; }
    TrayService *tray() const { return tray_.get(); }
    bool isStartupDone() const { return startupDone_; }
    bool isQuitting() const { return quitting_; }
    ShowRequestListener *showRequests() const { return showRequests_; }

    // The tray's "退出 tarvo".
    QCoro::Task<void> quit();

Q_SIGNALS:
    // The first-frame start-up has finished (or stopped at an error).
    void startupFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> firstFrameStartUp();
    QCoro::Task<void> setUpTray();
    // The daily update check; a newer version is announced in a toast.
    QCoro::Task<void> announceUpdate();
    // Quit steps 2 to 4: disconnect, remove the tray icon, destroy the window.
    QCoro::Task<void> shutDown();

    AppController &app_;
    AuthController &auth_;
    AccountController &account_;
    PreferencesController &preferences_;
    SystemProxyService &systemProxy_;
    UpdateService &updates_;
    QPointer<QWidget> window_;
    std::function<void()> endProcess_;
    Navigator *navigator_;
    HomePage *home_;
    std::unique_ptr<TrayService> tray_;
    ShowRequestListener *showRequests_ = nullptr;
    StateHolder<AppState>::Subscription traySubscription_;
    StateHolder<TrafficState>::Subscription trayTrafficSubscription_;
    bool firstFrameSeen_ = false;
    bool startupDone_ = false;
    bool quitting_ = false;
};
