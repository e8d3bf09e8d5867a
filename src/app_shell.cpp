#include "app_shell.h"

#include "common/async.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/service_container.h"
#include "common/startup_trace.h"
#include "i18n/user_message.h"
#include "pages/home_page.h"
#include "pages/page.h"
#include "pages/plan_page.h"
#include "pages/settings_page.h"
#include "pages/traffic_format.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "platform/show_requests.h"
#include "platform/termination_requests.h"
#include "controllers/account_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/preferences_controller.h"
#include "services/debug_log_service.h"
#include "services/system_proxy_service.h"
#include "services/update_service.h"
#include "shell/tray_service.h"
#include "window_focus.h"

#include <QCloseEvent>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <cstdio>
#include <optional>
#include <utility>

namespace {

bool isConnected(const AppState &state)
{
    return state.conn == ConnState::connected;
}

// Resumes on a later turn of the event loop, out of whatever event handler
// or menu click started the caller.
QCoro::Task<void> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// What the home screen's toasts said that the user should hear about even
// with the window hidden: an error (a lost connection is one) or a kick-out.
std::optional<std::pair<QString, bool>> trayNotice(const AppState &previous, const AppState &state)
{
    if (state.lastError && state.lastError != previous.lastError)
        return std::pair(state.lastError->text(), true);
    if (state.lastInfo && state.lastInfo->kind() == MessageKind::kickedOut && state.lastInfo != previous.lastInfo)
        return std::pair(state.lastInfo->text(), false);
    return std::nullopt;
}

} // namespace

AppShell::AppShell(ServiceContainer &services, QWidget *window, std::function<void()> endProcess)
    : QWidget(window), app_(services.get<AppController>()), auth_(services.get<AuthController>()),
      account_(services.get<AccountController>()), preferences_(services.get<PreferencesController>()), systemProxy_(services.get<SystemProxyService>()),
      updates_(services.get<UpdateService>()), window_(window),
      endProcess_(std::move(endProcess))
{
    setObjectName(QStringLiteral("appShell"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(this);
    home_ = new HomePage(app_, auth_, navigator_);
    navigator_->addWidget(home_);
    layout->addWidget(navigator_);

    connect(home_, &HomePage::settingsRequested, this, [this] { navigator_->push(new SettingsPage(app_, auth_, account_, preferences_, updates_)); });
    connect(home_, &HomePage::plansRequested, this, [this] { navigator_->push(new PlanPage(account_)); });

    // The installer of an update replaces the program's files: make way, on
    // a later turn, out of the download's own signals.
    connect(
        &updates_, &UpdateService::installerStarted, this,
        [this] {
            if (!quitting_)
                startWithoutWaiting(quit(), QStringLiteral("更新后退出"));
        },
        Qt::QueuedConnection);

    // Closing the window raises an event instead of closing it.
    window->installEventFilter(this);

    // A second start of the program brings this window forward.
    showRequests_ = new ShowRequestListener(showRequestServerName(), this);
    connect(showRequests_, &ShowRequestListener::showRequested, this, [this] {
        if (window_ && !quitting_)
            bringWindowForward(window_);
    });

    // The system ending the program (Ctrl+C, a terminal closed, the session
    // ending) goes through the same quit as the tray, so the system proxy
    // is never left pointing at a core that is gone.
    connect(new TerminationRequests(this), &TerminationRequests::requested, this, [this](int signal) {
        DebugLogService::log(QStringLiteral("[app] 收到系统的结束请求 (signal %1)，断开连接后退出").arg(signal));
        if (!quitting_)
            startWithoutWaiting(quit(), QStringLiteral("退出"));
    });
#if QT_CONFIG(sessionmanager)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        DebugLogService::log(QStringLiteral("[app] 会话即将结束，清除系统代理"));
        // The proxy settings are written before this returns; the rest of
        // the quit follows if the session leaves time for it.
        systemProxy_.forceCleanupBlocking();
        if (!quitting_)
            startWithoutWaiting(quit(), QStringLiteral("退出"));
    });
#endif
}

AppShell::~AppShell()
{
    if (window_)
        window_->removeEventFilter(this);
}

void AppShell::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (firstFrameSeen_)
        return;
    firstFrameSeen_ = true;
    startup_trace::mark("first-frame");
    QTimer::singleShot(0, this, [this] { startWithoutWaiting(firstFrameStartUp(), QStringLiteral("启动")); });
}

