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
    // Holds the key open from now on and copies the names, so that the crash
    // handler only calls RegSetValueExW and RegDeleteValueW.
    std::unique_ptr<CrashAction>
    prepareCrashReset(const std::wstring &path, const std::vector<std::pair<std::wstring, std::uint32_t>> &dwords,
                      const std::vector<std::wstring> &deletes) override;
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
    // Loads wininet.dll and finds the function now; the crash handler only
    // calls it.
    std::unique_ptr<CrashAction> prepareCrashNotify(const std::vector<unsigned long> &options) override;

private:
    SetOption setOption_;
    bool real_ = false;
};

} // namespace win
