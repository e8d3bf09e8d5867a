// Start at login in the real registry: the program's value under the
// current user's Run key. The tests work on a value name of their own.
#include "platform/run_key.h"
#include "platform/win/registry_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RawValue {
    DWORD type = REG_NONE;
    std::wstring text; // for REG_SZ, without the terminator
};

class RunKeyTest : public testing::Test {
protected:
    void TearDown() override
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, RunValue::keyPath, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, name_.c_str());
            RegCloseKey(key);
        }
    }

    RawValue raw() const
    {
        RawValue value;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, RunValue::keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return value;
        DWORD size = 0;
        if (RegQueryValueExW(key, name_.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
            RegQueryValueExW(key, name_.c_str(), nullptr, &value.type, reinterpret_cast<BYTE *>(data.data()), &size);
            if (value.type == REG_SZ)
                value.text.assign(data.data());
        }
        RegCloseKey(key);
        return value;
    }

    void writeRaw(DWORD type, const void *data, DWORD size) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RunValue::keyPath, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name_.c_str(), 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    const std::wstring name_ = L"Tarvo test " + std::to_wstring(GetCurrentProcessId());
    win::Win32UserRegistry registry_;
    RunValue value_{registry_, name_};
};

TEST_F(RunKeyTest, WritesTheQuotedPathAsAStringAndOverwritesIt)
{
    EXPECT_FALSE(value_.exists());
    const std::wstring first = L"C:\\Program Files\\Tarvo\\Tarvo.exe";
    ASSERT_EQ(value_.write(first), registry::success);
    EXPECT_TRUE(value_.exists());
    EXPECT_EQ(raw().type, DWORD(REG_SZ));
    EXPECT_EQ(raw().text, L"\"C:\\Program Files\\Tarvo\\Tarvo.exe\"");

    // The program's folder has moved.
    const std::wstring moved = L"D:\\Apps\\应用 Tarvo\\Tarvo.exe";
    ASSERT_EQ(value_.write(moved), registry::success);
    EXPECT_EQ(raw().type, DWORD(REG_SZ));
    EXPECT_EQ(raw().text, L"\"" + moved + L"\"");
}

TEST_F(RunKeyTest, AValueOfAnyTypeCountsAndRemovingItTwiceGivesFileNotFound)
{
    const DWORD number = 1;
    writeRaw(REG_DWORD, &number, sizeof number);
    EXPECT_TRUE(value_.exists());
    const BYTE bytes[] = {1, 2, 3};
    writeRaw(REG_BINARY, bytes, sizeof bytes);
    EXPECT_TRUE(value_.exists());

    EXPECT_EQ(value_.remove(), registry::success);
    EXPECT_FALSE(value_.exists());
    EXPECT_EQ(raw().type, DWORD(REG_NONE));
    EXPECT_EQ(value_.remove(), registry::fileNotFound);
}

TEST_F(RunKeyTest, APathWithBlanksParsesBackAsOneProgram)
{
    // Unquoted, "C:\Program" would be started with the rest as arguments.
    const std::wstring executable = L"C:\\Program Files (x86)\\Tarvo App\\Tarvo.exe";
    ASSERT_EQ(value_.write(executable), registry::success);
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(raw().text.c_str(), &count);
    ASSERT_NE(arguments, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::wstring(arguments[0]), executable);
    LocalFree(arguments);
}

} // namespace
