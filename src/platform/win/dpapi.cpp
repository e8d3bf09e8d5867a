#include "platform/win/dpapi.h"

#include <windows.h>
#include <dpapi.h>

namespace win {

namespace {

std::optional<std::string> transform(const std::string &input, bool protect)
{
    DATA_BLOB in{DWORD(input.size()), reinterpret_cast<BYTE *>(const_cast<char *>(input.data()))};
    DATA_BLOB out{};
    const BOOL ok = protect
        ? CryptProtectData(&in, L"Tarvo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        return std::nullopt;
    std::string result(reinterpret_cast<const char *>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace

std::optional<std::string> protectForCurrentUser(const std::string &plain)
{
    return transform(plain, true);
}

std::optional<std::string> unprotectForCurrentUser(const std::string &blob)
{
    return transform(blob, false);
}

} // namespace win
