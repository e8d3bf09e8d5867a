#pragma once

#include "platform/system_proxy.h"

#include <memory>

class InternetOptions;
namespace registry {
class UserRegistry;
}

// The system proxy of Windows: the values of the current user's Internet
// Settings key ("ProxyEnable", "ProxyServer", "ProxyOverride",
// "AutoConfigURL"), each change followed by the two InternetSetOptionW
// notices (settings changed, then refresh) that make running programs read
// them again. Written over the registry interface, so the same policy runs on
// the Win32 registry and on a test registry.
class RegistrySystemProxy : public SystemProxy {
public:
    static const wchar_t *const settingsKey;

    RegistrySystemProxy(std::unique_ptr<registry::UserRegistry> registry, std::unique_ptr<InternetOptions> options);
    ~RegistrySystemProxy() override;

    void setGlobal(const QString &server, const QStringList &bypass) override;
    void setPacUrl(const QString &url) override;
    void clear() override;
    ProxySettings current() const override;
    std::unique_ptr<CrashAction> prepareCrashClear() override;

private:
    struct Write;
    // Writes in order and stops at the first failure, which is thrown; the
    // deletes may fail (a missing value is no failure). Running programs are
    // told only when everything was written.
    void apply(std::initializer_list<Write> writes, std::initializer_list<const wchar_t *> deletes);
    void notifyPrograms();

    std::unique_ptr<registry::UserRegistry> registry_;
    std::unique_ptr<InternetOptions> options_;
};
