#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class SerialWorker;
class SystemProxy;

// Points the system proxy at the local core (global mode) or at the PAC
// file, or clears it. While it points at us, a crash of the program clears it
// too (through the crash guard, platform/crash_guard.h, once it is
// installed). Where the desktop has no system proxy this program can set, a
// connect still works: the user is told once, and nothing is set.
//
// The desktop's settings are read and changed on a thread of their own, one
// change after another (on GNOME each is a settings tool run and waited for),
// so the window keeps painting; the tasks end back on the calling thread.
class SystemProxyService {
public:
    using Notice = std::function<void(const QString &)>;

    static const QString server;      // "127.0.0.1:20809", the HTTP inbound
    static const QStringList bypass;  // hosts that go direct in global mode
    static const QString unavailableNotice;

    // This platform's system proxy.
    SystemProxyService();
    // `proxy` null: there is none here.
    explicit SystemProxyService(std::unique_ptr<SystemProxy> proxy);
    ~SystemProxyService();
    Q_DISABLE_COPY_MOVE(SystemProxyService)

    // Each throws PlatformError with the system's text when the settings
    // cannot be changed; what was written before the failure stays (a
    // failed connect clears it, see AppController::connect).
    QCoro::Task<void> enableGlobal();
    QCoro::Task<void> enablePac(QString pacUrl);
    QCoro::Task<void> disable();
    // disable(), with any failure written to the debug log and swallowed.
    QCoro::Task<void> forceCleanup();
    // disable() with the calling thread blocked until it has ended, failures
    // logged and swallowed: for the session's end, when the event loop may
    // not turn again.
    void forceCleanupBlocking();
    // Whether the settings still send traffic to this program: the global
    // proxy on its HTTP inbound, or a PAC URL starting with `pacOrigin`
    // ("http://127.0.0.1:10810/"). Settings pointing elsewhere are the
    // user's own. False when they cannot be read.
    QCoro::Task<bool> pointsAtUs(QString pacOrigin);

    // Where to tell the user, the first time a proxy would be set, that the
    // desktop's system proxy cannot be set here.
    void setNoticeHandler(Notice notice);

private:
    // False, after telling the user once, where there is no system proxy.
    bool available();
    // Runs `set` on the worker, then arms the crash guard with the clearing.
    QCoro::Task<void> pointAtUs(const std::function<void(SystemProxy &)> &set);

    std::unique_ptr<SystemProxy> proxy_;
    // Declared after the proxy, so it ends (running what is queued) first.
    std::unique_ptr<SerialWorker> worker_;
    Notice notice_;
    bool told_ = false;
};
