// TUN mode on Linux for real (see rig/tun_world.h): a program with no proxy
// settings reaches, by name, a page only the node's side can resolve and
// reach, and exchanges UDP with a host only the node's side reaches; the
// rules never outlive what holds them. The helper runs
// directly as root here; tests/unit/tun_rules_test.cpp covers pkexec.
#include "rig/tun_world.h"
#include "services/tun_rules.h"
#include "services/tun_service.h"

#include "common/errors.h"
#include "support/await.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

namespace {

using testing_support::await;

class TunRoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        skipReason = TunWorld::missingPrerequisite();
        if (!skipReason.isEmpty())
            return;
        try {
            world = new TunWorld();
        } catch (const std::exception &error) {
            skipReason = QString::fromUtf8(error.what());
        }
    }

    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason.isEmpty())
            GTEST_SKIP() << skipReason.toStdString();
    }

    void TearDown() override
    {
        if (!world)
            return;
        world->stopCore();
        // Whatever a failed case left must not reach the next one.
        TunWorld::run(helper(), {QStringLiteral("down")});
    }

    static QString helper() { return QStringLiteral(TUN_HELPER); }

    static TunService service(std::shared_ptr<TunRules> rules)
    {
        return TunService(TunService::Setup{world->folder() + QStringLiteral("/tun"), {}, {}, {}}, std::move(rules));
    }

    // Direct UDP as without the mode: the direct host answers and sees this
    // side's address; the node's hosts do not answer.
    static void expectDirectUdp()
    {
        const std::optional<TunWorld::UdpAnswer> direct = TunWorld::udpExchange(TunWorld::directAddress, "direct");
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->text, QByteArray("direct from ") + TunWorld::clientAddress);
        EXPECT_FALSE(TunWorld::udpExchange(TunWorld::pageAddress, "unreachable", 500));
    }

    static std::shared_ptr<TunRules> rulesRunDirectly(const QString &stateFile)
    {
        return std::make_shared<TunRules>(TunRules::Setup{helper(), {}, stateFile});
    }

    static bool eventually(const std::function<bool()> &condition)
    {
        for (int tries = 0; tries < 100; ++tries) {
            if (condition())
                return true;
            QThread::msleep(50);
        }
        return condition();
    }

    static inline QString skipReason;
    static inline TunWorld *world = nullptr;
};

TEST_F(TunRoadTest, AProgramWithNoProxySettingsReachesByNameWhatOnlyTheNodeResolvesAndTheRulesGoOnStop)
{
    // Without the mode the name resolves nowhere; the direct pages answer.
    EXPECT_NE(world->fetch(TunWorld::pageUrl()).exitCode, 0);
    const TunWorld::Outcome before = world->fetch(TunWorld::directUrl());
    ASSERT_EQ(before.exitCode, 0) << before.output.toStdString();
    ASSERT_EQ(world->fetch(TunWorld::direct6Url()).exitCode, 0);

    const TunRules::Ports ports = world->startCore();
    const QString stateFile = world->folder() + QStringLiteral("/rules.state");
    TunService tun(TunService::Setup{world->folder() + QStringLiteral("/tun"), {}, {}, {}}, rulesRunDirectly(stateFile));
    await(tun.start({TunWorld::node()}, ports));
    ASSERT_TRUE(tun.isRunning());
    ASSERT_TRUE(TunWorld::rulesPresent());
    EXPECT_TRUE(QFile::exists(stateFile));

    // curl's look-up is a UDP query to the resolver, answered through the core.
    const TunWorld::Outcome byName = world->fetch(TunWorld::pageUrl());
    EXPECT_EQ(byName.exitCode, 0) << byName.output.toStdString();
    EXPECT_EQ(byName.output, QByteArray("page of ") + TunWorld::pageAddress + '\n');
    QByteArray coreLog;
    while (world->core()->waitForReadyRead(300))
        coreLog += world->core()->readAll();
    EXPECT_TRUE(coreLog.contains(QByteArray("udp:1.1.1.1:53"))) << "the query went through the core's DNS inbound";
    EXPECT_TRUE(coreLog.contains(QByteArray("tcp:") + TunWorld::pageAddress + ":8080"));
    // The direct page now goes through the core too; IPv6 cannot go around it.
    EXPECT_EQ(world->fetch(TunWorld::directUrl()).exitCode, 0);
    EXPECT_NE(world->fetch(TunWorld::direct6Url()).exitCode, 0);

    await(tun.stop());
    EXPECT_FALSE(tun.isRunning());
    EXPECT_FALSE(TunWorld::rulesPresent());
    EXPECT_FALSE(QFile::exists(stateFile));
    EXPECT_NE(world->fetch(TunWorld::pageUrl()).exitCode, 0);
    EXPECT_EQ(world->fetch(TunWorld::directUrl()).exitCode, 0);
    EXPECT_EQ(world->fetch(TunWorld::direct6Url()).exitCode, 0);
}

