#include "services/system_proxy_service.h"

#include "common/errors.h"
#include "platform/internet_options.h"
#include "platform/portable/file_registry.h"

#include "support/await.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing_support::await;
using ::testing::ElementsAre;

namespace {

class RecordingOptions : public InternetOptions {
public:
    explicit RecordingOptions(std::vector<unsigned long> &calls) : calls_(calls) {}
    bool notify(unsigned long option) override
    {
        calls_.push_back(option);
        return option != refresh; // as under Wine: option 37 reports failure, which is ignored
    }

private:
    std::vector<unsigned long> &calls_;
};

// Wraps the file registry and fails writes of one value name.
class FailingRegistry : public registry::UserRegistry {
public:
    FailingRegistry(FileUserRegistry &inner, std::wstring failingName)
        : inner_(inner), failingName_(std::move(failingName)) {}
    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override
    {
        std::unique_ptr<registry::Key> real;
        const long status = inner_.openKey(path, real);
        if (status == registry::success)
            key = std::make_unique<FailingKey>(std::move(real), failingName_);
        return status;
    }
    std::wstring errorText(long code) override { return inner_.errorText(code); }

private:
    struct FailingKey : registry::Key {
        FailingKey(std::unique_ptr<registry::Key> real, std::wstring failing)
            : real(std::move(real)), failing(std::move(failing)) {}
        long setDword(const std::wstring &n, std::uint32_t v) override { return n == failing ? 5 : real->setDword(n, v); }
        long setString(const std::wstring &n, const std::wstring &v) override
        {
            return n == failing ? 5 : real->setString(n, v);
        }
        long query(const std::wstring &n, registry::Value &v) override { return real->query(n, v); }
        long deleteValue(const std::wstring &n) override { return real->deleteValue(n); }
        std::unique_ptr<registry::Key> real;
        std::wstring failing;
    };
    FileUserRegistry &inner_;
    std::wstring failingName_;
};

class SystemProxyTest : public ::testing::Test {
protected:
    SystemProxyService service()
    {
        return SystemProxyService(std::make_unique<FileUserRegistry>(file()),
                                  std::make_unique<RecordingOptions>(calls));
    }
    QString file() const { return dir.filePath(QStringLiteral("registry.json")); }

    std::optional<registry::Value> value(const wchar_t *name)
    {
        FileUserRegistry registry(file());
        std::unique_ptr<registry::Key> key;
        if (registry.openKey(SystemProxyService::settingsKey, key) != registry::success)
            return std::nullopt;
        registry::Value v;
        if (key->query(name, v) != registry::success)
            return std::nullopt;
        return v;
    }
    std::optional<std::wstring> text(const wchar_t *name)
    {
        auto v = value(name);
        if (!v || v->type != registry::ValueType::string)
            return std::nullopt;
        return v->text;
    }
    std::optional<std::uint32_t> dword(const wchar_t *name)
    {
        auto v = value(name);
        if (!v || v->type != registry::ValueType::dword)
            return std::nullopt;
        return v->dword;
    }

    QTemporaryDir dir;
    std::vector<unsigned long> calls;
};

} // namespace

TEST_F(SystemProxyTest, GlobalModePointsAtTheHttpInboundAndDropsThePacUrl)
{
    auto proxy = service();
    await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=1")));
    calls.clear();
    await(proxy.enableGlobal());
    EXPECT_EQ(dword(L"ProxyEnable"), 1u);
    EXPECT_EQ(text(L"ProxyServer"), L"127.0.0.1:20809");
    EXPECT_EQ(text(L"ProxyOverride"), L"<local>;localhost;127.*;10.*;192.168.*");
    EXPECT_FALSE(value(L"AutoConfigURL"));
    EXPECT_THAT(calls, ElementsAre(39u, 37u));
}

TEST_F(SystemProxyTest, PacModeSetsTheUrlAndLeavesTheFixedServerAlone)
{
    auto proxy = service();
    await(proxy.enableGlobal());
    calls.clear();
    await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=3")));
    EXPECT_EQ(dword(L"ProxyEnable"), 0u);
    EXPECT_EQ(text(L"AutoConfigURL"), L"http://127.0.0.1:10810/proxy.pac?v=3");
    EXPECT_EQ(text(L"ProxyServer"), L"127.0.0.1:20809");
    EXPECT_THAT(calls, ElementsAre(39u, 37u));
}

