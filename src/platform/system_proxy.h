#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class CrashAction;

// What the desktop's proxy settings send traffic to now.
struct ProxySettings {
    // "host:port" of the proxy every connection takes; empty when none is on.
    QString globalServer;
    // The proxy auto-config script's address; empty when none is set.
    QString pacUrl;
};

// The current user's system-wide proxy settings, as browsers and other
// programs of the desktop read them. Every change throws PlatformError with
// the system's text when it cannot be made.
class SystemProxy {
public:
    virtual ~SystemProxy() = default;

    // Every connection through `server` ("host:port"), except to the hosts
    // of `bypass`: patterns such as "localhost", "10.*" and "<local>" (host
    // names without a dot), each side translating them into its own form.
    virtual void setGlobal(const QString &server, const QStringList &bypass) = 0;
    // Connections as the script at `url` decides.
    virtual void setPacUrl(const QString &url) = 0;
    // Direct connections again; what the settings pointed at is forgotten.
    virtual void clear() = 0;
    // Nothing when the settings cannot be read.
    virtual ProxySettings current() const = 0;
    // clear(), prepared now for a crash handler (see platform/crash_guard.h);
    // it reflects the settings as they are when it is prepared. Null where
    // it cannot be prepared.
    virtual std::unique_ptr<CrashAction> prepareCrashClear() = 0;
};
