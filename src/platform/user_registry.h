#pragma once

#include "platform/crash_guard.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The current user's registry (HKEY_CURRENT_USER), reduced to what the
// program needs. Plain C++: the Windows side implements it with Win32 calls.
// Operations return the system's error code; 0 means success.
namespace registry {

constexpr long success = 0;
constexpr long fileNotFound = 2; // ERROR_FILE_NOT_FOUND: a missing key or value
constexpr long accessDenied = 5; // ERROR_ACCESS_DENIED
constexpr long notSupported = 50; // ERROR_NOT_SUPPORTED
constexpr long invalidParameter = 87; // ERROR_INVALID_PARAMETER

enum class ValueType { string, dword, other };

struct Value {
    ValueType type = ValueType::other;
    std::wstring text;      // for string values
    std::uint32_t dword = 0; // for DWORD values
};

// An open key; closed when destroyed.
class Key {
public:
    virtual ~Key() = default;
    virtual long setDword(const std::wstring &name, std::uint32_t value) = 0;
    virtual long setString(const std::wstring &name, const std::wstring &value) = 0;
    // Fills `value` when the value exists.
    virtual long query(const std::wstring &name, Value &value) = 0;
    virtual long deleteValue(const std::wstring &name) = 0;
};

class UserRegistry {
public:
    virtual ~UserRegistry() = default;
    // Opens an existing key below HKEY_CURRENT_USER with full access; it is
    // never created.
    virtual long openKey(const std::wstring &path, std::unique_ptr<Key> &key) = 0;
    // The system's text for an error code.
    virtual std::wstring errorText(long code) = 0;

    // A change to the values of an existing key, prepared now for a crash
    // handler to make (see platform/crash_guard.h): `dwords` written,
    // `deletes` removed. Nothing when it cannot be prepared here.
    virtual std::unique_ptr<CrashAction>
    prepareCrashReset(const std::wstring &path, const std::vector<std::pair<std::wstring, std::uint32_t>> &dwords,
                      const std::vector<std::wstring> &deletes)
    {
        (void)path, (void)dwords, (void)deletes;
        return nullptr;
    }
};

} // namespace registry
