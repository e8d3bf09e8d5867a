// Points the desktop's system proxy at the inbound as a connect does, with the
// crash guard installed, and then crashes.
// Usage: crash_helper <kde KIOSLAVERC | gnome GSETTINGS> <abort|null-write|throw> [disarmed]
// With "disarmed" the proxy is cleared again before, and the user then sets
// a proxy of their own, which the crash must leave alone.

#include "platform/crash_guard.h"
#include "platform/portable/gnome_system_proxy.h"
#include "platform/portable/kde_system_proxy.h"
#include "services/system_proxy_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void throwUncaught()
{
    throw std::runtime_error("uncaught on purpose");
}

std::unique_ptr<SystemProxy> desktopProxy(const char *desktop, const QString &where)
{
    if (std::strcmp(desktop, "gnome") == 0)
        return std::make_unique<GnomeSystemProxy>(where);
    return std::make_unique<KdeSystemProxy>(where, QString(), QString());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4)
        return 2;
    // No core files from the crashes on purpose.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    crash_guard::install();
    const QString where = QString::fromLocal8Bit(argv[2]);
    SystemProxyService proxy(desktopProxy(argv[1], where));
    QCoro::waitFor(proxy.enableGlobal());
    if (argc > 4 && std::strcmp(argv[4], "disarmed") == 0) {
        QCoro::waitFor(proxy.disable());
        desktopProxy(argv[1], where)->setGlobal(QStringLiteral("10.0.0.8:3128"), {});
    }
    std::fflush(nullptr);

    const char *way = argv[3];
    if (std::strcmp(way, "abort") == 0)
        std::abort();
    if (std::strcmp(way, "null-write") == 0) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strcmp(way, "throw") == 0)
        throwUncaught();
    return 3;
}
