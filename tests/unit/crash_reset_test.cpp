// A program that crashes while the system proxy points at it leaves the
// proxy cleared and everything else as it was.
#include "platform/portable/file_registry.h"
#include "services/system_proxy_service.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

class CrashResetTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("registry.json")); }

    std::unique_ptr<registry::Key> key(const wchar_t *path) const
    {
        FileUserRegistry registry(file());
        registry.addKey(path);
        std::unique_ptr<registry::Key> opened;
        registry.openKey(path, opened);
        return opened;
    }
    std::optional<registry::Value> value(const wchar_t *path, const wchar_t *name) const
    {
        registry::Value v;
        return key(path)->query(name, v) == registry::success ? std::optional(v) : std::nullopt;
    }

    // The user's own values, in the same key and in another.
    void setUsersValues() const
    {
        key(SystemProxyService::settingsKey)->setString(L"User Agent", L"the user's own");
        key(L"Software\\Example\\Editor")->setDword(L"FontSize", 14);
    }
    void expectUsersValuesKept() const
    {
        EXPECT_EQ(value(SystemProxyService::settingsKey, L"User Agent")->text, L"the user's own");
        EXPECT_EQ(value(L"Software\\Example\\Editor", L"FontSize")->dword, 14u);
    }

    // Runs the helper; returns the signal that ended it, or 0.
    int crash(const char *way, const QStringList &extra = {}) const
    {
        QProcess helper;
        helper.start(QStringLiteral(CRASH_HELPER), QStringList{file(), QString::fromLatin1(way)} + extra);
        if (!helper.waitForFinished(20000)) {
            helper.kill();
            helper.waitForFinished(5000);
            return 0;
        }
        return helper.exitStatus() == QProcess::CrashExit ? helper.exitCode() : 0;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(CrashResetTest, ACrashWhileTheProxyPointsAtUsClearsItAndKeepsTheUsersValues)
{
    const struct {
        const char *way;
        int signal;
    } cases[] = {{"abort", SIGABRT}, {"null-write", SIGSEGV}, {"throw", SIGABRT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        setUsersValues();
        EXPECT_EQ(crash(c.way), c.signal) << "the crash goes on as it would have";
        EXPECT_EQ(value(SystemProxyService::settingsKey, L"ProxyEnable")->dword, 0u);
        EXPECT_FALSE(value(SystemProxyService::settingsKey, L"ProxyServer"));
        EXPECT_FALSE(value(SystemProxyService::settingsKey, L"ProxyOverride"));
        EXPECT_FALSE(value(SystemProxyService::settingsKey, L"AutoConfigURL"));
        expectUsersValuesKept();
        EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".crash")));
    }
}

TEST_F(CrashResetTest, OnceClearedACrashLeavesTheProxyTheUserSetAfterwards)
{
    setUsersValues();
    EXPECT_EQ(crash("abort", {QStringLiteral("disarmed")}), SIGABRT);
    EXPECT_EQ(value(SystemProxyService::settingsKey, L"ProxyEnable")->dword, 1u);
    EXPECT_EQ(value(SystemProxyService::settingsKey, L"ProxyServer")->text, L"10.0.0.8:3128");
    expectUsersValuesKept();
}
