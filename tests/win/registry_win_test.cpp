#include "platform/win/environment_win.h"
#include "platform/win/registry_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A value as the system holds it.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

std::vector<BYTE> bytesOf(const void *data, size_t size)
{
    const auto *begin = static_cast<const BYTE *>(data);
    return std::vector<BYTE>(begin, begin + size);
}

std::vector<BYTE> stringBytes(const std::wstring &text, bool terminated = true)
{
    return bytesOf(text.c_str(), (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

std::vector<BYTE> dwordBytes(DWORD value)
{
    return bytesOf(&value, sizeof value);
}

// Each test gets a key of its own below HKCU\Software\Tarvo Tests, removed
// afterwards.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        HKEY created = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);
        ASSERT_EQ(registry_.openKey(path_, key_), registry::success);
        ASSERT_TRUE(key_);
    }

    void TearDown() override
    {
        key_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarvo Tests");
    }

    RawValue raw(const std::wstring &name) const
    {
        RawValue value;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return value;
        DWORD size = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
            value.bytes.resize(size);
            RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
            value.bytes.resize(size);
        }
        RegCloseKey(key);
        return value;
    }

    void writeRaw(const std::wstring &name, DWORD type, const std::vector<BYTE> &bytes) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), DWORD(bytes.size())), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    DWORD valueCount() const
    {
        HKEY key = nullptr;
        DWORD count = 0;
        RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key);
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        return count;
    }

    const std::wstring path_ = L"Software\\Tarvo Tests\\" + std::to_wstring(GetCurrentProcessId());
    win::Win32UserRegistry registry_;
    std::unique_ptr<registry::Key> key_;
};

const std::wstring longText(5000, L'x');
const std::wstring proxyOverride = L"<local>;localhost;127.*;10.*;192.168.*";
const std::wstring chinesePath = L"C:\\Users\\张三\\应用\\Tarvo.exe";

