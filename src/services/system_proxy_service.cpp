/*
 * Sets, clears and reads the desktop's system proxy through a SystemProxy backend. Each backend
 * call runs on a SerialWorker, so calls happen one after another off the calling thread. Enabling
 * goes through pointAtUs, which arms the crash guard with the backend's clearing action once the
 * change has been made. disable and both cleanup forms clear the setting and then disarm the guard
 * with null. Without a backend, enabling logs and notifies once through available() and does
 * nothing, while disable only disarms.
 */
#include "services/system_proxy_service.h"

#include "common/errors.h"
#include "common/serial_worker.h"
#include "platform/crash_guard.h"
#include "platform/system_facilities.h"
#include "platform/system_proxy.h"
#include "services/debug_log_service.h"

// pointsAtUs compares the current global server against this exact string.
const QString SystemProxyService::server = QStringLiteral("127.0.0.1:20809");
const QStringList SystemProxyService::bypass = {QStringLiteral("<local>"), QStringLiteral("localhost"),
                                                QStringLiteral("127.*"), QStringLiteral("10.*"),
                                                QStringLiteral("192.168.*")};
const QString SystemProxyService::unavailableNotice
    = QStringLiteral("当前桌面无法自动设置系统代理，请在浏览器中手动使用 HTTP 代理 127.0.0.1:20809");

namespace {

void logCleanupFailure(const std::exception_ptr &failure)
{
    DebugLogService::log(QStringLiteral("[SystemProxy] Force cleanup failed: ") + errorText(failure));
}

} // namespace

SystemProxyService::SystemProxyService() : SystemProxyService(makeSystemProxy()) {}

SystemProxyService::SystemProxyService(std::unique_ptr<SystemProxy> proxy)
    : proxy_(std::move(proxy)), worker_(std::make_unique<SerialWorker>())
{
}

SystemProxyService::~SystemProxyService() = default;

QCoro::Task<void> SystemProxyService::enableGlobal()
{
    if (!available())
        co_return;
    const std::function<void(SystemProxy &)> set = [](SystemProxy &proxy) { proxy.setGlobal(server, bypass); };
    co_await pointAtUs(set);
}

QCoro::Task<void> SystemProxyService::enablePac(QString pacUrl)
{
    if (!available())
        co_return;
    // pacUrl lives in the coroutine frame, which stays alive while the awaited job runs.
    const std::function<void(SystemProxy &)> set = [&pacUrl](SystemProxy &proxy) { proxy.setPacUrl(pacUrl); };
    co_await pointAtUs(set);
}

QCoro::Task<void> SystemProxyService::disable()
{
    if (proxy_) {
        SystemProxy &proxy = *proxy_;
        const std::function<void()> clear = [&proxy] { proxy.clear(); };
        // If clear() throws, the exception leaves here and the guard is not disarmed.
        co_await worker_->run(clear);
    }
    crash_guard::arm(nullptr);
}

QCoro::Task<void> SystemProxyService::forceCleanup()
{
    try {
        co_await disable();
    } catch (...) {
        logCleanupFailure(std::current_exception());
    }
}

void SystemProxyService::forceCleanupBlocking()
{
    try {
        if (proxy_) {
            SystemProxy &proxy = *proxy_;
            // runBlocking returns only after the clear has run, so no event loop turn is needed.
            worker_->runBlocking([&proxy] { proxy.clear(); });
        }
        crash_guard::arm(nullptr);
    } catch (...) {
        logCleanupFailure(std::current_exception());
    }
}

QCoro::Task<bool> SystemProxyService::pointsAtUs(QString pacOrigin)
{
    if (!proxy_)
        co_return false;
    SystemProxy &proxy = *proxy_;
    ProxySettings settings;
    const std::function<void()> read = [&proxy, &settings] { settings = proxy.current(); };
    co_await worker_->run(read);
    co_return settings.globalServer == server || settings.pacUrl.startsWith(pacOrigin, Qt::CaseInsensitive);
}

void SystemProxyService::setNoticeHandler(Notice notice)
{
    notice_ = std::move(notice);
}

bool SystemProxyService::available()
{
    if (proxy_)
        return true;
    // told_ limits the log line and notice to the first refused call of this service.
    if (!told_) {
        told_ = true;
        DebugLogService::log(QStringLiteral("[SystemProxy] 当前桌面没有可设置的系统代理，未设置"));
        if (notice_)
            notice_(unavailableNotice);
    }
    return false;
}

QCoro::Task<void> SystemProxyService::pointAtUs(const std::function<void(SystemProxy &)> &set)
{
    SystemProxy &proxy = *proxy_;
    // crashClear is filled on the worker thread and read only after the await has returned.
    std::unique_ptr<CrashAction> crashClear;
    const std::function<void()> job = [&proxy, &set, &crashClear] {
        set(proxy);
        crashClear = proxy.prepareCrashClear();
    };
    co_await worker_->run(job);
    // If set throws, this is not reached and the guard keeps whatever it held before.
    crash_guard::arm(std::move(crashClear));
}