TEST_F(SystemProxyTest, DisableClearsEverythingAlsoWhenNothingWasSet)
{
    for (bool setFirst : {true, false}) {
        auto proxy = service();
        if (setFirst) {
            await(proxy.enableGlobal());
            await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=1")));
        }
        calls.clear();
        await(proxy.disable());
        EXPECT_EQ(dword(L"ProxyEnable"), 0u);
        EXPECT_FALSE(value(L"AutoConfigURL"));
        EXPECT_FALSE(value(L"ProxyServer"));
        EXPECT_FALSE(value(L"ProxyOverride"));
        EXPECT_THAT(calls, ElementsAre(39u, 37u));
    }
}

TEST_F(SystemProxyTest, TellsSettingsLeftPointingAtUsFromTheUsersOwn)
{
    const QString ourPac = QStringLiteral("http://127.0.0.1:10810/");
    const struct {
        const char *what;
        std::optional<std::uint32_t> enable;
        std::optional<std::wstring> server;
        std::optional<std::wstring> pacUrl;
        bool ours;
    } cases[] = {
        {"our global proxy", 1u, L"127.0.0.1:20809", {}, true},
        {"our PAC URL", 0u, L"127.0.0.1:20809", L"http://127.0.0.1:10810/proxy.pac?v=7", true},
        {"our PAC URL beside the user's proxy", 1u, L"10.1.1.1:3128", L"http://127.0.0.1:10810/proxy.pac", true},
        {"our server, switched off", 0u, L"127.0.0.1:20809", {}, false},
        {"the user's own proxy", 1u, L"10.1.1.1:3128", {}, false},
        {"the user's own PAC", 0u, {}, L"http://wpad.example/proxy.pac", false},
        {"a PAC on another local port", 0u, {}, L"http://127.0.0.1:10811/proxy.pac", false},
        {"nothing set", {}, {}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileUserRegistry registry(file());
        std::unique_ptr<registry::Key> key;
        ASSERT_EQ(registry.openKey(SystemProxyService::settingsKey, key), registry::success);
        for (const wchar_t *name : {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL"})
            key->deleteValue(name);
        if (c.enable)
            key->setDword(L"ProxyEnable", *c.enable);
        if (c.server)
            key->setString(L"ProxyServer", *c.server);
        if (c.pacUrl)
            key->setString(L"AutoConfigURL", *c.pacUrl);
        key.reset();
        EXPECT_EQ(service().pointsAtUs(ourPac), c.ours);
    }
    FileUserRegistry(file()).removeKey(SystemProxyService::settingsKey);
    EXPECT_FALSE(service().pointsAtUs(ourPac)) << "an unreadable key";
}

TEST_F(SystemProxyTest, AMissingKeyFailsWithTheSystemTextAndForceCleanupOnlyReportsIt)
{
    FileUserRegistry(file()).removeKey(SystemProxyService::settingsKey);
    auto proxy = service();
    try {
        await(proxy.enableGlobal());
        FAIL();
    } catch (const PlatformError &error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("cannot find"));
    }
    EXPECT_TRUE(calls.empty()) << "no refresh after a failure";

    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(await(proxy.forceCleanup()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::StartsWith("[SystemProxy] Force cleanup failed: The system cannot find"));
}

TEST_F(SystemProxyTest, AFailedWriteKeepsEarlierWritesAndSkipsTheRefresh)
{
    FileUserRegistry files(file());
    SystemProxyService proxy(std::make_unique<FailingRegistry>(files, L"ProxyOverride"),
                             std::make_unique<RecordingOptions>(calls));
    EXPECT_THROW(await(proxy.enableGlobal()), PlatformError);
    EXPECT_EQ(dword(L"ProxyEnable"), 1u);
    EXPECT_EQ(text(L"ProxyServer"), L"127.0.0.1:20809");
    EXPECT_FALSE(value(L"ProxyOverride"));
    EXPECT_TRUE(calls.empty());
}
