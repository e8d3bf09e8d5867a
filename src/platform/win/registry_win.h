#pragma once

#include "platform/internet_options.h"
#include "platform/user_registry.h"

#include <functional>

namespace win {

// HKEY_CURRENT_USER through the Win32 registry calls.
class Win32UserRegistry : public registry::UserRegistry {
public:
    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override;
    std::wstring errorText(long code) override;
};

// InternetSetOptionW with a null Internet handle, a null buffer and a length
// of 0.
class WinInetOptions : public InternetOptions {
public:
    // InternetSetOptionW's shape: handle, option, buffer, buffer length.
    using SetOption = std::function<bool(void *handle, unsigned long option, void *buffer,
                                         unsigned long length)>;

    // The real one, looked up in wininet.dll at each call.
    WinInetOptions();
    // Another function in its place (tests record the calls).
    explicit WinInetOptions(SetOption setOption);

    bool notify(unsigned long option) override;

private:
    SetOption setOption_;
};

} // namespace win
