#include "services/system_proxy_service.h"

#include "common/console.h"
#include "common/errors.h"
#include "platform/crash_guard.h"
#include "platform/system_facilities.h"
#include "platform/system_proxy.h"
#include "services/debug_log_service.h"

const QString SystemProxyService::server = QStringLiteral("127.0.0.1:20809");
const QStringList SystemProxyService::bypass = {QStringLiteral("<local>"), QStringLiteral("localhost"),
                                                QStringLiteral("127.*"), QStringLiteral("10.*"),
                                                QStringLiteral("192.168.*")};
const QString SystemProxyService::unavailableNotice
    = QStringLiteral("当前桌面无法自动设置系统代理，请在浏览器中手动使用 HTTP 代理 127.0.0.1:20809");

SystemProxyService::SystemProxyService() : SystemProxyService(makeSystemProxy()) {}

SystemProxyService::SystemProxyService(std::unique_ptr<SystemProxy> proxy) : proxy_(std::move(proxy)) {}

SystemProxyService::~SystemProxyService() = default;

QCoro::Task<void> SystemProxyService::enableGlobal()
{
    if (available()) {
        proxy_->setGlobal(server, bypass);
        armCrashClear();
    }
    co_return;
}

QCoro::Task<void> SystemProxyService::enablePac(QString pacUrl)
{
    if (available()) {
        proxy_->setPacUrl(pacUrl);
        armCrashClear();
    }
    co_return;
}

QCoro::Task<void> SystemProxyService::disable()
{
    if (proxy_)
        proxy_->clear();
    crash_guard::arm(nullptr);
    co_return;
}

QCoro::Task<void> SystemProxyService::forceCleanup()
{
    try {
        co_await disable();
    } catch (...) {
        consoleLine(QStringLiteral("[SystemProxy] Force cleanup failed: ") + errorText(std::current_exception()));
    }
}

bool SystemProxyService::pointsAtUs(const QString &pacOrigin) const
{
    if (!proxy_)
        return false;
    const ProxySettings settings = proxy_->current();
    return settings.globalServer == server || settings.pacUrl.startsWith(pacOrigin, Qt::CaseInsensitive);
}

void SystemProxyService::setNoticeHandler(Notice notice)
{
    notice_ = std::move(notice);
}

bool SystemProxyService::available()
{
    if (proxy_)
        return true;
    if (!told_) {
        told_ = true;
        DebugLogService::log(QStringLiteral("[SystemProxy] 当前桌面没有可设置的系统代理，未设置"));
        if (notice_)
            notice_(unavailableNotice);
    }
    return false;
}

void SystemProxyService::armCrashClear()
{
    crash_guard::arm(proxy_->prepareCrashClear());
}
