#include "platform/win/registry_win.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace win {

namespace {

class Win32Key : public registry::Key {
public:
    explicit Win32Key(HKEY key) : key_(key) {}
    Win32Key(const Win32Key &) = delete;
    Win32Key &operator=(const Win32Key &) = delete;
    ~Win32Key() override { RegCloseKey(key_); }

    long setDword(const std::wstring &name, std::uint32_t value) override
    {
        const DWORD data = value;
        return RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data),
                              sizeof data);
    }

    long setString(const std::wstring &name, const std::wstring &value) override
    {
        // The size counts the terminating null, as REG_SZ readers expect.
        const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                              bytes);
    }

    long query(const std::wstring &name, registry::Value &value) override
    {
        DWORD type = 0;
        DWORD size = 0;
        LONG status = RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        // Room for a terminator that a string written by another program may lack.
        std::vector<BYTE> data(size + sizeof(wchar_t));
        size = DWORD(data.size());
        status = RegQueryValueExW(key_, name.c_str(), nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS)
            return status;
        value = registry::Value{};
        if (type == REG_DWORD && size >= sizeof(DWORD)) {
            value.type = registry::ValueType::dword;
            std::memcpy(&value.dword, data.data(), sizeof(DWORD));
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            value.type = registry::ValueType::string;
            std::wstring text(size / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            value.text = std::move(text);
        }
        return ERROR_SUCCESS;
    }

    long deleteValue(const std::wstring &name) override { return RegDeleteValueW(key_, name.c_str()); }

private:
    HKEY key_;
};

bool callInternetSetOption(void *handle, unsigned long option, void *buffer, unsigned long length)
{
    using SetOptionW = BOOL(WINAPI *)(void *, DWORD, void *, DWORD);
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return false;
    auto setOption = reinterpret_cast<SetOptionW>(
        reinterpret_cast<void *>(GetProcAddress(wininet, "InternetSetOptionW")));
    const bool ok = setOption && setOption(handle, option, buffer, length);
    FreeLibrary(wininet);
    return ok;
}

} // namespace

long Win32UserRegistry::openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key)
{
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (status == ERROR_SUCCESS)
        key = std::make_unique<Win32Key>(opened);
    return status;
}

std::wstring Win32UserRegistry::errorText(long code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0,
                                        nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        text = L"Windows error";
    return text + L" (error " + std::to_wstring(code) + L")";
}

WinInetOptions::WinInetOptions() : setOption_(callInternetSetOption) {}

WinInetOptions::WinInetOptions(SetOption setOption) : setOption_(std::move(setOption)) {}

bool WinInetOptions::notify(unsigned long option)
{
    return setOption_(nullptr, option, nullptr, 0);
}

} // namespace win