QCoro::Task<void> AppShell::firstFrameStartUp()
{
    if (startupDone_)
        co_return;
    startupDone_ = true;
    QPointer<AppShell> self(this);
    try {
        co_await app_.bootstrap();
    } catch (...) {
        consoleLine(QStringLiteral("[app] 启动失败: ") + errorText(std::current_exception()));
        if (self)
            Q_EMIT startupFinished();
        co_return;
    }
    if (!self)
        co_return;
    if (startup_trace::enabled() && window_) {
        window_->repaint();
        startup_trace::mark("nodes-shown");
    }
    startWithoutWaiting(auth_.bootstrap(), QStringLiteral("登录检查"));
    co_await setUpTray();
    if (!self)
        co_return;
    startWithoutWaiting(announceUpdate(), QStringLiteral("检查更新"));
    Q_EMIT startupFinished();
}

QCoro::Task<void> AppShell::announceUpdate()
{
    QPointer<AppShell> self(this);
    const std::optional<ReleaseManifest> newer = co_await updates_.checkIfDue(QDateTime::currentDateTimeUtc());
    if (self && newer && !quitting_)
        Toaster::of(home_).queue(tr("发现新版本 %1，可在“设置”中更新").arg(newer->version.toString()), ToastKind::info,
                                 std::chrono::seconds(6));
}

QCoro::Task<void> AppShell::setUpTray()
{
    AppController &app = app_;
    TrayCallbacks callbacks{
        [&app] { startWithoutWaiting(app.toggleConnection(), QStringLiteral("托盘连接")); },
        [&app](ProxyMode mode) { startWithoutWaiting(app.setMode(mode), QStringLiteral("托盘切换模式")); },
        [this] { startWithoutWaiting(quit(), QStringLiteral("退出")); },
    };
    tray_ = std::make_unique<TrayService>(window_, std::move(callbacks), app.state().mode);
    tray_->init(isConnected(app.state()), app.state().mode);
    traySubscription_ = app.subscribe([this](const AppState &previous, const AppState &state) {
        if (!tray_)
            return;
        // Latency results alone come many times a second: the menu follows
        // only what it shows.
        if (isConnected(previous) != isConnected(state) || previous.mode != state.mode)
            tray_->refresh(isConnected(state), state.mode);
        if (window_ && (!window_->isVisible() || window_->isMinimized()))
            if (const auto notice = trayNotice(previous, state))
                tray_->notify(notice->first, notice->second);
    });
    trayTrafficSubscription_ = app.traffic().subscribe([this](const TrafficState &, const TrafficState &traffic) {
        if (tray_)
            tray_->setSpeeds(traffic.measuring ? speedLine(traffic) : QString());
    });
    co_return;
}

QCoro::Task<void> AppShell::quit()
{
    quitting_ = true;
    co_await shutDown();
}

QCoro::Task<void> AppShell::shutDown()
{
    QPointer<AppShell> self(this);
    try {
        // Whether to connect at the next start.
        const bool connected = app_.state().conn == ConnState::connected;
        QCoro::Task<void> remembering = app_.routing().rememberConnection(connected);
        co_await remembering;
        co_await app_.disconnect();
    } catch (...) {
        // Nothing stops the quit.
    }
    co_await nextTurn();
    if (!self)
        co_return;
    traySubscription_.reset();
    trayTrafficSubscription_.reset();
    if (tray_) {
        tray_->dispose();
        tray_.reset();
    }
    // Destroying the window destroys this shell too: take what is needed first.
    std::function<void()> endProcess = endProcess_;
    QPointer<QWidget> window = window_;
    if (window) {
        window->removeEventFilter(this);
        window->hide();
        window->deleteLater();
    }
    if (endProcess)
        endProcess();
}

bool AppShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_ && event->type() == QEvent::Close) {
        event->ignore();
        // Without a tray to bring it back from, a hidden window would be
        // lost: closing then quits.
        if (!quitting_ && tray_ && QSystemTrayIcon::isSystemTrayAvailable()) {
            window_->hide();
        } else if (!quitting_) {
            quitting_ = true;
            startWithoutWaiting(shutDown(), QStringLiteral("退出"));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

