#include "services/xray_service.h"

#include "common/errors.h"
#include "common/json.h"
#include "models/node.h"
#include "platform/local_processes.h"
#include "services/core_record.h"

#include "support/await.h"
#include "support/ends_at_exit.h"
#include "support/scripted_core_test.h"
#include "support/temp_env.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

using testing_support::await;
using testing_support::EndsAtExit;
using testing_support::waitUntil;
using ::testing::HasSubstr;

namespace {

// The core's console lines stay out of the test's output; ended also when a
// failed assertion leaves the test early.
struct QuietStdout {
    // Capture starts on construction, and the destructor collects the captured text and drops it,
    // so each capture has exactly one release even when an assertion returns early.
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout() { testing::internal::GetCapturedStdout(); }
    // Copying is deleted because a copy's destructor would release the same capture a second time.
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;
};

// The node's userId is the secret that the logging test expects in the written configuration and
// never in the log, and its non-ASCII name must come through in the logged node line.
ProxyNode trojanNode()
{
    return ProxyNode::fromJson(Json::parse(R"({"id": "n1", "name": "东京 01", "protocol": "trojan",
        "address": "203.0.113.7", "port": 443, "userId": "s3cret-pass", "security": "tls",
        "sni": "example.com", "network": "tcp"})"));
}

// True only when a loopback TCP connection completes within one second; the socket closes when the
// function returns.
bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return socket.waitForConnected(1000);
}

bool processAlive(qint64 pid)
{
    // Signal 0 only checks that the process exists and sends nothing; the pid > 0 guard keeps an
    // unset id of 0 from addressing the caller's own process group.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The fixture supplies placeCore, appFolder, supportFolder, dir and logText, which every test here
// uses.
class XrayRunnerTest : public ScriptedCoreTest {};

} // namespace

TEST_F(XrayRunnerTest, FindsTheFirstCandidateAndNamesWhereToPutIt)
{
    // Nothing is placed yet, so the first lookup must fail with the message naming the first
    // candidate and the count of candidates tried.
    XrayService xray(appFolder(), supportFolder());
    try {
        xray.coreExecutable();
        FAIL();
    } catch (const AppException &error) {
        // The expected path uses native separators because the message shows it that way.
        const QString expectedFirst = QDir::toNativeSeparators(appFolder() + QStringLiteral("/xray-core/bin/tarvo"));
        EXPECT_EQ(error.message(),
                  QStringLiteral("未找到核心可执行文件，请将 tarvo 放置到:\n  %1\n已尝试路径: 4 个").arg(expectedFirst));
    }
    // Four folders up is C:\xray-core\bin for a program under
    // C:\Program Files\...: a folder any local user can create is never
    // searched.
    placeCore(QStringLiteral("xray-core/bin/xray"), "exit 0\n");
    // The folder app/a/b/c/d sits four levels below appFolder(), exactly where the core placed
    // above would have to be found by climbing.
    const XrayService deeper(dir.filePath(QStringLiteral("app/a/b/c/d")), supportFolder());
    EXPECT_THROW(deeper.coreExecutable(), AppException);

    // With only the xray name present in the first folder, that file is chosen.
    EXPECT_EQ(xray.coreExecutable(), appFolder() + QStringLiteral("/xray-core/bin/xray"));
    // The preferred name tarvo in the later data/assets folder must not displace the first
    // folder's xray.
    placeCore(QStringLiteral("data/assets/xray-core/tarvo"), "exit 0\n");
    EXPECT_EQ(xray.coreExecutable(), appFolder() + QStringLiteral("/xray-core/bin/xray"))
        << "an earlier folder wins over a preferred name in a later one";
    // Once tarvo is also in the first folder, it wins over xray within that same folder.
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "exit 0\n");
    EXPECT_EQ(xray.coreExecutable(), appFolder() + QStringLiteral("/xray-core/bin/tarvo"));
}

