#include "platform/win/environment_win.h"

#include <windows.h>

namespace win {

std::wstring executablePath()
{
    // The path may exceed MAX_PATH; the call truncates to the buffer and
    // reports a full buffer when it did.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::wstring> environmentVariable(const std::wstring &name)
{
    std::wstring value;
    DWORD size = 256;
    for (;;) {
        value.assign(size, L'\0');
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        if (length < size) {
            value.resize(length);
            return value;
        }
        size = length; // too small: `length` is the room it needs
    }
}

std::wstring temporaryFolder()
{
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(DWORD(path.size()), path.data());
    if (length == 0 || length > path.size())
        return {};
    path.resize(length);
    while (path.size() > 3 && path.back() == L'\\') // keep the root of "C:\"
        path.pop_back();
    return path;
}

std::wstring systemFolder()
{
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0)
        return {};
    std::wstring path(size, L'\0');
    const UINT length = GetSystemDirectoryW(path.data(), size);
    if (length == 0 || length >= size)
        return {};
    path.resize(length);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::wstring systemProgram(const std::wstring &relativePath)
{
    const std::wstring folder = systemFolder();
    return folder.empty() ? std::wstring() : folder + L'\\' + relativePath;
}

std::wstring hostName()
{
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0)
        return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size))
        return {};
    name.resize(size);
    return name;
}

} // namespace win
