// The system proxy service over the Windows registry policy (run here on a
// registry in memory), over no system proxy at all, and the Linux desktops'
// shared pieces.
#include "services/system_proxy_service.h"

#include "common/errors.h"
#include "platform/crash_guard.h"
#include "platform/portable/desktop_proxy_hosts.h"
#include "platform/portable/gnome_system_proxy.h"
#include "platform/portable/kde_system_proxy.h"
#include "platform/registry_system_proxy.h"
#include "platform/system_facilities.h"

#include "support/await.h"
#include "support/memory_registry.h"
#include "support/memory_system_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing_support::await;
using ::testing::ElementsAre;

namespace {

// Wraps a registry and fails writes of one value name.
class FailingRegistry : public registry::UserRegistry {
public:
    // Takes ownership of the inner registry; a write fails only when its value name equals
    // failingName exactly, since the check is a plain std::wstring comparison.
    FailingRegistry(std::unique_ptr<registry::UserRegistry> inner, std::wstring failingName)
        : inner_(std::move(inner)), failingName_(std::move(failingName)) {}
    // Passes the open through to the inner registry and, only on success, wraps the real key so
    // every key handed out obeys the same failure rule; on a failed open the out-parameter is left
    // untouched and the inner status is returned as is.
    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override
    {
        std::unique_ptr<registry::Key> real;
        const long status = inner_->openKey(path, real);
        if (status == registry::success)
            key = std::make_unique<FailingKey>(std::move(real), failingName_);
        return status;
    }
    // Delegates, so a failure reported through this wrapper carries the inner registry's error
    // text.
    std::wstring errorText(long code) override { return inner_->errorText(code); }

private:
    // Both write methods return status 5 for the failing name without touching the real key, so
    // earlier values survive; reads and deletes always pass through, so the failing value can
    // still be read or cleared.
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
    std::unique_ptr<registry::UserRegistry> inner_;
    std::wstring failingName_;
};

// Every service() call builds a new SystemProxyService over the same shared in-memory registry and
// the same calls vector, so a later service, the helpers below and the assertions all see what an
// earlier one wrote.
class RegistrySystemProxyTest : public ::testing::Test {
protected:
    SystemProxyService service()
    {
        return SystemProxyService(
            std::make_unique<RegistrySystemProxy>(registry.share(), std::make_unique<RecordingInternetOptions>(calls)));
    }

    // Reads the settings key straight from the in-memory registry, bypassing the proxy code; the
    // result is empty when the value is absent.
    std::optional<registry::Value> value(const wchar_t *name) const
    {
        return registry.value(RegistrySystemProxy::settingsKey, name);
    }
    // Yields nullopt both when the value is missing and when it is stored with another type, so an
    // expectation of a string fails if the value was written as a dword; dword() below applies the
    // same rule the other way round.
    std::optional<std::wstring> text(const wchar_t *name) const
    {
        auto v = value(name);
        if (!v || v->type != registry::ValueType::string)
            return std::nullopt;
        return v->text;
    }
    std::optional<std::uint32_t> dword(const wchar_t *name) const
    {
        auto v = value(name);
        if (!v || v->type != registry::ValueType::dword)
            return std::nullopt;
        return v->dword;
    }

    // Shared by every service the fixture builds; calls records the internet-option numbers the
    // proxy passes to RecordingInternetOptions, in order.
    MemoryUserRegistry registry;
    std::vector<unsigned long> calls;
};

} // namespace

TEST_F(RegistrySystemProxyTest, GlobalModePointsAtTheHttpInboundAndDropsThePacUrl)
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

// After global mode, PAC mode sets ProxyEnable to 0 and writes the URL, but does not delete
// ProxyServer, which keeps the global mode's value.
TEST_F(RegistrySystemProxyTest, PacModeSetsTheUrlAndLeavesTheFixedServerAlone)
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

// Both passes share one registry: the first clears values that global and PAC mode wrote, and the
// second runs on a new service that has set nothing, so disable must still write ProxyEnable 0,
// delete the three values and issue both calls.
TEST_F(RegistrySystemProxyTest, DisableClearsEverythingAlsoWhenNothingWasSet)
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