TEST_F(XrayRunnerTest, WritesTheRealConfigurationButLogsItMasked)
{
    // The script reports its arguments, working folder and the mode of $3 (the configuration path
    // after "run -c"). It copies that file aside and writes CRLF output plus an unterminated last
    // line to stderr, then exits 3 on its own.
    placeCore(QStringLiteral("xray-core/bin/tarvo"),
              "echo \"args: $*\"\necho \"cwd: $(pwd)\"\nstat -c 'mode: %a' \"$3\"\ncp \"$3\" seen-config.json\n"
              "printf 'warn\\r\\nlast' >&2\nexit 3\n");
    XrayService xray(appFolder(), supportFolder());
    // Every lineLogged emission is counted here so it can be checked against the log file.
    QSignalSpy lines(&xray, &XrayService::lineLogged);
    const QuietStdout quiet;
    await(xray.start(trojanNode()));
    // The core ends by itself, so the test waits for the service to notice instead of calling
    // stop.
    EXPECT_TRUE(waitUntil([&] { return !xray.isRunning(); }, std::chrono::milliseconds(10000)));

    // What the core read, readable by the owner only, and gone once the
    // core has ended.
    QFile config(appFolder() + QStringLiteral("/xray-core/bin/seen-config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(config.readAll());
    // An exact match with configText shows the core received the unmasked text, while the log
    // further down holds only the masked form.
    EXPECT_EQ(written, xray_config::configText(trojanNode()));
    EXPECT_TRUE(written.contains(QStringLiteral("s3cret-pass")));
    // The configuration path is removed once the core has exited, not only after stop.
    EXPECT_FALSE(QFile::exists(xray.configFile()));

    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret-pass"))) << "the log never shows a password";
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] 写入配置: " + xray.configFile().toStdString()));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] 当前节点: 东京 01  (trojan 203.0.113.7:443)"));
    EXPECT_THAT(log.toStdString(), HasSubstr("\"password\": \"***\""));
    const std::string core = (appFolder() + QStringLiteral("/xray-core/bin/tarvo")).toStdString();
    // The logged start line omits "run", yet the next check shows the core did receive it as its
    // first argument.
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] 启动: " + core + " -c " + xray.configFile().toStdString()));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] args: run -c " + xray.configFile().toStdString()));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] cwd: " + (appFolder() + QStringLiteral("/xray-core/bin")).toStdString()));
    // The mode is owner read/write only.
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] mode: 600\n"));
    // The CRLF is split into a clean "warn" line, and "last", which has no line end, is still
    // logged when the stream closes.
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray:err] warn\n"));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray:err] last\n"));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] 进程退出，code=3"));
    // Eight is a lower bound: the checks above alone name at least that many lines.
    EXPECT_GE(lines.count(), 8) << "every logged line is also published";

    // The core has already exited, so stop has nothing left to end.
    await(xray.stop()); // the core is gone already: nothing to do
}

TEST_F(XrayRunnerTest, ARejectedNodeWritesAndStartsNothing)
{
    // The script sleeps, so a core started by mistake would show up as running.
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "sleep 30\n");
    XrayService xray(appFolder(), supportFolder());
    // A reality node without a public key must be refused before any file is written.
    ProxyNode reality = ProxyNode::fromJson(Json::parse(
        R"({"id": "r", "protocol": "vless", "address": "a.example", "port": 443, "security": "reality"})"));
    try {
        await(xray.start(reality));
        FAIL();
    } catch (const AppException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Reality 节点缺少 publicKey/pbk，节点链接不完整"));
    }
    EXPECT_FALSE(QFile::exists(xray.configFile()));
    EXPECT_FALSE(xray.isRunning());
}

TEST_F(XrayRunnerTest, StartingTwiceLeavesOneCoreAndStopEndsIt)
{
    // With exec, the recorded process id belongs to the sleep itself, so processAlive follows the
    // real core.
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "exec sleep 30\n");
    XrayService xray(appFolder(), supportFolder());
    const QuietStdout quiet;
    // Stop on an idle service must complete without error.
    await(xray.stop()); // nothing runs: returns at once
    await(xray.start(trojanNode()));
    const qint64 first = xray.processId();
    // A second start must replace the first core, not leave both running.
    await(xray.start(trojanNode()));
    const qint64 second = xray.processId();
    EXPECT_NE(first, second);
    // The first core is ended asynchronously, hence the wait rather than an immediate check.
    EXPECT_TRUE(waitUntil([&] { return !processAlive(first); }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(processAlive(second));
    await(xray.stop());
    EXPECT_TRUE(waitUntil([&] { return !processAlive(second); }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(xray.isRunning());
}

TEST_F(XrayRunnerTest, AStoppedCoreHasItsLastWordsLoggedAndItsConfigurationRemoved)
{
    // On TERM, the trap prints one stdout line and one unterminated stderr line before exiting 0,
    // so both show up only if stop lets the core run its handler and drains its output.
    placeCore(QStringLiteral("xray-core/bin/tarvo"),
              "trap 'echo \"closing: reason one\"; printf \"reason two\" >&2; exit 0' TERM\n"
              "echo ready\nwhile :; do sleep 0.05; done\n");
    XrayService xray(appFolder(), supportFolder());
    const QuietStdout quiet;
    await(xray.start(trojanNode()));
    // Waiting for "ready" makes sure the trap is installed before stop sends anything.
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("[xray] ready")); }, std::chrono::milliseconds(10000)));
    EXPECT_TRUE(QFile::exists(xray.configFile()));
    // The longer limit allows for the core's shutdown and the final draining of its output.
    await(xray.stop(), std::chrono::seconds(10));
    const QString log = logText();
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] closing: reason one\n"));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray:err] reason two\n"));
    EXPECT_THAT(log.toStdString(), HasSubstr("] [xray] 进程退出"));
    EXPECT_FALSE(QFile::exists(xray.configFile()));
}

