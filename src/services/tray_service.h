#pragma once

#include "models/proxy_mode.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// What the tray's menu asks the shell to do.
struct TrayCallbacks {
    std::function<void()> onToggle;
    std::function<void(ProxyMode)> onSetMode;
    std::function<void()> onQuit;
};

// The tray icon with its tool tip and context menu. It mirrors whether the
// connection is up and the proxy mode, and passes menu choices on.
class TrayService : public QObject {
    Q_OBJECT
public:
    TrayService(QWidget *window, TrayCallbacks callbacks, ProxyMode mode, QObject *parent = nullptr);
    ~TrayService() override;

    // Sets the icon, starts receiving the tray's events and shows the first
    // tool tip and menu.
    void init(bool connected, ProxyMode mode);
    // Remembers the mode, sets the tool tip, then replaces the whole menu.
    void refresh(bool connected, ProxyMode mode);
    // Stops receiving events and removes the icon.
    void dispose();

    static QString toolTip(bool connected, ProxyMode mode);
    // The program's icon: the tray's, the window's and the taskbar's.
    static QIcon appIcon();
    static QString modeLabel(ProxyMode mode);

    QSystemTrayIcon *icon() const { return icon_; }
    QMenu *menu() const;
    ProxyMode mode() const { return mode_; }

    // Shows the window when hidden, then focuses it.
    void _showWindow();

private:
    void onMenuClicked(const QString &key);

    QPointer<QWidget> window_;
    TrayCallbacks callbacks_;
    ProxyMode mode_;
    QSystemTrayIcon *icon_ = nullptr;
    QPointer<QMenu> menu_;
};
