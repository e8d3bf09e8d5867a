#include "platform/crash_guard.h"
#include "platform/win/registry_win.h"

#include "support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::wstring testKey = L"Software\\TarvoCrashGuardTest";

HKEY createTestKey()
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, testKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

void setString(HKEY key, const wchar_t *name, const std::wstring &value)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
}

bool exists(HKEY key, const wchar_t *name)
{
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

DWORD dword(HKEY key, const wchar_t *name)
{
    DWORD value = 99, size = sizeof value;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

std::wstring text(HKEY key, const wchar_t *name)
{
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size);
    return buffer;
}

} // namespace

// A child points the values at the inbound, arms the reset and crashes; what
// it leaves is read back.
TEST(CrashGuard, ACrashWithTheResetArmedClearsTheProxyAndKeepsTheRest)
{
    for (const wchar_t *way : {L"throw", L"abort", L"null-write"}) {
        SCOPED_TRACE(std::string(way, way + wcslen(way)));
        HKEY key = createTestKey();
        ASSERT_NE(key, nullptr);
        const DWORD on = 1;
        RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&on), sizeof on);
        setString(key, L"ProxyServer", L"127.0.0.1:20809");
        setString(key, L"ProxyOverride", L"<local>");
        setString(key, L"AutoConfigURL", L"http://127.0.0.1:10810/proxy.pac");
        setString(key, L"User Agent", L"the user's own");

        const Child child = startChild({L"--child", L"crash", testKey, way});
        ASSERT_NE(child.pid, 0u);
        ASSERT_EQ(WaitForSingleObject(child.process, 60000), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        GetExitCodeProcess(child.process, &exitCode);
        EXPECT_NE(exitCode, 5u) << "the child crashed";
        EXPECT_NE(exitCode, 0u);

        EXPECT_EQ(dword(key, L"ProxyEnable"), 0u);
        EXPECT_FALSE(exists(key, L"ProxyServer"));
        EXPECT_FALSE(exists(key, L"ProxyOverride"));
        EXPECT_FALSE(exists(key, L"AutoConfigURL"));
        EXPECT_EQ(text(key, L"User Agent"), L"the user's own");
        RegCloseKey(key);
        CloseHandle(child.thread);
        CloseHandle(child.process);
        RegDeleteKeyW(HKEY_CURRENT_USER, testKey.c_str());
    }
}

TEST(CrashGuard, ThePreparedNotificationMakesTheCallsInOrderAndOnlyWhenRun)
{
    std::vector<unsigned long> calls;
    win::WinInetOptions options([&calls](void *, unsigned long option, void *, unsigned long) {
        calls.push_back(option);
        return true;
    });
    const auto notify = options.prepareCrashNotify({39, 37});
    ASSERT_TRUE(notify);
    EXPECT_TRUE(calls.empty());
    notify->run();
    EXPECT_EQ(calls, (std::vector<unsigned long>{39, 37}));
}
