/*
 * Tests CoreProcess, which starts a core executable with a config path, reports when it ends by
 * itself, waits for loopback ports to accept connections, and logs its output. The file also
 * covers freeLoopbackPorts and a RealDelayTester run whose core exits at once. Each test passes a
 * shell script body to placeCore, so the script decides what the core does: exit with a code,
 * sleep or print. await drives each asynchronous call to its result and waitUntil polls for
 * conditions. Elapsed-time bounds check that a wait ended early rather than running to its full
 * limit.
 */
#include "services/core_process.h"

#include "common/errors.h"
#include "common/json.h"
#include "models/node.h"
#include "services/real_delay_tester.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/scripted_core_test.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testing_support::await;
using testing_support::waitUntil;
using ::testing::HasSubstr;

namespace {

bool processAlive(qint64 pid)
{
    // Signal 0 sends nothing and only checks that the process exists and may be signalled. The pid
    // > 0 guard stops 0 and negative values from counting, because kill treats those as process
    // groups.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Path handed to every placeCore call in this file.
const QString corePath = QStringLiteral("xray-core/bin/tarvo");

class CoreProcessTest : public ScriptedCoreTest {
protected:
    // The scripts run here never read their config, so this file need not exist.
    QString configFile() const { return dir.filePath(QStringLiteral("config.json")); }
};

} // namespace

// A core that ends by itself is reported once, with its code, and a wait
// for its ports ends at once; a killed or stopped one is not reported.
TEST_F(CoreProcessTest, ACoreEndingByItselfIsToldApartFromAKilledOrStoppedOne)
{
    // With discarded output, stdout and stderr are not logged, although the logging test shows
    // that the exit line still is.
    CoreProcess core(QStringLiteral("core"), CoreProcess::Output::discarded);
    QSignalSpy exits(&core, &CoreProcess::exitedOnItsOwn);
    const QList<quint16> ports = freeLoopbackPorts(1);

    await(core.start(placeCore(corePath, "exit 3\n"), configFile()));
    QElapsedTimer clock;
    clock.start();
    // Nothing listens on the free port, so only noticing the exit can end this wait before 60 s;
    // the 10 s bound checks that it did.
    EXPECT_EQ(await(core.waitUntilListening(ports, 60s)), CoreProcess::Readiness::exited);
    EXPECT_LT(clock.elapsed(), 10000) << "sat out the limit";
    ASSERT_TRUE(waitUntil([&] { return exits.count() > 0; }, 5s));
    // The first argument of the first signal is the exit code.
    EXPECT_EQ(exits.first().first().toInt(), 3);
    EXPECT_EQ(core.lastExitCode(), 3);
    EXPECT_FALSE(core.isRunning());

    struct Ending {
        const char *what;
        bool kill;
    };
    // The same CoreProcess is restarted after each ending, so starting again after an exit must
    // work.
    for (const Ending ending : {Ending{"killed", true}, Ending{"stopped", false}}) {
        SCOPED_TRACE(ending.what);
        // exec replaces the shell with sleep, so processId is the sleeping process itself and
        // ending it ends the core.
        await(core.start(placeCore(corePath, "exec sleep 30\n"), configFile()));
        const qint64 pid = core.processId();
        ASSERT_TRUE(processAlive(pid));
        if (ending.kill) {
            // The kill fires 100 ms into the wait, so the wait is already running when the process
            // dies.
            QTimer::singleShot(100, &core, [&core] { core.kill(); });
            clock.restart();
            EXPECT_EQ(await(core.waitUntilListening(ports, 60s)), CoreProcess::Readiness::exited);
            EXPECT_LT(clock.elapsed(), 10000);
        } else {
            await(core.stop(), 10s);
        }
        EXPECT_FALSE(core.isRunning());
        EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 5s)) << "the core still runs";
    }
    // Delivers any queued exitedOnItsOwn, so a late signal from the killed or stopped core would
    // be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(exits.count(), 1) << "only the core that ended by itself";
}

// Every port must accept, each one is tried until it does, and past the
// limit the wait gives up.
TEST_F(CoreProcessTest, WaitsForEveryPortAndGivesUpAtTheLimit)
{
    CoreProcess core(QStringLiteral("core"), CoreProcess::Output::discarded);
    await(core.start(placeCore(corePath, "exec sleep 30\n"), configFile()));
    // first accepts connections at once, while second is free with nothing on it. The first wait
    // can only time out, because every port must accept.
    QTcpServer first;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    const quint16 second = freeLoopbackPorts(1).first();
    const QList<quint16> ports = {first.serverPort(), second};

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(await(core.waitUntilListening(ports, 300ms)), CoreProcess::Readiness::timedOut);
    // 280 rather than 300 leaves room for timer slack.
    EXPECT_GE(clock.elapsed(), 280);

    QTcpServer late;
    // The second port starts listening 200 ms into the next wait, so the wait must keep retrying
    // it.
    QTimer::singleShot(200, &late, [&] { late.listen(QHostAddress::LocalHost, second); });
    EXPECT_EQ(await(core.waitUntilListening(ports, 10s)), CoreProcess::Readiness::listening);
    EXPECT_TRUE(late.isListening());
    await(core.stop(), 10s);
}