TEST_F(XrayRunnerTest, TheCoreEndsWhenTheProgramIsKilled)
{
    // This core ignores TERM and HUP, so only a stronger way of ending it can remove it.
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "trap '' TERM HUP\nwhile :; do sleep 1; done\n");
    QProcess holder;
    // The service lives in a separate holder process, so killing that process leaves the service
    // none of its own shutdown code to run.
    holder.start(QStringLiteral(CORE_HOLDER), {appFolder(), supportFolder()});
    // The holder's log lines come first on its output, then "core <pid>".
    QString out;
    const QRegularExpression coreLine(QStringLiteral("^core (\\d+)$"), QRegularExpression::MultilineOption);
    ASSERT_TRUE(waitUntil([&] {
        out += QString::fromUtf8(holder.readAllStandardOutput());
        // Waiting also stops when the holder has exited, so the assertion below reports its output
        // without sitting out the full limit.
        return coreLine.match(out).hasMatch() || holder.state() == QProcess::NotRunning;
    }, std::chrono::milliseconds(10000)));
    // Capture group 1 holds the digits after "core ".
    const qint64 core = coreLine.match(out).captured(1).toLongLong();
    ASSERT_TRUE(processAlive(core)) << out.toStdString();

    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished(5000);
    EXPECT_TRUE(waitUntil([&] { return !processAlive(core); }, std::chrono::milliseconds(5000)))
        << "a core that ignores polite signals still goes with the program";
}

TEST_F(XrayRunnerTest, ACoreEndingByItselfIsReportedButAStoppedOneIsNot)
{
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "echo up\nwhile :; do sleep 1; done\n");
    XrayService xray(appFolder(), supportFolder());
    // Counts exitedOnItsOwn emissions across one stop and one outside kill.
    QSignalSpy exits(&xray, &XrayService::exitedOnItsOwn);
    const QuietStdout quiet;
    await(xray.start(trojanNode()));
    // This core is ended through stop, which must not be reported.
    await(xray.stop());
    await(xray.start(trojanNode()));
    const qint64 pid = xray.processId();
    ::kill(pid_t(pid), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return exits.count() > 0; }, std::chrono::milliseconds(5000)));
    // Exactly one emission after the wait shows that the earlier stop emitted nothing.
    ASSERT_EQ(exits.count(), 1) << "only the core that died by itself";
    EXPECT_FALSE(xray.isRunning());
    EXPECT_FALSE(QFile::exists(xray.configFile()));
}

TEST_F(XrayRunnerTest, WaitsUntilTheInboundsListenAndFailsClearlyWhenTheyDoNot)
{
    using namespace std::chrono_literals;
    XrayService xray(appFolder(), supportFolder());
    const QuietStdout quiet;
    // Each scenario places a new script before starting; start returns before the inbounds are
    // open.
    const auto startWith = [&](const QByteArray &script) {
        placeCore(QStringLiteral("xray-core/bin/tarvo"), script);
        await(xray.start(trojanNode()));
    };
    // Returns an empty string when waiting succeeds and the error message otherwise; the 20 s
    // outer limit fails the test if waiting hangs.
    const auto failure = [&](std::chrono::milliseconds limit) -> QString {
        try {
            await(xray.waitUntilListening(limit), 20s);
        } catch (const PlatformError &error) {
            return error.message();
        }
        return {};
    };

    // Opens its inbounds a while after it started.
    startWith("FAKE_CORE_READY_AFTER_MS=300 exec " FAKE_CORE "\n");
    // FAKE_CORE is told to open its inbounds after 300 ms, well inside the 10 s limit.
    EXPECT_EQ(failure(10s), QString());
    EXPECT_TRUE(acceptsConnections(20808) && acceptsConnections(20809));
    await(xray.stop());

    // Never opens them.
    startWith("exec sleep 30\n");
    // A 300 ms limit on a core that never listens yields the timeout message.
    EXPECT_EQ(failure(300ms), QStringLiteral("核心启动超时"));
    await(xray.stop());

    // Ends before it opens them: no need to sit out the limit.
    startWith("sleep 0.2\nexit 3\n");
    // The limit is 60 s but the outer await allows 20 s, so the failure has to come from the exit
    // with code 3, not from the timeout.
    EXPECT_EQ(failure(60s), QStringLiteral("核心已退出 (code 3)"));
    // The log names both inbound ports that were not ready.
    EXPECT_THAT(logText().toStdString(), HasSubstr("本地入站 (20808/20809) 未就绪"));
}