// Each case deletes the three values, writes only the ones it gives, and releases the handle
// before a new service reads the key. The expected answers show the rule: a PAC URL that starts
// with ourPac counts whatever ProxyEnable says; our server counts only when ProxyEnable is 1; port
// 10811 does not match the 10810 prefix; and a missing key reads as false rather than throwing.
TEST_F(RegistrySystemProxyTest, TellsSettingsLeftPointingAtUsFromTheUsersOwn)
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
        std::unique_ptr<registry::Key> key;
        ASSERT_EQ(registry.openKey(RegistrySystemProxy::settingsKey, key), registry::success);
        for (const wchar_t *name : {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL"})
            key->deleteValue(name);
        if (c.enable)
            key->setDword(L"ProxyEnable", *c.enable);
        if (c.server)
            key->setString(L"ProxyServer", *c.server);
        if (c.pacUrl)
            key->setString(L"AutoConfigURL", *c.pacUrl);
        key.reset();
        EXPECT_EQ(await(service().pointsAtUs(ourPac)), c.ours);
    }
    registry.removeKey(RegistrySystemProxy::settingsKey);
    EXPECT_FALSE(await(service().pointsAtUs(ourPac))) << "an unreadable key";
}

// With the settings key removed, enableGlobal throws a PlatformError whose message contains the
// registry's error text and records no internet-option call; forceCleanup instead swallows the
// same failure and prints it to standard output with the "[SystemProxy]" prefix.
TEST_F(RegistrySystemProxyTest, AMissingKeyFailsWithTheSystemTextAndForceCleanupOnlyReportsIt)
{
    registry.removeKey(RegistrySystemProxy::settingsKey);
    auto proxy = service();
    try {
        await(proxy.enableGlobal());
        FAIL();
    } catch (const PlatformError &error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("cannot find"));
    }
    EXPECT_TRUE(calls.empty()) << "no refresh after a failure";

    // gtest's internal capture must be paired with GetCapturedStdout below, which ends the capture
    // and returns what was printed in between.
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(await(proxy.forceCleanup()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::StartsWith("[SystemProxy] Force cleanup failed: The system cannot find"));
}

// Only ProxyOverride fails, yet ProxyEnable and ProxyServer are already stored afterwards. This
// shows that enableGlobal writes those two first and does not roll them back when a later write
// fails, and that no internet-option call follows the failure.
TEST_F(RegistrySystemProxyTest, AFailedWriteKeepsEarlierWritesAndSkipsTheRefresh)
{
    SystemProxyService proxy(std::make_unique<RegistrySystemProxy>(
        std::make_unique<FailingRegistry>(registry.share(), L"ProxyOverride"),
        std::make_unique<RecordingInternetOptions>(calls)));
    EXPECT_THROW(await(proxy.enableGlobal()), PlatformError);
    EXPECT_EQ(dword(L"ProxyEnable"), 1u);
    EXPECT_EQ(text(L"ProxyServer"), L"127.0.0.1:20809");
    EXPECT_FALSE(value(L"ProxyOverride"));
    EXPECT_TRUE(calls.empty());
}

// A value the user set on the same key is written first to show that the crash clear deletes only
// the proxy's own values.
TEST_F(RegistrySystemProxyTest, TheCrashClearIsTheEndStateOfDisableAndKeepsTheUsersValues)
{
    {
        std::unique_ptr<registry::Key> key;
        ASSERT_EQ(registry.openKey(RegistrySystemProxy::settingsKey, key), registry::success);
        key->setString(L"User Agent", L"the user's own");
    }
    RegistrySystemProxy proxy(registry.share(), std::make_unique<RecordingInternetOptions>(calls));
    proxy.setGlobal(SystemProxyService::server, SystemProxyService::bypass);
    // Prepared after setGlobal, while the key is known to open; calls is cleared afterwards, so
    // the two calls checked below come from run() alone, and run() alone leaves the same end state
    // as disable.
    const std::unique_ptr<CrashAction> clear = proxy.prepareCrashClear();
    ASSERT_TRUE(clear);
    calls.clear();
    clear->run();
    EXPECT_EQ(dword(L"ProxyEnable"), 0u);
    EXPECT_FALSE(value(L"AutoConfigURL"));
    EXPECT_FALSE(value(L"ProxyServer"));
    EXPECT_FALSE(value(L"ProxyOverride"));
    EXPECT_EQ(text(L"User Agent"), L"the user's own");
    EXPECT_THAT(calls, ElementsAre(39u, 37u));
}

// Over the in-memory backend the service writes its fixed server and bypass list. pointsAtUs is
// true after global mode and after a PAC URL under ourPac, false for another port and after
// disable. Setting failing makes both enabling and disabling throw PlatformError.
TEST(SystemProxyServiceTest, SetsOurServerAndBypassListAndReadsBackWhatPointsAtUs)
{
    MemorySystemProxy memory;
    SystemProxyService proxy(memory.share());
    const QString ourPac = QStringLiteral("http://127.0.0.1:10810/");
    await(proxy.enableGlobal());
    EXPECT_EQ(memory.settings().server, QStringLiteral("127.0.0.1:20809"));
    EXPECT_EQ(memory.settings().bypass.join(u';'), QStringLiteral("<local>;localhost;127.*;10.*;192.168.*"));
    EXPECT_TRUE(await(proxy.pointsAtUs(ourPac)));
    await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=2")));
    EXPECT_TRUE(await(proxy.pointsAtUs(ourPac)));
    EXPECT_FALSE(await(proxy.pointsAtUs(QStringLiteral("http://127.0.0.1:10811/"))));
    await(proxy.disable());
    EXPECT_FALSE(await(proxy.pointsAtUs(ourPac)));

    memory.settings().failing = true;
    EXPECT_THROW(await(proxy.enableGlobal()), PlatformError);
    EXPECT_THROW(await(proxy.disable()), PlatformError);
}

