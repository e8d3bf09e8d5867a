// Points the system-proxy stand-in at the inbound as a connect does, with the
// crash guard installed, and then crashes.
// Usage: crash_helper <registry file> <abort|null-write|throw> [disarmed]
// With "disarmed" the proxy is cleared again before, and the user then sets
// a proxy of their own, which the crash must leave alone.

#include "platform/crash_guard.h"
#include "platform/internet_options.h"
#include "platform/portable/file_registry.h"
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    // No core files from the crashes on purpose.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    crash_guard::install();
    const QString file = QString::fromLocal8Bit(argv[1]);
    SystemProxyService proxy(std::make_unique<FileUserRegistry>(file), std::make_unique<NoInternetOptions>());
    QCoro::waitFor(proxy.enableGlobal());
    if (argc > 3 && std::strcmp(argv[3], "disarmed") == 0) {
        QCoro::waitFor(proxy.disable());
        FileUserRegistry registry(file);
        std::unique_ptr<registry::Key> key;
        registry.openKey(SystemProxyService::settingsKey, key);
        key->setDword(L"ProxyEnable", 1);
        key->setString(L"ProxyServer", L"10.0.0.8:3128");
    }
    std::fflush(nullptr);

    const char *way = argv[2];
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
