// GNOME's system proxy against the real settings: gsettings over dconf, in a
// private D-Bus session and a temporary configuration folder
// (support/with-gsettings.sh).
#include "platform/portable/gnome_system_proxy.h"
#include "services/system_proxy_service.h"

#include "common/errors.h"

#include "support/await.h"
#include "support/crash_helper_run.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

using testing_support::await;

namespace {

QString gsettingsProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("gsettings"));
}

// What another program of the desktop reads.
QString gsettings(const QStringList &arguments)
{
    QProcess process;
    process.start(gsettingsProgram(), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return QStringLiteral("(no answer)");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString get(const char *schema, const char *key)
{
    return gsettings({QStringLiteral("get"), QString::fromLatin1(schema), QString::fromLatin1(key)});
}

void set(const char *schema, const char *key, const char *value)
{
    gsettings({QStringLiteral("set"), QString::fromLatin1(schema), QString::fromLatin1(key), QString::fromLatin1(value)});
}

class GnomeSystemProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gsettingsProgram().isEmpty()) << "gsettings (libglib2.0-bin) is missing";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through with-gsettings.sh";
        ASSERT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").contains(QLatin1String("/tarvo-test.")))
            << "the user's own settings are never touched";
        gsettings({QStringLiteral("reset-recursively"), QStringLiteral("org.gnome.system.proxy")});
    }

    SystemProxyService service() const { return SystemProxyService(std::make_unique<GnomeSystemProxy>(gsettingsProgram())); }

    int crash(const char *way, const QStringList &extra = {}) const
    {
        return testing_support::crashHelperSignal(QStringList{QStringLiteral("gnome"), gsettingsProgram(), QString::fromLatin1(way)} + extra);
    }
};

} // namespace

TEST_F(GnomeSystemProxyTest, GlobalModeSetsManualHttpAndHttpsProxiesWithTheBypassList)
{
    set("org.gnome.system.proxy.socks", "host", "'10.7.7.7'");
    auto proxy = service();
    await(proxy.enableGlobal());
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
    for (const char *schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        SCOPED_TRACE(schema);
        EXPECT_EQ(get(schema, "host"), QStringLiteral("'127.0.0.1'"));
        EXPECT_EQ(get(schema, "port"), QStringLiteral("20809"));
    }
    EXPECT_EQ(get("org.gnome.system.proxy.socks", "host"), QStringLiteral("''"));
    EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"),
              QStringLiteral("['localhost', '127.0.0.0/8', '10.0.0.0/8', '192.168.0.0/16']"));
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/dconf/user")))
        << "kept by the real dconf service";
}

TEST_F(GnomeSystemProxyTest, PacModeSetsTheScriptAddressAndDisableGoesBackToNone)
{
    auto proxy = service();
    await(proxy.enableGlobal());
    await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=3")));
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), QStringLiteral("'auto'"));
    EXPECT_EQ(get("org.gnome.system.proxy", "autoconfig-url"), QStringLiteral("'http://127.0.0.1:10810/proxy.pac?v=3'"));

    await(proxy.disable());
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), QStringLiteral("'none'"));
    EXPECT_EQ(get("org.gnome.system.proxy", "autoconfig-url"), QStringLiteral("''"));
    EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), QStringLiteral("''"));
    EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), QStringLiteral("8080"));
    EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), QStringLiteral("['localhost', '127.0.0.0/8', '::1']"));
}

TEST_F(GnomeSystemProxyTest, TellsSettingsLeftPointingAtUsFromTheUsersOwn)
{
    const QString ourPac = QStringLiteral("http://127.0.0.1:10810/");
    const struct {
        const char *what;
        const char *mode;
        const char *host;
        const char *port;
        const char *pacUrl;
        bool ours;
    } cases[] = {
        {"our global proxy", "'manual'", "'127.0.0.1'", "20809", "''", true},
        {"our PAC URL", "'auto'", "''", "8080", "'http://127.0.0.1:10810/proxy.pac?v=7'", true},
        {"our server, switched off", "'none'", "'127.0.0.1'", "20809", "''", false},
        {"our PAC URL, switched off", "'none'", "''", "8080", "'http://127.0.0.1:10810/proxy.pac'", false},
        {"the user's own proxy", "'manual'", "'10.1.1.1'", "3128", "''", false},
        {"the user's own PAC", "'auto'", "''", "8080", "'http://wpad.example/proxy.pac'", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set("org.gnome.system.proxy.http", "host", c.host);
        set("org.gnome.system.proxy.http", "port", c.port);
        set("org.gnome.system.proxy", "autoconfig-url", c.pacUrl);
        set("org.gnome.system.proxy", "mode", c.mode);
        EXPECT_EQ(await(service().pointsAtUs(ourPac)), c.ours);
    }
}

TEST_F(GnomeSystemProxyTest, AMissingCommandFailsAndReadsAsNothingSet)
{
    SystemProxyService proxy(std::make_unique<GnomeSystemProxy>(QStringLiteral("/nonexistent/gsettings")));
    EXPECT_THROW(await(proxy.enableGlobal()), PlatformError);
    EXPECT_FALSE(await(proxy.pointsAtUs(QStringLiteral("http://127.0.0.1:10810/"))));
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), QStringLiteral("'none'"));
}

TEST_F(GnomeSystemProxyTest, ACrashWhileTheProxyPointsAtUsSetsModeNone)
{
    for (const auto &c : testing_support::crashWays) {
        SCOPED_TRACE(c.way);
        set("org.gnome.system.proxy", "mode", "'none'");
        EXPECT_EQ(crash(c.way), c.signal) << "the crash goes on as it would have";
        EXPECT_EQ(get("org.gnome.system.proxy", "mode"), QStringLiteral("'none'"));
        EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), QStringLiteral("20809")) << "it had been set";
    }
}

TEST_F(GnomeSystemProxyTest, OnceClearedACrashLeavesTheProxyTheUserSetAfterwards)
{
    EXPECT_EQ(crash("abort", {QStringLiteral("disarmed")}), SIGABRT);
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
    EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), QStringLiteral("'10.0.0.8'"));
    EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), QStringLiteral("3128"));
}