TEST_F(TunRoadTest, EveryProgramsUdpGoesThroughTheCoreAndIsAnsweredFromWhomItAsked)
{
    expectDirectUdp();

    const TunRules::Ports ports = world->startCore();
    TunService tun = service(rulesRunDirectly(world->folder() + QStringLiteral("/udp.state")));
    await(tun.start({TunWorld::node()}, ports));
    ASSERT_TRUE(TunWorld::policyRoutingPresent());

    const QString echoEnd = QStringLiteral(":%1").arg(TunWorld::echoPort);
    // A host only the node reaches answers, sees the node's side as the
    // sender, and the answer comes from the host asked; so does the host
    // that answers directly without the mode.
    for (const char *host : {TunWorld::pageAddress, TunWorld::directAddress}) {
        for (const QByteArray &datagram : {QByteArray("first"), QByteArray(1200, 'u')}) {
            const std::optional<TunWorld::UdpAnswer> answer = TunWorld::udpExchange(host, datagram);
            ASSERT_TRUE(answer) << host;
            EXPECT_TRUE(answer->text.startsWith(datagram + " from ")) << answer->text.left(80).toStdString();
            EXPECT_FALSE(answer->text.endsWith(QByteArray(" from ") + TunWorld::clientAddress)) << host;
            EXPECT_EQ(answer->from, QString::fromLatin1(host) + echoEnd);
        }
    }
    QByteArray coreLog;
    while (world->core()->waitForReadyRead(300))
        coreLog += world->core()->readAll();
    EXPECT_TRUE(coreLog.contains(QByteArray("udp:") + TunWorld::pageAddress + echoEnd.toLatin1())) << "through the core";
    // DNS keeps its own path, through the core's DNS inbound.
    EXPECT_EQ(world->fetch(TunWorld::pageUrl()).exitCode, 0);

    await(tun.stop());
    EXPECT_FALSE(TunWorld::rulesPresent());
    EXPECT_FALSE(TunWorld::policyRoutingPresent());
    expectDirectUdp();
}

// Without the rights the relay needs (as when the helper is not root) the
// mode does not start, says why, and leaves nothing behind.
TEST_F(TunRoadTest, AHelperWhoseRelayCannotStartLeavesTheModeOffWithNoRules)
{
    const TunRules::Ports ports = world->startCore();
    const QString stateFile = world->folder() + QStringLiteral("/no-relay.state");
    const QStringList withoutNetworkRights = {QStringLiteral("setpriv"), QStringLiteral("--bounding-set"),
                                              QStringLiteral("-net_admin,-net_raw"), QStringLiteral("--inh-caps"),
                                              QStringLiteral("-net_admin,-net_raw")};
    TunService tun = service(std::make_shared<TunRules>(TunRules::Setup{helper(), withoutNetworkRights, stateFile}));
    QString message;
    try {
        await(tun.start({TunWorld::node()}, ports));
    } catch (const AppException &error) {
        message = error.message();
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("TUN 启动失败：UDP 转发无法启动\n"))) << message.toStdString();
    EXPECT_FALSE(tun.isRunning());
    EXPECT_FALSE(TunWorld::rulesPresent());
    EXPECT_FALSE(TunWorld::policyRoutingPresent());
    EXPECT_FALSE(QFile::exists(stateFile));
    expectDirectUdp();
}