TEST_F(XrayRunnerTest, ACoreThatIgnoresTerminationIsKilledAfterTheGrace)
{
    // TERM is ignored, so stop can end this core only by force.
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "trap '' TERM\necho ready\nwhile :; do sleep 1; done\n");
    XrayService xray(appFolder(), supportFolder());
    QSignalSpy lines(&xray, &XrayService::lineLogged);
    const QuietStdout quiet;
    await(xray.start(trojanNode()));
    // The last published line being "[xray] ready" means the trap is in place before stop.
    EXPECT_TRUE(waitUntil([&] { return lines.count() > 0 && lines.last().first().toString() == QStringLiteral("[xray] ready"); }, std::chrono::milliseconds(10000)));
    const qint64 pid = xray.processId();
    QElapsedTimer clock;
    clock.start();
    await(xray.stop(), std::chrono::seconds(10));
    // Not at once, but after the grace (a coarse timer may fire up to 5 % early).
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, std::chrono::milliseconds(5000)));
}

TEST_F(XrayRunnerTest, ACoreThatCannotStartRaisesTheSystemError)
{
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "exit 0\n");
    // Without the execute bit the launch itself fails, which surfaces as PlatformError rather than
    // the AppException of a missing core.
    QFile::setPermissions(appFolder() + QStringLiteral("/xray-core/bin/tarvo"), QFile::ReadOwner);
    XrayService xray(appFolder(), supportFolder());
    const QuietStdout quiet;
    EXPECT_THROW(await(xray.start(trojanNode()), std::chrono::seconds(10)), PlatformError);
    EXPECT_FALSE(xray.isRunning());
}

// A core of an earlier run still holding the inbound ports: found by its
// executable or by the earlier run's note, and ended; any other program on
// the ports fails the start before anything is written or started.
TEST_F(XrayRunnerTest, ALeftoverCoreOfAnEarlierRunIsEndedAndAnyOtherListenerRefused)
{
    using namespace std::chrono_literals;
    // Each case sets how the leftover runs, whether the record names it, and whether the start is
    // expected to end it.
    const struct {
        const char *what;
        bool runsTheCoreItself; // else through a script that execs it
        // When set, CoreRecord saves the leftover's pid as an earlier run would.
        bool noted;
        bool ended;
    } cases[] = {
        {"the very executable the start would run", true, false, true},
        {"a wrapper's core that the earlier run noted", false, true, true},
        {"another program on the ports", false, false, false},
    };
    const QString core = appFolder() + QStringLiteral("/xray-core/bin/tarvo");
    const QuietStdout quiet;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's core is removed so each case sets up its own.
        QFile::remove(core);
        if (c.runsTheCoreItself) {
            QDir().mkpath(QFileInfo(core).path());
            // With a symlink, the running leftover's executable is the same file the service would
            // launch from its candidate path.
            ASSERT_TRUE(QFile::link(QStringLiteral(FAKE_CORE), core));
        } else {
            // The wrapper execs FAKE_CORE, so the running program is no longer the candidate path;
            // only the record can identify it.
            placeCore(QStringLiteral("xray-core/bin/tarvo"), "exec " FAKE_CORE "\n");
        }
        qint64 leftover = 0;
        // Started detached, the leftover is not a child of anything the service owns, as with a
        // core from an earlier run.
        ASSERT_TRUE(QProcess::startDetached(core, {QStringLiteral("run")}, QString(), &leftover));
        const EndsAtExit endsAtExit{leftover};
        // The leftover must hold both ports before the service starts.
        ASSERT_TRUE(waitUntil([] { return acceptsConnections(20808) && acceptsConnections(20809); }, 10s));
        if (c.noted)
            CoreRecord(supportFolder()).save(leftover);

        XrayService xray(appFolder(), supportFolder());
        std::optional<QString> failure;
        try {
            await(xray.start(trojanNode()), 20s);
        } catch (const PlatformError &error) {
            failure = error.message();
        }
        const auto leftoverId = local_processes::Pid(leftover);
        if (c.ended) {
            EXPECT_FALSE(failure) << failure->toStdString();
            EXPECT_FALSE(local_processes::isRunning(leftoverId));
            EXPECT_THAT(logText().toStdString(),
                        HasSubstr(QStringLiteral("结束上次运行遗留的核心 (pid %1)").arg(leftover).toStdString()));
            // After the leftover is ended, the new core has to open the ports itself.
            await(xray.waitUntilListening(10s), 20s);
            for (const quint16 port : {quint16(20808), quint16(20809)}) {
                const auto listeners = local_processes::listenersOnLoopback(port);
                // Exactly one listener per port, and it is the new core, so the leftover is truly
                // gone.
                ASSERT_EQ(listeners.size(), 1u) << "one core listens";
                EXPECT_EQ(qint64(listeners.front().pid), xray.processId());
            }
            await(xray.stop());
        } else {
            // The refusal names the listener by its executable's file name and pid, checked on
            // port 20808 first.
            EXPECT_EQ(failure, QStringLiteral("端口 20808 已被其他程序 %1 (pid %2) 占用，无法连接")
                                   .arg(QFileInfo(QStringLiteral(FAKE_CORE)).fileName())
                                   .arg(leftover));
            EXPECT_FALSE(xray.isRunning());
            EXPECT_FALSE(QFile::exists(xray.configFile())) << "nothing written";
            EXPECT_TRUE(local_processes::isRunning(leftoverId)) << "another program is left alone";
            local_processes::end(leftoverId, true);
            EXPECT_TRUE(waitUntil([&] { return !local_processes::isRunning(leftoverId); }, 5s));
        }
        // No record file remains in any case, whether the start ended the leftover and its own
        // core was then stopped, or the start was refused.
        EXPECT_FALSE(QFile::exists(CoreRecord(supportFolder()).file()));
    }
}

