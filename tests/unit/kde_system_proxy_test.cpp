// KDE Plasma's system proxy in a kioslaverc of the test's own.
#include "common/errors.h"
#include "platform/portable/kde_system_proxy.h"
#include "services/system_proxy_service.h"

#include "support/await.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::await;

namespace {

// A kioslaverc as a user might already have it: a [Cache] group before [Proxy Settings], a
// [$Version] group after it, and the user's own proxy at 10.9.9.9. The tests can then check that
// only the proxy group's keys change.
const QByteArray usersFile = "[Cache]\nMaxCacheSize=51200\n\n[Proxy Settings]\nAuthMode=0\nhttpProxy=http://10.9.9.9 3128\n"
                             "ProxyType=1\n\n[$Version]\nupdate_info=kioslave.upd:kde4.2\n";

// gtest makes a new fixture for each test, so every test gets its own QTemporaryDir and its own
// kioslaverc path, and nothing carries over between tests.
class KdeSystemProxyTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("kioslaverc")); }
    SystemProxyService service() const
    {
        // Each call builds a new service over the same file, with both trailing constructor
        // arguments left empty.
        return SystemProxyService(std::make_unique<KdeSystemProxy>(file(), QString(), QString()));
    }
    QByteArray contents() const
    {
        QFile in(file());
        // A file that is missing or cannot be opened reads as an empty array, so a check on a
        // removed file sees no keys at all.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // Parses through KdeSystemProxy's own static reader. A key that is absent is compared against
    // an empty QString throughout these tests.
    QString proxyValue(const char *key) const { return KdeSystemProxy::proxyValue(contents(), QString::fromLatin1(key)); }
    void writeFile(const QByteArray &content) const
    {
        QFile out(file());
        // An ASSERT inside a void helper only returns from the helper. The test goes on, so a
        // failed write shows up as later failures.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // The lines outside [Proxy Settings], and its AuthMode, as the user had them.
    void expectUsersValuesKept() const
    {
        const QByteArray now = contents();
        EXPECT_TRUE(now.startsWith("[Cache]\nMaxCacheSize=51200\n")) << now.toStdString();
        EXPECT_TRUE(now.contains("[$Version]\nupdate_info=kioslave.upd:kde4.2\n")) << now.toStdString();
        EXPECT_EQ(proxyValue("AuthMode"), QStringLiteral("0"));
    }

    QTemporaryDir dir;
};

} // namespace

// One service goes through global, then PAC, then disable on the same file, so each step starts
// from what the one before wrote. The count of 1 shows that the user's own httpProxy line is
// replaced in place, not appended.
TEST_F(KdeSystemProxyTest, GlobalPacAndClearWriteTheProxyGroupAndKeepTheRest)
{
    writeFile(usersFile);
    auto proxy = service();
    await(proxy.enableGlobal());
    EXPECT_EQ(proxyValue("ProxyType"), QStringLiteral("1"));
    EXPECT_EQ(proxyValue("httpProxy"), QStringLiteral("http://127.0.0.1 20809"));
    EXPECT_EQ(proxyValue("httpsProxy"), QStringLiteral("http://127.0.0.1 20809"));
    EXPECT_EQ(proxyValue("NoProxyFor"), QStringLiteral("localhost,127.0.0.0/8,10.0.0.0/8,192.168.0.0/16"));
    EXPECT_EQ(proxyValue("Proxy Config Script"), QString());
    EXPECT_EQ(contents().count("httpProxy="), 1) << "replaced, not added again";
    expectUsersValuesKept();

    // The ?v=3 query stays part of the stored script URL, exactly as given.
    await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=3")));
    EXPECT_EQ(proxyValue("ProxyType"), QStringLiteral("2"));
    EXPECT_EQ(proxyValue("Proxy Config Script"), QStringLiteral("http://127.0.0.1:10810/proxy.pac?v=3"));

    // proxyValue cannot tell an empty key from a removed one, so either outcome passes for the
    // five proxy keys.
    await(proxy.disable());
    EXPECT_EQ(proxyValue("ProxyType"), QStringLiteral("0"));
    for (const char *key : {"httpProxy", "httpsProxy", "socksProxy", "Proxy Config Script", "NoProxyFor"})
        EXPECT_EQ(proxyValue(key), QString()) << key;
    expectUsersValuesKept();
}

// With no kioslaverc at all, enabling PAC creates a file that holds only the proxy group. Its two
// keys appear in the byte order shown.
TEST_F(KdeSystemProxyTest, AMissingFileIsMadeWithTheProxyGroup)
{
    auto proxy = service();
    await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac")));
    EXPECT_EQ(contents(), QByteArray("[Proxy Settings]\nProxy Config Script=http://127.0.0.1:10810/proxy.pac\nProxyType=2\n"));
}

TEST_F(KdeSystemProxyTest, TellsSettingsLeftPointingAtUsFromTheUsersOwn)
{
    const QString ourPac = QStringLiteral("http://127.0.0.1:10810/");
    const struct {
        const char *what;
        QByteArray group;
        bool ours;
    } cases[] = {
        {"our global proxy", "ProxyType=1\nhttpProxy=http://127.0.0.1 20809\n", true},
        {"our global proxy, older form", "ProxyType=1\nhttpProxy=http://127.0.0.1:20809/\n", true},
        {"our PAC URL", "ProxyType=2\nProxy Config Script=http://127.0.0.1:10810/proxy.pac?v=7\n", true},
        {"our server, switched off", "ProxyType=0\nhttpProxy=http://127.0.0.1 20809\n", false},
        {"the user's own proxy", "ProxyType=1\nhttpProxy=http://10.1.1.1 3128\n", false},
        {"the user's own PAC", "ProxyType=2\nProxy Config Script=http://wpad.example/proxy.pac\n", false},
        {"our PAC URL, switched off", "ProxyType=0\nProxy Config Script=http://127.0.0.1:10810/proxy.pac\n", false},
        {"nothing set", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("[Proxy Settings]\n" + c.group);
        EXPECT_EQ(await(service().pointsAtUs(ourPac)), c.ours);
    }
    // Removing the file makes the final check cover a kioslaverc that does not exist.
    QFile::remove(file());
    EXPECT_FALSE(await(service().pointsAtUs(ourPac))) << "no file";
}

// The path given to the service runs through the user's kioslaverc as if it were a folder, so no
// write can succeed.
TEST_F(KdeSystemProxyTest, AFileThatCannotBeWrittenFailsAndLeavesEverythingAsItWas)
{
    // A file stands where the configuration folder should be.
    writeFile(usersFile);
    SystemProxyService proxy(std::make_unique<KdeSystemProxy>(file() + QStringLiteral("/kioslaverc"), QString(), QString()));
    // Both enable calls throw PlatformError. The unreachable path counts as not pointing at us,
    // and the user's real file stays byte for byte the same.
    EXPECT_THROW(await(proxy.enableGlobal()), PlatformError);
    EXPECT_THROW(await(proxy.enablePac(QStringLiteral("http://127.0.0.1:10810/proxy.pac"))), PlatformError);
    EXPECT_FALSE(await(proxy.pointsAtUs(QStringLiteral("http://127.0.0.1:10810/"))));
    EXPECT_EQ(contents(), usersFile);
}
