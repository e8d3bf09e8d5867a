#include "services/system_proxy_service.h"

#include "common/console.h"
#include "common/errors.h"
#include "platform/crash_guard.h"
#include "platform/internet_options.h"
#include "platform/system_facilities.h"
#include "platform/user_registry.h"

#include <cstdio>
#include <optional>
#include <variant>

const wchar_t *const SystemProxyService::settingsKey
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t *const SystemProxyService::proxyServer = L"127.0.0.1:20809";
const wchar_t *const SystemProxyService::proxyOverride = L"<local>;localhost;127.*;10.*;192.168.*";

struct SystemProxyService::Write {
    const wchar_t *name;
    std::variant<std::uint32_t, std::wstring> value;
};

SystemProxyService::SystemProxyService() : SystemProxyService(makeUserRegistry(), makeInternetOptions()) {}

SystemProxyService::SystemProxyService(std::unique_ptr<registry::UserRegistry> registry,
                                       std::unique_ptr<InternetOptions> options)
    : registry_(std::move(registry)), options_(std::move(options))
{
}

SystemProxyService::~SystemProxyService() = default;

QCoro::Task<void> SystemProxyService::enableGlobal()
{
    apply({{L"ProxyEnable", std::uint32_t(1)},
           {L"ProxyServer", std::wstring(proxyServer)},
           {L"ProxyOverride", std::wstring(proxyOverride)}},
          {L"AutoConfigURL"});
    armCrashReset();
    co_return;
}

QCoro::Task<void> SystemProxyService::enablePac(QString pacUrl)
{
    apply({{L"ProxyEnable", std::uint32_t(0)}, {L"AutoConfigURL", pacUrl.toStdWString()}}, {});
    armCrashReset();
    co_return;
}

QCoro::Task<void> SystemProxyService::disable()
{
    apply({{L"ProxyEnable", std::uint32_t(0)}, {L"ProxyServer", std::wstring()}, {L"ProxyOverride", std::wstring()}},
          {L"AutoConfigURL", L"ProxyServer", L"ProxyOverride"});
    disarmCrashReset();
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
    std::unique_ptr<registry::Key> key;
    if (registry_->openKey(settingsKey, key) != registry::success)
        return false;
    const auto read = [&key](const wchar_t *name) {
        registry::Value value;
        return key->query(name, value) == registry::success ? std::optional(value) : std::nullopt;
    };
    const auto enable = read(L"ProxyEnable");
    const auto server = read(L"ProxyServer");
    const auto pac = read(L"AutoConfigURL");
    const bool global = enable && enable->type == registry::ValueType::dword && enable->dword == 1 && server
        && server->type == registry::ValueType::string && server->text == proxyServer;
    const bool ourPac = pac && pac->type == registry::ValueType::string
        && QString::fromStdWString(pac->text).startsWith(pacOrigin, Qt::CaseInsensitive);
    return global || ourPac;
}

void SystemProxyService::apply(std::initializer_list<Write> writes, std::initializer_list<const wchar_t *> deletes)
{
    auto fail = [this](long code) {
        throw PlatformError(QString::fromStdWString(registry_->errorText(code)));
    };
    std::unique_ptr<registry::Key> key;
    if (const long status = registry_->openKey(settingsKey, key); status != registry::success)
        fail(status);
    for (const Write &write : writes) {
        const long status = std::holds_alternative<std::uint32_t>(write.value)
            ? key->setDword(write.name, std::get<std::uint32_t>(write.value))
            : key->setString(write.name, std::get<std::wstring>(write.value));
        if (status != registry::success)
            fail(status); // the key closes with `key`; nothing is refreshed
    }
    for (const wchar_t *name : deletes)
        key->deleteValue(name); // a missing value is no failure
    key.reset();
    refresh();
}

void SystemProxyService::refresh()
{
    options_->notify(InternetOptions::settingsChanged);
    options_->notify(InternetOptions::refresh);
}

// The end state of disable(), reached in fewer steps.
void SystemProxyService::armCrashReset()
{
    std::vector<std::unique_ptr<CrashAction>> steps;
    steps.push_back(registry_->prepareCrashReset(settingsKey, {{L"ProxyEnable", 0}},
                                                 {L"AutoConfigURL", L"ProxyServer", L"ProxyOverride"}));
    steps.push_back(options_->prepareCrashNotify({InternetOptions::settingsChanged, InternetOptions::refresh}));
    crash_guard::arm(crash_guard::inSequence(std::move(steps)));
}

void SystemProxyService::disarmCrashReset()
{
    crash_guard::arm(nullptr);
}
