#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class SystemProxy;

// Points the system proxy at the local core (global mode) or at the PAC
// file, or clears it. While it points at us, a crash of the program clears it
// too (through the crash guard, platform/crash_guard.h, once it is
// installed). Where the desktop has no system proxy this program can set, a
// connect still works: the user is told once, and nothing is set.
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
    // cannot be changed.
    QCoro::Task<void> enableGlobal();
    QCoro::Task<void> enablePac(QString pacUrl);
    QCoro::Task<void> disable();
    // disable(), with any failure printed to the console and swallowed.
    QCoro::Task<void> forceCleanup();
    // Whether the settings still send traffic to this program: the global
    // proxy on its HTTP inbound, or a PAC URL starting with `pacOrigin`
    // ("http://127.0.0.1:10810/"). Settings pointing elsewhere are the
    // user's own. False when they cannot be read.
    bool pointsAtUs(const QString &pacOrigin) const;

    // Where to tell the user, the first time a proxy would be set, that the
    // desktop's system proxy cannot be set here.
    void setNoticeHandler(Notice notice);

private:
    // False, after telling the user once, where there is no system proxy.
    bool available();
    // Prepares the clearing for a crash handler, or drops it.
    void armCrashClear();

    std::unique_ptr<SystemProxy> proxy_;
    Notice notice_;
    bool told_ = false;
};
