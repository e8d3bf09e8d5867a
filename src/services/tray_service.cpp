/*
 * Keeps a system tray icon whose tool tip and context menu mirror the connection state and proxy
 * mode, and turns menu clicks into the shell's callbacks. init() creates and shows the icon,
 * refresh() builds a new tool tip and a whole new menu on every call, and dispose() takes the icon
 * away. Each menu action carries a key that onMenuClicked() matches to a callback, and the mode
 * items read mode_ so their ticks follow the current mode rather than the click.
 */
#include "services/tray_service.h"

#include "window_focus.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

TrayService::TrayService(QWidget *window, TrayCallbacks callbacks, ProxyMode mode, QObject *parent)
    : QObject(parent), window_(window), callbacks_(std::move(callbacks)), mode_(mode)
{
}

TrayService::~TrayService()
{
    // dispose() does nothing when init() never ran or dispose() already did.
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
        return QStringLiteral("PAC 模式");
    case ProxyMode::global:
        return QStringLiteral("全局模式");
    case ProxyMode::tun:
        return QStringLiteral("TUN 模式");
    }
    // Reached only by a value outside the three cases, which gets an empty label.
    return {};
}

QString TrayService::toolTip(bool connected, ProxyMode mode)
{
    // For example, connected in global mode gives "tarvo · 已连接 · 全局模式".
    return QStringLiteral("tarvo · ") + (connected ? QStringLiteral("已连接") : QStringLiteral("未连接"))
           + QStringLiteral(" · ") + modeLabel(mode);
}

void TrayService::init(bool connected, ProxyMode mode)
{
    icon_ = new QSystemTrayIcon(appIcon(), this);
    icon_->setObjectName(QStringLiteral("trayIcon"));
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The right button opens the context menu by itself.
        if (reason == QSystemTrayIcon::Trigger)
            _showWindow();
    });
    // refresh() runs before show() so the icon appears with its tool tip and menu already set.
    refresh(connected, mode);
    icon_->show();
}

QMenu *TrayService::menu() const
{
    return menu_;
}

void TrayService::refresh(bool connected, ProxyMode mode)
{
    mode_ = mode;
    // Before init() only the mode is remembered; the menu is built by the first refresh() after
    // init().
    if (!icon_)
        return;
    icon_->setToolTip(toolTip(connected, mode));

    // The menu has no parent: menu_ owns it, and the next refresh() or dispose() deletes it later.
    auto *menu = new QMenu;
    menu->setObjectName(QStringLiteral("trayMenu"));
    // The key is the action's object name, its data and what onMenuClicked() receives.
    const auto item = [this](QMenu *into, const QString &key, const QString &label) {
        QAction *action = into->addAction(label);
        action->setObjectName(key);
        action->setData(key);
        connect(action, &QAction::triggered, this, [this, key] { onMenuClicked(key); });
        return action;
    };
    item(menu, QStringLiteral("show"), QStringLiteral("显示主界面"));
    menu->addSeparator();
    item(menu, QStringLiteral("toggle"), connected ? QStringLiteral("断开连接") : QStringLiteral("开始连接"));
    menu->addSeparator();
    QMenu *modes = menu->addMenu(QStringLiteral("代理模式"));
    modes->setObjectName(QStringLiteral("modeMenu"));
    const std::pair<const char *, ProxyMode> choices[] = {
        {"mode_pac", ProxyMode::pac}, {"mode_global", ProxyMode::global}, {"mode_tun", ProxyMode::tun}};
    for (const auto &[key, choice] : choices) {
        QAction *action = item(modes, QString::fromLatin1(key), modeLabel(choice));
        action->setCheckable(true);
        action->setChecked(choice == mode);
        // A click toggles the tick by itself; the tick shows the mode only.
        connect(action, &QAction::triggered, action, [this, action, choice = choice] { action->setChecked(choice == mode_); });
    }
    menu->addSeparator();
    item(menu, QStringLiteral("quit"), QStringLiteral("退出 tarvo"));

    icon_->setContextMenu(menu);
    // The old menu may be the one whose click led here: let it finish first.
    if (menu_)
        menu_->deleteLater();
    menu_ = menu;
}

void TrayService::dispose()
{
    if (!icon_)
        return;
    // Cuts the activated connection so no click reaches this object during teardown.
    icon_->disconnect(this);
    icon_->hide();
    icon_->setContextMenu(nullptr);
    delete icon_;
    icon_ = nullptr;
    // menu_ is a QPointer, so a menu already deleted is skipped.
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
    // An unknown key or an empty callback does nothing.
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
