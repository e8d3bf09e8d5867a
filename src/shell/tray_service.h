#pragma once

#include "models/proxy_mode.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

class QAction;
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
// connection is up and the proxy mode, passes menu choices on, and tells
// the user what happened while the window is hidden.
class TrayService : public QObject {
    Q_OBJECT
public:
    TrayService(QWidget *window, TrayCallbacks callbacks, ProxyMode mode, QObject *parent = nullptr);
    ~TrayService() override;

    // Sets the icon, starts receiving the tray's events and shows the first
    // tool tip and menu.
    void init(bool connected, ProxyMode mode);
    // Remembers the mode, sets the icon and the tool tip, and updates the
    // menu's entries in place (an open menu stays open).
    void refresh(bool connected, ProxyMode mode);
    // The live speeds for the tool tip's second line; empty: none.
    void setSpeeds(const QString &speeds);
    // A notification from the tray icon.
    void notify(const QString &message, bool isError);
    // Stops receiving events and removes the icon.
    void dispose();

    // `speeds`, when given, goes on a line of its own.
    static QString toolTip(bool connected, ProxyMode mode, const QString &speeds = {});
    // The program's icon: the tray's, the window's and the taskbar's.
    static QIcon appIcon();
    // The tray's icon: the program's, with a green dot while connected.
    static QIcon statusIcon(bool connected);
    static QString modeLabel(ProxyMode mode);

    QSystemTrayIcon *icon() const { return icon_; }
    QMenu *menu() const;
    ProxyMode mode() const { return mode_; }

    // Shows the window when hidden, then focuses it.
    void _showWindow();

Q_SIGNALS:
    // A notification was handed to the system tray.
    void notified(const QString &message, bool isError);

private:
    void buildMenu();
    void onMenuClicked(const QString &key);

    QPointer<QWidget> window_;
    TrayCallbacks callbacks_;
    ProxyMode mode_;
    QSystemTrayIcon *icon_ = nullptr;
    QPointer<QMenu> menu_;
    QAction *toggleAction_ = nullptr;
    QList<std::pair<ProxyMode, QAction *>> modeActions_;
    QIcon connectedIcon_;
    QIcon disconnectedIcon_;
    std::optional<bool> shownConnected_;
    bool connected_ = false;
    QString speeds_;
};