TEST_F(XrayRunnerTest, TheStartedCoreIsNotedUntilItEnds)
{
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "exec sleep 30\n");
    XrayService xray(appFolder(), supportFolder());
    const CoreRecord record(supportFolder());
    const QuietStdout quiet;
    await(xray.start(trojanNode()));
    // While the core runs, the record names its pid.
    EXPECT_TRUE(record.names(xray.processId()));
    await(xray.stop());
    // Stopping removes the record file.
    EXPECT_FALSE(QFile::exists(record.file()));
}

// A run ended hard leaves its core's record and configuration (the node's
// secrets in the clear); the next start clears both, whatever it does next.
TEST_F(XrayRunnerTest, AStartClearsWhatARunEndedHardLeftBehind)
{
    using namespace std::chrono_literals;
    const struct {
        const char *what;
        bool noted;      // the record names the leftover
        bool recordOnly; // a record but no configuration
    } cases[] = {
        {"a noted core still running", true, false},
        {"a record of a core that has ended", false, false},
        {"a record without a configuration", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess leftover;
        leftover.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(leftover.waitForStarted(5000));
        const qint64 pid = leftover.processId();
        const CoreRecord record(supportFolder());
        // The pid is saved before any kill, so in the later cases the record names a process that
        // is gone.
        record.save(pid);
        if (!c.noted) {
            leftover.kill();
            leftover.waitForFinished(5000);
        }
        XrayService xray(appFolder(), supportFolder());
        if (!c.recordOnly) {
            QFile config(xray.configFile());
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(R"({"outbounds": [{"settings": {"id": "s3cret"}}]})");
        }
        ASSERT_TRUE(QFile::exists(record.file()));

        // clearLeftovers is called directly with no core placed, so it must work without an
        // executable.
        await(xray.clearLeftovers(), 20s);
        EXPECT_FALSE(QFile::exists(record.file()));
        EXPECT_FALSE(QFile::exists(xray.configFile()));
        if (c.noted) {
            // The test's own QProcess reports the end of the noted core.
            EXPECT_TRUE(waitUntil([&] { return leftover.state() == QProcess::NotRunning; }, 5s))
                << "the noted core is ended";
            EXPECT_THAT(logText().toStdString(), HasSubstr(QStringLiteral("结束上次运行遗留的核心 (pid %1)")
                                                               .arg(pid)
                                                               .toStdString()));
        }
    }
}

TEST_F(XrayRunnerTest, ClearingLeftoversLeavesTheRunningCoresFilesAlone)
{
    placeCore(QStringLiteral("xray-core/bin/tarvo"), "exec sleep 30\n");
    XrayService xray(appFolder(), supportFolder());
    const CoreRecord record(supportFolder());
    const QuietStdout quiet;
    await(xray.start(trojanNode()));
    // The record names the running core, so clearing must keep both its record and its
    // configuration.
    await(xray.clearLeftovers());
    EXPECT_TRUE(record.names(xray.processId()));
    EXPECT_TRUE(QFile::exists(xray.configFile()));
    await(xray.stop());
}
