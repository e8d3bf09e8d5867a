// A program that crashes while the system proxy points at it leaves the
// proxy cleared and everything else as it was: KDE Plasma's kioslaverc here.
#include "platform/portable/kde_system_proxy.h"

#include "support/crash_helper_run.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class CrashResetTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("kioslaverc")); }
    QByteArray contents() const
    {
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    QString proxyValue(const char *key) const { return KdeSystemProxy::proxyValue(contents(), QString::fromLatin1(key)); }

    // The user's own values, in the proxy group and in another.
    void setUsersValues() const
    {
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[Proxy Settings]\nAuthMode=1\n\n[Cache]\nMaxCacheSize=14\n");
    }
    void expectUsersValuesKept() const
    {
        EXPECT_EQ(proxyValue("AuthMode"), QStringLiteral("1"));
        EXPECT_TRUE(contents().contains("[Cache]\nMaxCacheSize=14\n")) << contents().toStdString();
    }

    // Runs the helper; returns the signal that ended it, or 0.
    int crash(const char *way, const QStringList &extra = {}) const
    {
        return testing_support::crashHelperSignal(QStringList{QStringLiteral("kde"), file(), QString::fromLatin1(way)}
                                                  + extra);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(CrashResetTest, ACrashWhileTheProxyPointsAtUsClearsItAndKeepsTheUsersValues)
{
    for (const auto &c : testing_support::crashWays) {
        SCOPED_TRACE(c.way);
        setUsersValues();
        EXPECT_EQ(crash(c.way), c.signal) << "the crash goes on as it would have";
        EXPECT_EQ(proxyValue("ProxyType"), QStringLiteral("0"));
        EXPECT_EQ(proxyValue("httpProxy"), QString());
        EXPECT_EQ(proxyValue("httpsProxy"), QString());
        EXPECT_EQ(proxyValue("NoProxyFor"), QString());
        EXPECT_EQ(proxyValue("Proxy Config Script"), QString());
        expectUsersValuesKept();
        EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".crash")));
    }
}

TEST_F(CrashResetTest, OnceClearedACrashLeavesTheProxyTheUserSetAfterwards)
{
    setUsersValues();
    EXPECT_EQ(crash("abort", {QStringLiteral("disarmed")}), SIGABRT);
    EXPECT_EQ(proxyValue("ProxyType"), QStringLiteral("1"));
    EXPECT_EQ(proxyValue("httpProxy"), QStringLiteral("http://10.0.0.8 3128"));
    expectUsersValuesKept();
}