TEST_F(RegistryTest, WritesNumbersAsDwordAndTextAsTerminatedString)
{
    const struct {
        const wchar_t *name;
        bool isDword;
        DWORD number;
        std::wstring text;
    } cases[] = {
        {L"ProxyEnable", true, 1, {}},
        {L"Zero", true, 0, {}},
        {L"Largest", true, 0xFFFFFFFF, {}},
        {L"ProxyServer", false, 0, L"127.0.0.1:20809"},
        {L"ProxyOverride", false, 0, proxyOverride},
        {L"Cleared", false, 0, L""},
        {L"Chinese", false, 0, chinesePath},
        {L"Long", false, 0, longText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
        const long status = c.isDword ? key_->setDword(c.name, c.number) : key_->setString(c.name, c.text);
        ASSERT_EQ(status, registry::success);

        const RawValue stored = raw(c.name);
        EXPECT_EQ(stored.type, DWORD(c.isDword ? REG_DWORD : REG_SZ));
        EXPECT_EQ(stored.bytes, c.isDword ? dwordBytes(c.number) : stringBytes(c.text));

        registry::Value read;
        ASSERT_EQ(key_->query(c.name, read), registry::success);
        EXPECT_EQ(read.type, c.isDword ? registry::ValueType::dword : registry::ValueType::string);
        if (c.isDword)
            EXPECT_EQ(read.dword, c.number);
        else
            EXPECT_EQ(read.text, c.text);
    }
}

TEST_F(RegistryTest, ReadsValuesThatOtherProgramsWrote)
{
    const std::wstring expandable = L"%APPDATA%\\Tarvo\\Tarvo.exe";
    const std::uint64_t quad = 7;
    const struct {
        const wchar_t *name;
        DWORD type;
        std::vector<BYTE> bytes;
        registry::ValueType expectedType;
        std::wstring expectedText;
        std::uint32_t expectedDword;
    } cases[] = {
        // Text is read as written, not expanded.
        {L"Expandable", REG_EXPAND_SZ, stringBytes(expandable), registry::ValueType::string, expandable, 0},
        {L"Unterminated", REG_SZ, stringBytes(L"C:\\Tarvo.exe", false), registry::ValueType::string,
         L"C:\\Tarvo.exe", 0},
        {L"Number", REG_DWORD, dwordBytes(20809), registry::ValueType::dword, L"", 20809},
        // Any other kind is reported as present but of no known type.
        {L"Binary", REG_BINARY, {1, 2, 3}, registry::ValueType::other, L"", 0},
        {L"Quad", REG_QWORD, bytesOf(&quad, sizeof quad), registry::ValueType::other, L"", 0},
        {L"ShortDword", REG_DWORD, {1, 0}, registry::ValueType::other, L"", 0},
        {L"Multi", REG_MULTI_SZ, stringBytes(std::wstring(L"a\0b\0", 4)), registry::ValueType::other, L"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
        writeRaw(c.name, c.type, c.bytes);
        registry::Value read;
        read.text = L"left over";
        read.dword = 99;
        ASSERT_EQ(key_->query(c.name, read), registry::success);
        EXPECT_EQ(read.type, c.expectedType);
        EXPECT_EQ(read.text, c.expectedText);
        EXPECT_EQ(read.dword, c.expectedDword);
    }
}

TEST_F(RegistryTest, WritingAgainReplacesValueAndType)
{
    ASSERT_EQ(key_->setString(L"Tarvo", L"C:\\old\\Tarvo.exe"), registry::success);
    ASSERT_EQ(key_->setString(L"Tarvo", L"D:\\moved\\Tarvo.exe"), registry::success);
    registry::Value read;
    ASSERT_EQ(key_->query(L"Tarvo", read), registry::success);
    EXPECT_EQ(read.text, L"D:\\moved\\Tarvo.exe");

    ASSERT_EQ(key_->setDword(L"Tarvo", 1), registry::success);
    EXPECT_EQ(raw(L"Tarvo").type, DWORD(REG_DWORD));
    EXPECT_EQ(valueCount(), 1u);
}

TEST_F(RegistryTest, DeletingRemovesTheValueAndAMissingValueGivesFileNotFound)
{
    ASSERT_EQ(key_->setString(L"AutoConfigURL", L"http://127.0.0.1:10810/proxy.pac"), registry::success);
    EXPECT_EQ(key_->deleteValue(L"AutoConfigURL"), registry::success);
    EXPECT_EQ(raw(L"AutoConfigURL").type, DWORD(REG_NONE));

    EXPECT_EQ(key_->deleteValue(L"AutoConfigURL"), registry::fileNotFound);
    registry::Value untouched;
    untouched.text = L"before";
    EXPECT_EQ(key_->query(L"AutoConfigURL", untouched), registry::fileNotFound);
    EXPECT_EQ(untouched.text, L"before") << "a failed query leaves the value alone";
}

TEST_F(RegistryTest, OpeningAMissingKeyGivesFileNotFoundAndCreatesNothing)
{
    const std::wstring missing = path_ + L"\\Missing";
    std::unique_ptr<registry::Key> key;
    EXPECT_EQ(registry_.openKey(missing, key), registry::fileNotFound);
    EXPECT_FALSE(key);

    HKEY probe = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ErrorTextGivesTheSystemMessageAndTheCode)
{
    for (const long code : {registry::fileNotFound, long(ERROR_ACCESS_DENIED)}) {
        const std::wstring text = registry_.errorText(code);
        const std::wstring suffix = L" (error " + std::to_wstring(code) + L")";
        ASSERT_GT(text.size(), suffix.size() + 1);
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        const wchar_t last = text[text.size() - suffix.size() - 1];
        EXPECT_TRUE(last != L'\n' && last != L'\r' && last != L' ') << "line break of the message left in";
    }
}

// The two keys the program works on exist for every user and open with
// full access. Only a value of the test's own is written to them.
TEST(RegistryKeys, RunAndInternetSettingsOpenWithFullAccess)
{
    win::Win32UserRegistry registry;
    const std::wstring scratch = L"Tarvo test " + std::to_wstring(GetCurrentProcessId());
    for (const wchar_t *path : {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"}) {
        SCOPED_TRACE(testing::Message() << "key " << std::string(path, path + wcslen(path)));
        std::unique_ptr<registry::Key> key;
        ASSERT_EQ(registry.openKey(path, key), registry::success);

        // What start at login writes: this program's path as the system reports it.
        const std::wstring executable = win::executablePath();
        ASSERT_EQ(key->setString(scratch, executable), registry::success);
        registry::Value read;
        EXPECT_EQ(key->query(scratch, read), registry::success);
        EXPECT_EQ(read.text, executable);
        EXPECT_EQ(key->deleteValue(scratch), registry::success);
        EXPECT_EQ(key->query(scratch, read), registry::fileNotFound);
    }
}

TEST(InternetOptions, CallsInternetSetOptionWithNullHandleAndBuffer)
{
    struct Call {
        void *handle;
        unsigned long option;
        void *buffer;
        unsigned long length;
    };
    std::vector<Call> calls;
    // As under Wine, the refresh reports failure.
    win::WinInetOptions options([&calls](void *handle, unsigned long option, void *buffer, unsigned long length) {
        calls.push_back({handle, option, buffer, length});
        return option != InternetOptions::refresh;
    });

    EXPECT_TRUE(options.notify(InternetOptions::settingsChanged));
    EXPECT_FALSE(options.notify(InternetOptions::refresh));

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].option, 39u);
    EXPECT_EQ(calls[1].option, 37u);
    for (const Call &call : calls) {
        EXPECT_EQ(call.handle, nullptr);
        EXPECT_EQ(call.buffer, nullptr);
        EXPECT_EQ(call.length, 0u);
    }
}

TEST(InternetOptions, TheSystemAcceptsTheSettingsChangedNotice)
{
    win::WinInetOptions options;
    EXPECT_TRUE(options.notify(InternetOptions::settingsChanged));
    // Windows accepts the refresh too, Wine refuses it; callers ignore the answer.
    options.notify(InternetOptions::refresh);
}

} // namespace