// With a null backend every operation completes without throwing and counts as success. The notice
// handler receives unavailableNotice exactly once across four calls, the notice carries no
// "Exception" prefix, and pointsAtUs answers false.
TEST(SystemProxyServiceTest, WithoutASystemProxyConnectsGoOnAndTheUserIsToldOnce)
{
    SystemProxyService proxy(nullptr);
    QStringList notices;
    proxy.setNoticeHandler([&](const QString &text) { notices << text; });
    EXPECT_NO_THROW(await(proxy.enableGlobal()));
    EXPECT_NO_THROW(await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac"))));
    EXPECT_NO_THROW(await(proxy.disable()));
    EXPECT_NO_THROW(await(proxy.enableGlobal()));
    EXPECT_EQ(notices, QStringList{SystemProxyService::unavailableNotice});
    EXPECT_FALSE(notices.front().contains(QLatin1String("Exception")));
    EXPECT_FALSE(await(proxy.pointsAtUs(QStringLiteral("http://127.0.0.1:10810/"))));
}

TEST(DesktopProxyHosts, AddressPrefixesBecomeRangesAndLocalNamesAreLeftOut)
{
    const QStringList hosts = desktopBypassHosts(SystemProxyService::bypass
                                                 + QStringList{QStringLiteral("*.corp.example"), QStringLiteral("1.2.3.*"),
                                                               QStringLiteral("300.*"), QStringLiteral("::1")});
    EXPECT_EQ(hosts, (QStringList{QStringLiteral("localhost"), QStringLiteral("127.0.0.0/8"), QStringLiteral("10.0.0.0/8"),
                                  QStringLiteral("192.168.0.0/16"), QStringLiteral("*.corp.example"),
                                  QStringLiteral("1.2.3.0/24"), QStringLiteral("300.*"), QStringLiteral("::1")}));
    EXPECT_EQ(splitHostPort(QStringLiteral("127.0.0.1:20809")).host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(splitHostPort(QStringLiteral("127.0.0.1:20809")).port, 20809);
    EXPECT_EQ(splitHostPort(QStringLiteral("proxy")).port, 0);
}

// The session string may be a colon-separated list ("ubuntu:GNOME") and is matched without regard
// to case ("kde"); X-Cinnamon and Unity get the GNOME backend, and an unknown or empty session
// gets nullptr.
TEST(DesktopSystemProxy, ChosenByTheDesktopSession)
{
    const struct {
        const char *desktops;
        const char *kind;
    } cases[] = {
        {"GNOME", "gnome"}, {"ubuntu:GNOME", "gnome"}, {"X-Cinnamon", "gnome"}, {"Unity", "gnome"},
        {"KDE", "kde"},     {"kde", "kde"},           {"XFCE", "none"},      {"", "none"},
        {"sway", "none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktops);
        const std::unique_ptr<SystemProxy> proxy = desktopSystemProxy(QString::fromLatin1(c.desktops));
        // Classifies the result by dynamic type; "other" would flag a backend that is neither of
        // the two expected classes.
        const char *kind = !proxy                                          ? "none"
            : dynamic_cast<GnomeSystemProxy *>(proxy.get()) != nullptr ? "gnome"
            : dynamic_cast<KdeSystemProxy *>(proxy.get()) != nullptr   ? "kde"
                                                                         : "other";
        EXPECT_STREQ(kind, c.kind);
    }
}

TEST(GnomeSystemProxy, StringLiteralsEscapeQuotesAndBackslashesBothWays)
{
    const QString texts[] = {QString(), QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=1"),
                             QStringLiteral("it's"), QStringLiteral("a\\b")};
    for (const QString &text : texts)
        EXPECT_EQ(GnomeSystemProxy::stringOf(GnomeSystemProxy::stringLiteral(text)), text);
    EXPECT_EQ(GnomeSystemProxy::stringLiteral(QStringLiteral("it's a\\b")), QStringLiteral("'it\\'s a\\\\b'"));
    EXPECT_EQ(GnomeSystemProxy::stringOf(QStringLiteral("'manual'\n")), QStringLiteral("manual"));
}
