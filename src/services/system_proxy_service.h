#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <memory>

class InternetOptions;
namespace registry {
class UserRegistry;
}

// Points the current user's Internet settings at the local core (global
// mode) or at the PAC file, or clears them, and tells running programs.
// While they point at us, a crash of the program clears them too (through
// the crash guard, platform/crash_guard.h, once it is installed).
class SystemProxyService {
public:
    SystemProxyService();
    SystemProxyService(std::unique_ptr<registry::UserRegistry> registry,
                       std::unique_ptr<InternetOptions> options);
    ~SystemProxyService();
    Q_DISABLE_COPY_MOVE(SystemProxyService)

    static const wchar_t *const settingsKey;
    static const wchar_t *const proxyServer;   // "127.0.0.1:20809"
    static const wchar_t *const proxyOverride; // the bypass list

    // Each throws PlatformError with the system's text when the key cannot be
    // opened or a value cannot be written.
    QCoro::Task<void> enableGlobal();
    QCoro::Task<void> enablePac(QString pacUrl);
    QCoro::Task<void> disable();
    // disable(), with any failure printed to the console and swallowed.
    QCoro::Task<void> forceCleanup();
    // Whether the settings still send traffic to this program: the global
    // proxy on its HTTP inbound, or a PAC URL starting with `pacOrigin`
    // ("http://127.0.0.1:10810/"). Settings pointing elsewhere are the
    // user's own. False when the key cannot be read.
    bool pointsAtUs(const QString &pacOrigin) const;

private:
    struct Write;
    void apply(std::initializer_list<Write> writes, std::initializer_list<const wchar_t *> deletes);
    void refresh();
    // Prepares the clearing for a crash handler, or drops it.
    void armCrashReset();
    void disarmCrashReset();

    std::unique_ptr<registry::UserRegistry> registry_;
    std::unique_ptr<InternetOptions> options_;
};