// The relay is a child of the helper; when it dies, whatever the cause, the
// helper takes the rules down rather than leave UDP pointed at nothing.
TEST_F(TunRoadTest, WhenTheRelayDiesTheRulesGo)
{
    const TunRules::Ports ports = world->startCore();
    const QString stateFile = world->folder() + QStringLiteral("/relay.state");
    TunService tun = service(rulesRunDirectly(stateFile));
    await(tun.start({TunWorld::node()}, ports));
    QFile state(stateFile);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray helperPid = state.readAll().split(' ').value(1).trimmed();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(QString::fromLatin1(helperPid)));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    // The relay is the helper's one child while nft and ip are not running.
    const QByteArray relay = children.readAll().trimmed();
    const qint64 relayPid = relay.toLongLong();
    ASSERT_GT(relayPid, 0) << relay.toStdString();

    ::kill(static_cast<pid_t>(relayPid), SIGKILL);
    EXPECT_TRUE(eventually([] { return !TunWorld::rulesPresent() && !TunWorld::policyRoutingPresent(); }));
    expectDirectUdp();
    await(tun.stop());
    EXPECT_FALSE(QFile::exists(stateFile)) << "the helper said the rules are gone";
}

// tun_rules_holder stands in for a Tarvo killed with kill -9 while the mode
// is on: the helper sees its input end and takes the rules down. When the
// helper itself is killed, the rules stay, pointing at a core that is gone
// too, until the next start removes them through the state file.
TEST_F(TunRoadTest, RulesDoNotOutliveAKilledProgramAndTheNextStartRemovesWhatAKilledHelperLeft)
{
    const TunRules::Ports ports = world->startCore();
    const QString stateFile = world->folder() + QStringLiteral("/killed.state");
    const auto hold = [&] {
        auto holder = std::make_unique<QProcess>();
        holder->start(QStringLiteral(TUN_RULES_HOLDER),
                      {helper(), stateFile, QString::number(ports.tcp), QString::number(ports.dns),
                       QString::number(ports.socks), QString::fromLatin1(TunWorld::nodeAddress)});
        QByteArray said;
        for (int tries = 0; tries < 200 && !said.contains("held"); ++tries) {
            holder->waitForReadyRead(50);
            said += holder->readAllStandardOutput();
        }
        return holder;
    };

    std::unique_ptr<QProcess> holder = hold();
    ASSERT_TRUE(TunWorld::rulesPresent());
    ASSERT_TRUE(TunWorld::policyRoutingPresent());
    ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
    holder->waitForFinished(5000);
    EXPECT_TRUE(eventually([] { return !TunWorld::rulesPresent(); }));
    EXPECT_TRUE(eventually([] { return !TunWorld::policyRoutingPresent(); }));
    EXPECT_EQ(world->fetch(TunWorld::directUrl()).exitCode, 0);
    expectDirectUdp();

    holder = hold();
    ASSERT_TRUE(TunWorld::rulesPresent());
    QFile state(stateFile);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const qint64 helperPid = state.readAll().split(' ').value(1).trimmed().toLongLong();
    state.close();
    ASSERT_GT(helperPid, 0);
    ::kill(static_cast<pid_t>(helperPid), SIGKILL);
    ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
    holder->waitForFinished(5000);
    world->stopCore();
    EXPECT_TRUE(TunWorld::rulesPresent());
    EXPECT_TRUE(TunWorld::policyRoutingPresent());
    EXPECT_NE(world->fetch(TunWorld::directUrl(), {}, 3).exitCode, 0) << "stranded rules point at a dead port";

    TunService nextStart(TunService::Setup{world->folder() + QStringLiteral("/tun"), {}, {}, {}},
                         rulesRunDirectly(stateFile));
    await(nextStart.removeLeftover());
    EXPECT_FALSE(TunWorld::rulesPresent());
    EXPECT_FALSE(TunWorld::policyRoutingPresent());
    EXPECT_FALSE(QFile::exists(stateFile));
    EXPECT_EQ(world->fetch(TunWorld::directUrl()).exitCode, 0);
    expectDirectUdp();
}

} // namespace
