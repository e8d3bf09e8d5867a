#include "platform/win/environment_win.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isAbsolute(const std::wstring &path)
{
    return path.size() > 3 && path[1] == L':' && path[2] == L'\\';
}

// Sets an environment variable for one test and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t *name, const wchar_t *value) : name_(name), old_(win::environmentVariable(name))
    {
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t *name_;
    std::optional<std::wstring> old_;
};

TEST(Environment, ExecutablePathIsThisProgramsFullPath)
{
    const std::wstring path = win::executablePath();
    EXPECT_TRUE(isAbsolute(path)) << path.size();
    const std::wstring name = L"\\tarvo_win_tests.exe";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Environment, VariablesKeepUnsetAndEmptyApart)
{
    const wchar_t *const name = L"TARVO_TEST_VARIABLE";
    const std::wstring longValue(3000, L'v'); // longer than the first try's room
    const struct {
        const char *what;
        const wchar_t *set; // nullptr: unset
        std::optional<std::wstring> expected;
    } cases[] = {
        {"a folder", L"C:\\Users\\张三\\AppData\\Roaming", L"C:\\Users\\张三\\AppData\\Roaming"},
        {"a long value", longValue.c_str(), longValue},
        {"empty", L"", L""},
        {"unset", nullptr, std::nullopt},
    };
    for (const auto &c : cases) {
        ScopedVariable variable(name, c.set);
        EXPECT_EQ(win::environmentVariable(name), c.expected) << c.what;
    }
}

TEST(Environment, AppDataIsAnExistingFolder)
{
    const auto appData = win::environmentVariable(L"APPDATA");
    ASSERT_TRUE(appData);
    EXPECT_TRUE(isAbsolute(*appData));
    EXPECT_TRUE(isFolder(*appData));
}

TEST(Environment, TemporaryFolderIsWritableAndHasNoTrailingBackslash)
{
    const std::wstring folder = win::temporaryFolder();
    ASSERT_TRUE(isAbsolute(folder));
    EXPECT_NE(folder.back(), L'\\');
    ASSERT_TRUE(isFolder(folder));

    const std::wstring file = folder + L"\\tarvo-test-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);

    // The system takes it from TMP, which users often end with a backslash.
    ScopedVariable tmp(L"TMP", (folder + L"\\").c_str());
    EXPECT_EQ(win::temporaryFolder(), folder);
}

TEST(Environment, HostNameIsTheMachinesName)
{
    const std::wstring name = win::hostName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find(L'\0'), std::wstring::npos);
    // The Wine run passes the Linux host's name.
    if (const auto expected = win::environmentVariable(L"TARVO_EXPECTED_HOST_NAME")) {
        EXPECT_EQ(name, *expected);
    }
}

} // namespace
