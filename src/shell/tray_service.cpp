/*
 * Shows the app in the system tray. init() creates the icon, the menu and both status icons.
 * refresh(), setSpeeds() and notify() show nothing until then, because each does nothing without
 * an icon. refresh() keeps the icon, tooltip, toggle text and mode ticks in line with the
 * connection state and mode, and stores both for later tooltip updates. Menu clicks go by each
 * action's key through onMenuClicked() to the callbacks given at construction. dispose(), which
 * the destructor also runs, takes the icon and the menu down.
 */
#include "shell/tray_service.h"

#include "window_focus.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

TrayService::TrayService(QWidget *window, TrayCallbacks callbacks, ProxyMode mode, QObject *parent)
    : QObject(parent), window_(window), callbacks_(std::move(callbacks)), mode_(mode)
{
}

TrayService::~TrayService()
{
    dispose();
}

QIcon TrayService::appIcon()
{
    return QIcon(QStringLiteral(":/assets/icons/tray.ico"));
}

QString TrayService::modeLabel(ProxyMode mode)
{
    switch (mode) {
    case ProxyMode::pac:
        return tr("PAC 模式");
    case ProxyMode::global:
        return tr("全局模式");
    case ProxyMode::tun:
        return tr("TUN 模式");
    }
    // Reached only for a value outside the enum, which gets an empty label.
    return {};
}

QString TrayService::toolTip(bool connected, ProxyMode mode, const QString &speeds)
{
    QString tip = QStringLiteral("tarvo · ") + (connected ? tr("已连接") : tr("未连接"))
                  + QStringLiteral(" · ") + modeLabel(mode);
    if (!speeds.isEmpty())
        tip += u'\n' + speeds;
    return tip;
}

QIcon TrayService::statusIcon(bool connected)
{
    const QIcon base = appIcon();
    if (!connected)
        return base;
    QIcon icon;
    // One pixmap per common tray size, so the system can pick a sharp one; at 32 px, for example,
    // the green dot is 16 px wide in the bottom-right corner with a 2 px white outline.
    for (const int size : {16, 20, 24, 32, 40, 48, 64}) {
        // copy() gives a pixmap of its own to paint on, apart from the icon's.
        QPixmap pixmap = base.pixmap(size).copy();
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal diameter = size * 0.5;
        const QRectF dot(size - diameter, size - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(QColor(0x2e, 0xb8, 0x5c));
        // Pulled in by half a pixel so the outline sits off the pixmap's edges.
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TrayService::init(bool connected, ProxyMode mode)
{
    connectedIcon_ = statusIcon(true);
    disconnectedIcon_ = statusIcon(false);
    // refresh() below sets the right icon, tooltip and ticks before the icon is shown.
    icon_ = new QSystemTrayIcon(disconnectedIcon_, this);
    icon_->setObjectName(QStringLiteral("trayIcon"));
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The right button opens the context menu by itself.
        if (reason == QSystemTrayIcon::Trigger)
            _showWindow();
    });
    buildMenu();
    refresh(connected, mode);
    icon_->show();
}

QMenu *TrayService::menu() const
{
    return menu_;
}

void TrayService::buildMenu()
{
    // Created without a parent; dispose() deletes it, since the tray icon does not take ownership
    // of its context menu.
    auto *menu = new QMenu;
    menu->setObjectName(QStringLiteral("trayMenu"));
    const auto item = [this](QMenu *into, const QString &key, const QString &label) {
        QAction *action = into->addAction(label);
        action->setObjectName(key);
        action->setData(key);
        connect(action, &QAction::triggered, this, [this, key] { onMenuClicked(key); });
        return action;
    };
    item(menu, QStringLiteral("show"), tr("显示主界面"));
    menu->addSeparator();
    toggleAction_ = item(menu, QStringLiteral("toggle"), tr("开始连接"));
    menu->addSeparator();
    QMenu *modes = menu->addMenu(tr("代理模式"));
    modes->setObjectName(QStringLiteral("modeMenu"));
    const std::pair<const char *, ProxyMode> choices[] = {
        {"mode_pac", ProxyMode::pac}, {"mode_global", ProxyMode::global}, {"mode_tun", ProxyMode::tun}};
    for (const auto &[key, choice] : choices) {
        QAction *action = item(modes, QString::fromLatin1(key), modeLabel(choice));
        action->setCheckable(true);
        // A click toggles the tick by itself; the tick shows the mode only.
        connect(action, &QAction::triggered, action, [this, action, choice = choice] { action->setChecked(choice == mode_); });
        // Each action is kept with its mode, so refresh() can tick the current one.
        modeActions_.append({choice, action});
    }
    menu->addSeparator();
    item(menu, QStringLiteral("quit"), tr("退出 tarvo"));
    icon_->setContextMenu(menu);
    menu_ = menu;
}

void TrayService::refresh(bool connected, ProxyMode mode)
{
    mode_ = mode;
    connected_ = connected;
    if (!icon_)
        return;
    // The icon is replaced only when the state changes; the tooltip, toggle text and ticks are set
    // every time.
    if (shownConnected_ != connected) {
        icon_->setIcon(connected ? connectedIcon_ : disconnectedIcon_);
        shownConnected_ = connected;
    }
    icon_->setToolTip(toolTip(connected, mode, speeds_));
    toggleAction_->setText(connected ? tr("断开连接") : tr("开始连接"));
    for (const auto &[choice, action] : std::as_const(modeActions_))
        action->setChecked(choice == mode);
}

void TrayService::setSpeeds(const QString &speeds)
{
    if (speeds == speeds_)
        return;
    speeds_ = speeds;
    // The speeds are kept even without an icon, so the next refresh() shows them.
    if (icon_)
        icon_->setToolTip(toolTip(connected_, mode_, speeds_));
}

void TrayService::notify(const QString &message, bool isError)
{
    if (!icon_)
        return;
    icon_->showMessage(QStringLiteral("tarvo"), message,
                       isError ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    Q_EMIT notified(message, isError);
}

void TrayService::dispose()
{
    if (!icon_)
        return;
    // Disconnected first, so no activation reaches this object while the icon goes.
    icon_->disconnect(this);
    icon_->hide();
    // Detached before the icon is deleted; the menu itself is deleted later, once the event loop
    // runs, so any event it is handling can finish.
    icon_->setContextMenu(nullptr);
    delete icon_;
    icon_ = nullptr;
    if (menu_)
        menu_->deleteLater();
}

void TrayService::_showWindow()
{
    if (window_)
        bringWindowForward(window_);
}

void TrayService::onMenuClicked(const QString &key)
{
    // Keys whose callback is unset are ignored; a mode action only passes its mode on, and the
    // tick follows once refresh() is called with the new mode.
    if (key == QLatin1String("show"))
        _showWindow();
    else if (key == QLatin1String("toggle") && callbacks_.onToggle)
        callbacks_.onToggle();
    else if (key == QLatin1String("mode_pac") && callbacks_.onSetMode)
        callbacks_.onSetMode(ProxyMode::pac);
    else if (key == QLatin1String("mode_global") && callbacks_.onSetMode)
        callbacks_.onSetMode(ProxyMode::global);
    else if (key == QLatin1String("mode_tun") && callbacks_.onSetMode)
        callbacks_.onSetMode(ProxyMode::tun);
    else if (key == QLatin1String("quit") && callbacks_.onQuit)
        callbacks_.onQuit();
}