TEST_F(CoreProcessTest, LogsTheOutputItKeepsAndEveryEnd)
{
    struct Case {
        CoreProcess::Output output;
        QStringList lines;
    };
    // Logged output tags stdout lines "[core]" and stderr lines "[core:err]". Both modes end with
    // the exit line carrying code 0.
    const Case cases[] = {
        {CoreProcess::Output::logged,
         {QStringLiteral("[core] out"), QStringLiteral("[core:err] err"), QStringLiteral("[core] 进程退出，code=0")}},
        {CoreProcess::Output::discarded, {QStringLiteral("[core] 进程退出，code=0")}},
    };
    for (const Case &c : cases) {
        CoreProcess core(QStringLiteral("core"), c.output);
        QStringList lines;
        // core is the context object, so the connection goes away with core at the end of each
        // iteration.
        QObject::connect(&core, &CoreProcess::lineLogged, &core, [&](const QString &line) { lines.append(line); });
        QSignalSpy exits(&core, &CoreProcess::exitedOnItsOwn);
        await(core.start(placeCore(corePath, "echo out\necho err >&2\nexit 0\n"), configFile()));
        // Waiting for the exit makes sure every output line has been read before comparing.
        ASSERT_TRUE(waitUntil([&] { return exits.count() > 0; }, 5s));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(CoreProcessTest, ACoreThatCannotStartRaisesTheSystemError)
{
    CoreProcess core(QStringLiteral("core"), CoreProcess::Output::discarded);
    const QString path = placeCore(corePath, "exit 0\n");
    // Owner read only, with no execute bit, so the system refuses to run it.
    QFile::setPermissions(path, QFile::ReadOwner);
    EXPECT_THROW(await(core.start(path, configFile()), 10s), PlatformError);
    EXPECT_FALSE(core.isRunning());
    EXPECT_EQ(core.processId(), 0);
}

TEST_F(CoreProcessTest, FreePortsAreDistinctAndNeverTheFixedInbounds)
{
    // Every one of the 64 ports must be distinct, avoid both fixed inbound ports, and still bind
    // afterwards.
    const QList<quint16> ports = freeLoopbackPorts(64);
    EXPECT_EQ(QSet<quint16>(ports.begin(), ports.end()).size(), 64);
    EXPECT_FALSE(ports.contains(XrayService::socksInboundPort));
    EXPECT_FALSE(ports.contains(XrayService::httpInboundPort));
    for (const quint16 port : ports) {
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, port)) << port;
    }
}

// The real delay test's temporary core ending at once (it could not open
// its inbounds, say): every node fails, the log says why, and neither the
// core nor its configuration is left.
TEST_F(CoreProcessTest, ARealDelayTestWhoseCoreEndsAtOnceFailsEveryNodeAndLeavesNothing)
{
    // Every core the tester starts exits at once with code 23.
    placeCore(corePath, "exit 23\n");
    XrayService xray(appFolder(), supportFolder());
    RealDelayTester tester(xray);
    QList<ProxyNode> nodes;
    // Three trojan nodes, n0 to n2, pointing at loopback port 9.
    for (int i = 0; i < 3; ++i)
        nodes.append(ProxyNode::fromJson(Json::parse(QStringLiteral(R"({"id": "n%1", "name": "n%1",
            "protocol": "trojan", "address": "127.0.0.1", "port": 9, "userId": "pass", "network": "tcp"})")
                                                         .arg(i)
                                                         .toStdString())));
    int reported = 0;
    QElapsedTimer clock;
    clock.start();
    const QList<ProxyNode> results = await(
        tester.testAll(nodes, QStringLiteral("http://127.0.0.1:9/"), [&](const ProxyNode &) { ++reported; }), 30s);
    // Finishing under coreStartLimit shows the tester noticed the exit instead of waiting for its
    // inbounds.
    EXPECT_LT(clock.elapsed(), RealDelayTester::coreStartLimit.count()) << "sat out the core's start limit";
    ASSERT_EQ(results.size(), 3);
    for (const ProxyNode &node : results)
        EXPECT_EQ(node.latencyMs, -1) << node.id.toStdString();
    EXPECT_EQ(reported, 3);
    EXPECT_FALSE(tester.isRunning());
    // The log line must carry the core's exit code, 23.
    EXPECT_THAT(logText().toStdString(), HasSubstr("测速核心已退出 (code 23)"));
    // The tester's temporary configurations match tarvo-delay-* in the system temporary folder;
    // none may remain.
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("tarvo-delay-*")}, QDir::Files).isEmpty())
        << "its configuration was left";
}
