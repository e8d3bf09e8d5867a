#include "platform/registry_system_proxy.h"

#include "common/errors.h"
#include "platform/crash_guard.h"
#include "platform/internet_options.h"
#include "platform/user_registry.h"

#include <optional>
#include <variant>

const wchar_t *const RegistrySystemProxy::settingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct RegistrySystemProxy::Write {
    const wchar_t *name;
    std::variant<std::uint32_t, std::wstring> value;
};

RegistrySystemProxy::RegistrySystemProxy(std::unique_ptr<registry::UserRegistry> registry,
                                         std::unique_ptr<InternetOptions> options)
    : registry_(std::move(registry)), options_(std::move(options))
{
}

RegistrySystemProxy::~RegistrySystemProxy() = default;

void RegistrySystemProxy::setGlobal(const QString &server, const QStringList &bypass)
{
    apply({{L"ProxyEnable", std::uint32_t(1)},
           {L"ProxyServer", server.toStdWString()},
           {L"ProxyOverride", bypass.join(u';').toStdWString()}},
          {L"AutoConfigURL"});
}

// The server and bypass list stay as they were.
void RegistrySystemProxy::setPacUrl(const QString &url)
{
    apply({{L"ProxyEnable", std::uint32_t(0)}, {L"AutoConfigURL", url.toStdWString()}}, {});
}

void RegistrySystemProxy::clear()
{
    apply({{L"ProxyEnable", std::uint32_t(0)}, {L"ProxyServer", std::wstring()}, {L"ProxyOverride", std::wstring()}},
          {L"AutoConfigURL", L"ProxyServer", L"ProxyOverride"});
}

ProxySettings RegistrySystemProxy::current() const
{
    std::unique_ptr<registry::Key> key;
    if (registry_->openKey(settingsKey, key) != registry::success)
        return {};
    const auto text = [&key](const wchar_t *name) -> std::optional<QString> {
        registry::Value value;
        if (key->query(name, value) != registry::success || value.type != registry::ValueType::string)
            return std::nullopt;
        return QString::fromStdWString(value.text);
    };
    registry::Value enable;
    const bool enabled = key->query(L"ProxyEnable", enable) == registry::success
        && enable.type == registry::ValueType::dword && enable.dword == 1;
    ProxySettings settings;
    if (enabled)
        settings.globalServer = text(L"ProxyServer").value_or(QString());
    settings.pacUrl = text(L"AutoConfigURL").value_or(QString());
    return settings;
}

// The end state of clear(), reached in fewer steps.
std::unique_ptr<CrashAction> RegistrySystemProxy::prepareCrashClear()
{
    std::vector<std::unique_ptr<CrashAction>> steps;
    steps.push_back(registry_->prepareCrashReset(settingsKey, {{L"ProxyEnable", 0}},
                                                 {L"AutoConfigURL", L"ProxyServer", L"ProxyOverride"}));
    steps.push_back(options_->prepareCrashNotify({InternetOptions::settingsChanged, InternetOptions::refresh}));
    return crash_guard::inSequence(std::move(steps));
}

void RegistrySystemProxy::apply(std::initializer_list<Write> writes, std::initializer_list<const wchar_t *> deletes)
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
            fail(status); // the key closes with `key`; nothing is notified
    }
    for (const wchar_t *name : deletes)
        key->deleteValue(name);
    key.reset();
    notifyPrograms();
}

void RegistrySystemProxy::notifyPrograms()
{
    options_->notify(InternetOptions::settingsChanged);
    options_->notify(InternetOptions::refresh);
}
