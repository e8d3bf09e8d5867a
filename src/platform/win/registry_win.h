#pragma once

#include "platform/internet_options.h"
#include "platform/user_registry.h"

namespace win {

// HKEY_CURRENT_USER through the Win32 registry calls.
class Win32UserRegistry : public registry::UserRegistry {
public:
    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override;
    std::wstring errorText(long code) override;
};

// InternetSetOptionW, looked up in wininet.dll at the time of the call.
class WinInetOptions : public InternetOptions {
public:
    bool notify(unsigned long option) override;
};

} // namespace win
