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

class PreparedRegistryReset : public CrashAction {
public:
    PreparedRegistryReset(HKEY key, std::vector<std::pair<std::wstring, std::uint32_t>> dwords,
                          std::vector<std::wstring> deletes)
        : key_(key), dwords_(std::move(dwords)), deletes_(std::move(deletes))
    {
    }
    PreparedRegistryReset(const PreparedRegistryReset &) = delete;
    PreparedRegistryReset &operator=(const PreparedRegistryReset &) = delete;
    ~PreparedRegistryReset() override { RegCloseKey(key_); }

    void run() noexcept override
    {
        for (const auto &[name, value] : dwords_) {
            const DWORD data = value;
            RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof data);
        }
        for (const std::wstring &name : deletes_)
            RegDeleteValueW(key_, name.c_str());
    }

private:
    HKEY key_;
    std::vector<std::pair<std::wstring, std::uint32_t>> dwords_;
    std::vector<std::wstring> deletes_;
};

using SetOptionW = BOOL(WINAPI *)(void *, DWORD, void *, DWORD);

class PreparedNotify : public CrashAction {
public:
    PreparedNotify(HMODULE wininet, SetOptionW setOption, WinInetOptions::SetOption replacement,
                   std::vector<unsigned long> options)
        : wininet_(wininet), setOption_(setOption), replacement_(std::move(replacement)), options_(std::move(options))
    {
    }
    PreparedNotify(const PreparedNotify &) = delete;
    PreparedNotify &operator=(const PreparedNotify &) = delete;
    ~PreparedNotify() override
    {
        if (wininet_)
            FreeLibrary(wininet_);
    }

    void run() noexcept override
    {
        for (const unsigned long option : options_) {
            if (setOption_)
                setOption_(nullptr, option, nullptr, 0);
            else if (replacement_)
                replacement_(nullptr, option, nullptr, 0);
        }
    }

private:
    HMODULE wininet_;
    SetOptionW setOption_;
    WinInetOptions::SetOption replacement_;
    std::vector<unsigned long> options_;
};

bool callInternetSetOption(void *handle, unsigned long option, void *buffer, unsigned long length)
{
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

std::unique_ptr<CrashAction>
Win32UserRegistry::prepareCrashReset(const std::wstring &path,
                                     const std::vector<std::pair<std::wstring, std::uint32_t>> &dwords,
                                     const std::vector<std::wstring> &deletes)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<PreparedRegistryReset>(opened, dwords, deletes);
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

WinInetOptions::WinInetOptions() : setOption_(callInternetSetOption), real_(true) {}

WinInetOptions::WinInetOptions(SetOption setOption) : setOption_(std::move(setOption)) {}

bool WinInetOptions::notify(unsigned long option)
{
    return setOption_(nullptr, option, nullptr, 0);
}

std::unique_ptr<CrashAction> WinInetOptions::prepareCrashNotify(const std::vector<unsigned long> &options)
{
    if (!real_)
        return std::make_unique<PreparedNotify>(nullptr, nullptr, setOption_, options);
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return nullptr;
    auto setOption
        = reinterpret_cast<SetOptionW>(reinterpret_cast<void *>(GetProcAddress(wininet, "InternetSetOptionW")));
    if (!setOption) {
        FreeLibrary(wininet);
        return nullptr;
    }
    return std::make_unique<PreparedNotify>(wininet, setOption, nullptr, options);
}

} // namespace win
