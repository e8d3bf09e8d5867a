/*
 * Tests the Windows TUN service by putting a scripted powershell.exe first on PATH and pointing
 * FAKE_PS_STATE at a state folder. Each test writes control files there (mode, exit-code, stderr,
 * adapters, adapter-exit) to choose what the next PowerShell run does, then reads back the calls
 * file it appends to, parsed into Call records. The cases cover psQuote, the launch.ps1 and
 * admin-runner.ps1 that _runElevated writes, the adapter check, the executable lookup, node
 * address resolution, start and stop, extraction and the _diagnose message. A start runs the
 * adapter check first, and a conflict, a missing executable, no resolvable address or a missing
 * script asset each ends it before any elevated run.
 */
#include "services/tun_service.h"

#include "common/errors.h"
#include "models/node.h"

#include "support/await.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

// PowerShell cannot run here: a fake one (tests/fixtures/fake-powershell) is
// put on PATH as "powershell.exe". It plays the adapter check and the whole
// elevated chain, reading the generated launch.ps1 and admin-runner.ps1 to
// find the script, its parameters and admin.log, and records every call.

using testing_support::await;

// Failure messages show texts as text.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Time limit passed to await in the tests below.
constexpr std::chrono::seconds bound(20);
// Adjacent string literals join at compile time, so the folder is the fixtures directory baked in
// at build time.
const QString fakePowerShellFolder = QStringLiteral(TARVO_FIXTURES_DIR "/fake-powershell");
// The tun2socks executable as this platform names it.
const QString tunBinaryName = QStringLiteral("tarvo-tun");
// The three-byte UTF-8 byte order mark; extracted scripts must start with exactly one.
const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// Exact -Command text of the adapter check, compared with the arguments of the first recorded
// call.
const QString otherAdaptersCommand = QStringLiteral(
    "Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.InterfaceDescription -match 'Wintun' "
    "-and $_.Name -ne 'tarvo-tun' -and $_.Status -eq 'Up' } | ForEach-Object { '{0}|{1}' -f $_.Name, "
    "$_.InterfaceDescription }");
const QString conflictAdvice
    = QStringLiteral("\n\n为避免与 v2rayN / Clash / sing-box "
                     "等代理软件互相抢占默认路由，请先关闭其它代理软件的 TUN 模式后再启用 Tarvo "
                     "的 TUN 模式。");
const QString noAddressMessage = QStringLiteral("未能解析任何节点 IP，无法安全启用 TUN 模式");

// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare the same.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders and truncates. A failed ASSERT here only returns from this helper, not
// from the calling test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray numberedLines(const char *prefix, int from, int to)
{
    QByteArrayList lines;
    for (int i = from; i <= to; ++i)
        lines.append(QByteArray(prefix) + QByteArray::number(i));
    return lines.join('\n');
}

// newNodeId gives each node its own id, so two nodes at one address are still two nodes.
ProxyNode nodeAt(const QString &address)
{
    ProxyNode node;
    node.id = newNodeId();
    node.name = QStringLiteral("node ") + address;
    node.protocol = QStringLiteral("trojan");
    node.address = address;
    node.port = 443;
    return node;
}

QList<ProxyNode> nodesAt(const QStringList &addresses)
{
    QList<ProxyNode> nodes;
    for (const QString &address : addresses)
        nodes.append(nodeAt(address));
    return nodes;
}

// One run of the fake PowerShell: its arguments and, for an elevated run,
// what it read from the generated scripts.
struct Call {
    // Arguments of the run, taken from its "argv" line.
    QStringList argv;
    // Filled only for an elevated run, from the lines after its "argv" line.
    QString script;
    // Appended one by one, so comparing lists also checks parameter order.
    TunService::ScriptParams params;
    QString adminLog;

    // The launch run is given -File with launch.ps1; the adapter check uses -Command instead.
    bool elevated() const { return argv.contains(QStringLiteral("-File")); }
};

// Any std::exception becomes text; one that is not an AppException gets a prefix, so a wrong
// exception type fails the comparison instead of matching. Exceptions not derived from
// std::exception leave this function.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("not an AppException: ") + QString::fromUtf8(e.what());
    }
}

class TunServiceTest : public ::testing::Test {
protected:
    // root is declared before path_ and fakeState_, so it already exists when stateFolder() is
    // called here; PATH gets the fixtures folder ahead of the old value.
    TunServiceTest()
        : path_("PATH",
            (fakePowerShellFolder + QDir::listSeparator() + qEnvironmentVariable("PATH")).toLocal8Bit()),
          fakeState_("FAKE_PS_STATE", stateFolder().toLocal8Bit())
    {
    }

    QString stateFolder() const { return root.filePath(QStringLiteral("fake-state")); }
    QString runtime() const { return root.filePath(QStringLiteral("support/tun")); }
    // Four levels under root/a, so "four folders up" from app is root/a, and secondBinary stays
    // inside the temporary folder.
    QString appFolder() const { return root.filePath(QStringLiteral("a/b/c/d/app")); }
    QString inRuntime(const QString &name) const { return runtime() + u'/' + name; }
    QString lockFile() const { return inRuntime(QStringLiteral("tun.lock.json")); }
    QString firstBinary() const { return appFolder() + QStringLiteral("/xray-core/bin/") + tunBinaryName; }
    QString secondBinary() const { return root.filePath(QStringLiteral("a/xray-core/bin/")) + tunBinaryName; }

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(stateFolder());
        QDir().mkpath(appFolder());
    }

    // With an empty powershell the runs still reach the scripted powershell.exe on PATH; with
    // empty assets the scripts come from the :/assets/scripts resources, as the start test
    // compares.
    TunService::Setup setup(const QString &powershell = {}, const QString &assets = {}) const
    {
        return { .runtimeFolder = runtime(),
            .executableFolder = appFolder(),
            .powershell = powershell,
            .assetFolder = assets };
    }

    // What the fake PowerShell does next (see the fixture's header).
    void fake(const QString &control, const QByteArray &value)
    {
        // One control file per name in the state folder, read by the scripted PowerShell on its
        // next run.
        writeBytes(stateFolder() + u'/' + control, value);
    }
    // Two bytes are enough: the lookup needs a file at that path, and a folder of that name does
    // not count.
    void installTunBinary(const QString &path) { writeBytes(path, "MZ"); }

    // Reads the tab-separated calls file: an "argv" line starts a new Call, and the script, param
    // and admin-log lines after it fill in that last Call.
    std::vector<Call> calls() const
    {
        std::vector<Call> result;
        const QString text = QString::fromUtf8(readBytes(stateFolder() + QStringLiteral("/calls")));
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
            QStringList fields = line.split(u'\t');
            const QString kind = fields.takeFirst();
            if (kind == QLatin1String("argv")) {
                result.emplace_back();
                result.back().argv = fields;
            } else if (kind == QLatin1String("script"))
                result.back().script = fields.value(0);
            else if (kind == QLatin1String("param"))
                result.back().params.append({ fields.value(0), fields.value(1) });
            else if (kind == QLatin1String("admin-log"))
                result.back().adminLog = fields.value(0);
        }
        return result;
    }

    // Counts only launch runs, leaving out adapter checks.
    int elevatedRuns() const
    {
        int count = 0;
        for (const Call &call : calls())
            count += call.elevated() ? 1 : 0;
        return count;
    }

    // The message of what `start` threw; empty when it succeeded.
    QString startFailure(TunService &service, const QStringList &addresses)
    {
        try {
            await(service.start(nodesAt(addresses)), bound);
        } catch (...) {
            return messageOf(std::current_exception());
        }
        return {};
    }

    // Every path in a test lies under this folder, which is removed when the fixture ends.
    QTemporaryDir root;

private:
    ScopedEnv path_;
    ScopedEnv fakeState_;
};

// --- Quoting and the generated runner scripts -----------------------------------

TEST(TunQuoting, PsQuoteDoublesEverySingleQuoteCharacterInsideSingleQuotes)
{
    // psQuote wraps the value in single quotes and doubles every character PowerShell reads as a
    // single quote: the ASCII one and U+2018 to U+201B. For example "it's" gives 'it''s', and an
    // empty value gives ''.
    const struct {
        const char16_t *value;
        const char16_t *quoted;
    } cases[] = {
        { u"", u"''" },
        { u"plain", u"'plain'" },
        { u"it's", u"'it''s'" },
        { u"''", u"''''''" },
        { u"C:\\Users\\O'Brien\\AppData\\Roaming\\Tarvo\\tun",
            u"'C:\\Users\\O''Brien\\AppData\\Roaming\\Tarvo\\tun'" },
        // Nothing else is special inside single quotes.
        { u"$env:TEMP `n \"x\" 节点", u"'$env:TEMP `n \"x\" 节点'" },
        // PowerShell reads U+2018 to U+201B as single quotes too.
        { u"C:\\Users\\O\u2019Brien\\AppData", u"'C:\\Users\\O\u2019\u2019Brien\\AppData'" },
        { u"\u2018a\u2019 \u201Ab\u201B", u"'\u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B'" },
        { u"'\u2019", u"'''\u2019\u2019'" },
        // The typographic double quotes beside them are not.
        { u"\u201C\u201D\u201E", u"'\u201C\u201D\u201E'" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TunService::psQuote(QString::fromUtf16(c.value)), QString::fromUtf16(c.quoted));
}

TEST_F(TunServiceTest, RunnerScriptsAreWrittenByteForByteWithQuotedPathsAndParametersInOrder)
{
    // The folder's name holds a quote, so every path written into the scripts must be quoted.
    const QString folder = root.filePath(QStringLiteral("it's tun"));
    QDir().mkpath(folder);
    const TunService::ScriptParams params = {
        { QStringLiteral("TunBin"), QStringLiteral("/opt/o'brien/tarvo-tun") },
        { QStringLiteral("SocksAddr"), QStringLiteral("127.0.0.1:20808") },
        { QStringLiteral("ServerIps"), QStringLiteral("1.1.1.1,2.2.2.2") },
        { QStringLiteral("LockFile"), folder + QStringLiteral("/tun.lock.json") },
    };
    TunService service(setup());
    // With no mode set, the scripted run succeeds and gives 0.
    EXPECT_EQ(await(service._runElevated(folder, folder + QStringLiteral("/tun-up.ps1"), params), bound), 0);

    // The folder with each quote doubled, as psQuote writes it between the quotes.
    const QString f = QString(folder).replace(u'\'', QStringLiteral("''"));
    // The runner starts admin.log afresh, runs the script with each parameter as -Name 'value' in
    // the given order, appends every output stream to admin.log, treats a missing $LASTEXITCODE as
    // 0, and exits 88 when an exception is caught.
    const QString expectedRunner = QStringLiteral(
        "$ErrorActionPreference = 'Continue'\n"
        "\"=== admin-runner started $(Get-Date -Format o) ===\" | Out-File -FilePath '%1/admin.log' "
        "-Encoding UTF8\n"
        "try {\n"
        "  & '%1/tun-up.ps1' -TunBin '/opt/o''brien/tarvo-tun' -SocksAddr '127.0.0.1:20808' "
        "-ServerIps '1.1.1.1,2.2.2.2' -LockFile '%1/tun.lock.json' *>> '%1/admin.log'\n"
        "  $code = $LASTEXITCODE\n"
        "  if ($null -eq $code) { $code = 0 }\n"
        "  \"=== admin-runner finished exit=$code ===\" | Out-File -FilePath '%1/admin.log' -Encoding UTF8 "
        "-Append\n"
        "  exit $code\n"
        "} catch {\n"
        "  \"=== admin-runner caught: $($_.Exception.Message) ===\" | Out-File -FilePath '%1/admin.log' "
        "-Encoding UTF8 -Append\n"
        "  $_.ScriptStackTrace | Out-File -FilePath '%1/admin.log' -Encoding UTF8 -Append\n"
        "  exit 88\n"
        "}\n")
                                       .arg(f);
    // The launcher starts powershell.exe on admin-runner.ps1 with -Verb RunAs, waits, and exits
    // with its code; if Start-Process throws, for instance when elevation is refused, it exits 99.
    const QString expectedLauncher
        = QStringLiteral("$ErrorActionPreference = 'Stop'\n"
                         "try {\n"
                         "  $p = Start-Process -FilePath 'powershell.exe' -ArgumentList @(\n"
                         "    '-NoProfile',\n"
                         "    '-ExecutionPolicy',\n"
                         "    'Bypass',\n"
                         "    '-File',\n"
                         "    '%1/admin-runner.ps1'\n"
                         "  ) -Verb RunAs -Wait -PassThru\n"
                         "  Write-Host \"inner exit code: $($p.ExitCode)\"\n"
                         "  exit $p.ExitCode\n"
                         "} catch {\n"
                         "  Write-Host \"wrapper caught: $($_.Exception.Message)\"\n"
                         "  exit 99\n"
                         "}\n")
              .arg(f);
    // UTF-8 without a byte order mark, "\n" line ends.
    EXPECT_EQ(readBytes(folder + QStringLiteral("/admin-runner.ps1")), expectedRunner.toUtf8());
    EXPECT_EQ(readBytes(folder + QStringLiteral("/launch.ps1")), expectedLauncher.toUtf8());

    // The single recorded run plays the whole elevated chain: its argv is the launch call, and
    // script, params and adminLog are what it read from the two generated scripts.
    const std::vector<Call> runs = calls();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv,
        (QStringList { QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
            QStringLiteral("Bypass"), QStringLiteral("-File"), folder + QStringLiteral("/launch.ps1") }));
    EXPECT_EQ(runs[0].script, folder + QStringLiteral("/tun-up.ps1"));
    EXPECT_EQ(runs[0].params, params) << "the fake reads back every value and the order";
    EXPECT_EQ(runs[0].adminLog, folder + QStringLiteral("/admin.log"));
}

TEST_F(TunServiceTest, TheElevatedPowerShellIsTheSameProgramByItsFullPath)
{
    // A bare name in the launcher would let a powershell.exe in the current
    // folder answer for the elevated run.
    QDir().mkpath(runtime());
    // A full path given in Setup, which the launcher must pass on quoted.
    const QString powershell = fakePowerShellFolder + QStringLiteral("/powershell.exe");
    TunService service(setup(powershell));
    EXPECT_EQ(await(service._runElevated(runtime(), inRuntime(QStringLiteral("tun-up.ps1")), {}), bound), 0);
    // The launcher names the same full path, quoted by psQuote.
    EXPECT_TRUE(QString::fromUtf8(readBytes(inRuntime(QStringLiteral("launch.ps1"))))
                    .contains(QStringLiteral("Start-Process -FilePath ") + TunService::psQuote(powershell)
                        + QStringLiteral(" -ArgumentList")));
    EXPECT_EQ(calls().size(), 1u);
}

// launch.log records the target script, the parameters as {Name: value, ...}, the exit code, then
// both outputs under their own headings.
TEST_F(TunServiceTest, LaunchLogRecordsTargetArgumentsExitCodeAndBothOutputs)
{
    QDir().mkpath(runtime());
    // In fail mode the run exits with the exit-code value, here 3, and writes the stderr value to
    // standard error.
    fake(QStringLiteral("mode"), "fail");
    fake(QStringLiteral("exit-code"), "3");
    fake(QStringLiteral("stderr"), "Start-Process : 这是标准错误\n");
    TunService service(setup());
    const int code = await(service._runElevated(runtime(), inRuntime(QStringLiteral("tun-up.ps1")),
                               { { QStringLiteral("SocksAddr"), QStringLiteral("127.0.0.1:20808") },
                                   { QStringLiteral("LockFile"), lockFile() } }),
        bound);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(QString::fromUtf8(readBytes(inRuntime(QStringLiteral("launch.log")))),
        QStringLiteral("target=") + inRuntime(QStringLiteral("tun-up.ps1"))
            + QStringLiteral("\nargs={SocksAddr: 127.0.0.1:20808, LockFile: ") + lockFile()
            + QStringLiteral("}\nexit=3\n=== stdout ===\ninner exit code: 3\n\n=== stderr ===\n"
                             "Start-Process : 这是标准错误\n\n"));
}

// In refuse mode the launcher exits 99 and the elevated side writes nothing.
TEST_F(TunServiceTest, RefusedElevationGives99AndEachRunStartsWithoutTheOldAdminLog)
{
    QDir().mkpath(runtime());
    // admin.log left from an earlier run; _runElevated removes it before this run starts.
    writeBytes(inRuntime(QStringLiteral("admin.log")), "=== admin-runner started yesterday ===\n");
    fake(QStringLiteral("mode"), "refuse");
    TunService service(setup());
    const int code = await(service._runElevated(runtime(), inRuntime(QStringLiteral("tun-up.ps1")),
                               { { QStringLiteral("LockFile"), lockFile() } }),
        bound);
    EXPECT_EQ(code, 99);
    EXPECT_FALSE(QFile::exists(inRuntime(QStringLiteral("admin.log"))))
        << "the elevated side never ran, so no admin.log of an earlier run may remain";
    const QString launchLog = QString::fromUtf8(readBytes(inRuntime(QStringLiteral("launch.log"))));
    EXPECT_TRUE(launchLog.contains(QStringLiteral("\nexit=99\n"))) << launchLog.toStdString();
    EXPECT_TRUE(launchLog.contains(
        QStringLiteral("=== stdout ===\nwrapper caught: The operation was canceled by the user.\n")));
}

// In throw mode the script throws, and the runner's catch writes the message to admin.log and
// exits 88.
TEST_F(TunServiceTest, AScriptThatThrowsGives88WithTheCaughtMessageInAdminLog)
{
    QDir().mkpath(runtime());
    fake(QStringLiteral("mode"), "throw");
    TunService service(setup());
    const int code = await(service._runElevated(runtime(), inRuntime(QStringLiteral("tun-up.ps1")),
                               { { QStringLiteral("LockFile"), lockFile() } }),
        bound);
    EXPECT_EQ(code, 88);
    const QString adminLog = QString::fromUtf8(readBytes(inRuntime(QStringLiteral("admin.log"))));
    EXPECT_TRUE(adminLog.contains(QStringLiteral("=== admin-runner caught: "))) << adminLog.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(readBytes(inRuntime(QStringLiteral("launch.log")))).contains(u"\nexit=88\n"));
}

// A PowerShell path that does not exist raises PlatformError quickly, from _runElevated and from
// start alike.
TEST_F(TunServiceTest, AMissingPowerShellFailsPromptlyWithThePlatformText)
{
    QDir().mkpath(runtime());
    installTunBinary(firstBinary());
    // No program by this name exists on PATH.
    TunService service(setup(QStringLiteral("tarvo-no-such-powershell.exe")));
    // Well inside QCoro's 30-second start time-out: the failure must not wait for it.
    constexpr std::chrono::seconds prompt(10);

    try {
        await(service._runElevated(runtime(), inRuntime(QStringLiteral("tun-up.ps1")), {}), prompt);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    // The adapter check lets its own failures pass, but not this one.
    EXPECT_THROW(await(service.start(nodesAt({ QStringLiteral("1.1.1.1") })), prompt), PlatformError);
    EXPECT_FALSE(service.isRunning());
}

// --- The adapter check ------------------------------------------------------

TEST_F(TunServiceTest, OtherWintunAdaptersThatAreUpStopTheStart)
{
    // The command itself keeps only Wintun adapters that are up and not ours;
    // the fake prints what it would print.
    const struct {
        const char *name;
        QByteArray output;
        QByteArray exitCode;
        // Names the check must report, joined by ", "; empty means no error.
        QString conflicting; // empty: the check passes
    } cases[] = {
        { "nothing printed", "", "0", {} },
        { "only blank lines", "\r\n   \r\n\n", "0", {} },
        { "one adapter, system code page", "以太网 2|Wintun Userspace Tunnel\r\n", "0",
            QStringLiteral("以太网 2") },
        { "two adapters, padded, mixed line ends",
            "  wg0|WireGuard Tunnel  \r\n\r\nClash|Wintun Userspace Tunnel #2\n", "0",
            QStringLiteral("wg0, Clash") },
        { "name before the first bar only", "sing|box|Wintun\r\n", "0", QStringLiteral("sing") },
        { "a line without a bar is a name", "mystery\r\n", "0", QStringLiteral("mystery") },
        { "the check itself failed", "Clash|Wintun Userspace Tunnel\r\n", "1", {} },
    };
    // One service for all cases; each case rewrites both control files first.
    TunService service(setup());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Output lines are split on CR and LF, trimmed and skipped when blank; the name is the
        // text before the first '|', or the whole line when there is none. For example "  wg0|...
        // \r\n\r\nClash|...\n" gives "wg0, Clash". A nonzero exit code lets the check pass
        // whatever was printed.
        fake(QStringLiteral("adapters"), c.output);
        fake(QStringLiteral("adapter-exit"), c.exitCode);
        QString message;
        try {
            await(service._ensureNoOtherTunAdapter(), bound);
        } catch (...) {
            message = messageOf(std::current_exception());
        }
        if (c.conflicting.isEmpty())
            EXPECT_EQ(message, QString());
        else
            EXPECT_EQ(message,
                QStringLiteral("检测到系统中已有其他 TUN/虚拟网卡在运行：") + c.conflicting + conflictAdvice);
    }

    // The first recorded run is the adapter check, with -Command and the exact command text.
    const std::vector<Call> runs = calls();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().argv,
        (QStringList { QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
            QStringLiteral("Bypass"), QStringLiteral("-Command"), otherAdaptersCommand }));
}

// A conflicting adapter ends the start after the adapter check only: no script is written and
// nothing is elevated.
TEST_F(TunServiceTest, AConflictStopsTheStartBeforeAnythingIsExtractedOrElevated)
{
    installTunBinary(firstBinary());
    fake(QStringLiteral("adapters"), "Clash|Wintun Userspace Tunnel\r\n");
    TunService service(setup());
    EXPECT_EQ(startFailure(service, { QStringLiteral("1.1.1.1") }),
        QStringLiteral("检测到系统中已有其他 TUN/虚拟网卡在运行：Clash") + conflictAdvice);
    EXPECT_FALSE(QFile::exists(inRuntime(QStringLiteral("tun-up.ps1"))));
    EXPECT_EQ(elevatedRuns(), 0);
    EXPECT_FALSE(service.isRunning());
}

// --- The tun2socks executable -------------------------------------------------

TEST_F(TunServiceTest, TunBinaryIsFoundOnlyInTheProgramsOwnFolder)
{
    // The error names the one accepted path, beside the executable.
    const QString missing
        = QStringLiteral("未找到 tarvo-tun，请从 https://github.com/xjasonlyu/tun2socks/releases"
                         "\n下载 windows-amd64 版本，重命名为 tarvo-tun 后放到:\n")
        + firstBinary();
    const struct {
        const char *name;
        bool first;
        bool second;
        QString found; // empty: missing
    } cases[] = {
        { "none", false, false, {} },
        { "beside the executable", true, false, firstBinary() },
        // C:\xray-core\bin for a program under C:\Program Files: any local
        // user can create it, and tun2socks runs elevated.
        { "only four folders up", false, true, {} },
        { "both", true, true, firstBinary() },
    };
    // Each case starts with neither binary, installs the chosen ones and uses a new service;
    // _resolveTunBinary either returns the path or throws an AppException with the missing text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(firstBinary());
        QFile::remove(secondBinary());
        if (c.first)
            installTunBinary(firstBinary());
        if (c.second)
            installTunBinary(secondBinary());
        TunService service(setup());
        try {
            EXPECT_EQ(service._resolveTunBinary(), c.found);
        } catch (const AppException &e) {
            EXPECT_TRUE(c.found.isEmpty());
            EXPECT_EQ(e.message(), missing);
        }
    }
    // A folder of that name is not the executable.
    QFile::remove(firstBinary());
    QFile::remove(secondBinary());
    // A directory now stands at the binary's path.
    QDir().mkpath(firstBinary());
    EXPECT_THROW(TunService(setup())._resolveTunBinary(), AppException);
}

// Without the executable, start fails with the missing message and nothing is elevated.
TEST_F(TunServiceTest, AMissingTunBinaryStopsTheStartBeforeElevation)
{
    TunService service(setup());
    EXPECT_TRUE(startFailure(service, { QStringLiteral("1.1.1.1") })
                    .startsWith(QStringLiteral("未找到 tarvo-tun，")));
    EXPECT_EQ(elevatedRuns(), 0);
}

// --- Node addresses -------------------------------------------------------------

TEST(TunServerIps, LiteralsAsTheyAreThenLookedUpIpv4AddressesEachOnce)
{
    const struct {
        const char *name;
        QStringList addresses;
        QStringList expected;
    } cases[] = {
        { "literals only, duplicates once, empty skipped",
            { QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8"), QString(), QStringLiteral("1.1.1.1") },
            { QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8") } },
        // A look-up of this would fail; it is kept because it is never looked up.
        { "dotted quads are not range-checked", { QStringLiteral("999.01.1.300") },
            { QStringLiteral("999.01.1.300") } },
        { "localhost resolves to its IPv4 address only", { QStringLiteral("localhost") },
            { QStringLiteral("127.0.0.1") } },
        { "literals come before looked-up addresses",
            { QStringLiteral("localhost"), QStringLiteral("10.0.0.1") },
            { QStringLiteral("10.0.0.1"), QStringLiteral("127.0.0.1") } },
        { "a looked-up address equal to a literal occurs once",
            { QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("localhost") },
            { QStringLiteral("127.0.0.1") } },
        { "unresolvable names add nothing",
            { QStringLiteral("nowhere.invalid"), QStringLiteral("10.0.0.2"),
                QStringLiteral("also-nowhere.invalid") },
            { QStringLiteral("10.0.0.2") } },
        { "IPv6 is neither kept nor looked up", { QStringLiteral("::1"), QStringLiteral("[::1]") }, {} },
        { "nothing resolves", { QStringLiteral("nowhere.invalid") }, {} },
        { "no nodes", {}, {} },
    };
    // Each case resolves a new node list on its own, with the time limit.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await(TunService::_resolveServerIps(nodesAt(c.addresses)), bound), c.expected);
    }
}

// Every address is unresolvable or empty, so start stops with the no-address message.
TEST_F(TunServiceTest, NoResolvableNodeStopsTheStartBeforeAnyElevationPrompt)
{
    installTunBinary(firstBinary());
    TunService service(setup());
    EXPECT_EQ(startFailure(service,
                  { QStringLiteral("nowhere.invalid"), QStringLiteral("also-nowhere.invalid"), QString() }),
        noAddressMessage);
    EXPECT_EQ(elevatedRuns(), 0);
    EXPECT_EQ(calls().size(), 1u) << "only the adapter check ran";
    EXPECT_FALSE(service.isRunning());
}

// --- Start and stop -----------------------------------------------------------

TEST_F(TunServiceTest, StartRunsTunUpWithTheFourParametersAndStopRunsTunDown)
{
    // A binary beside the executable lets start get past the executable lookup.
    installTunBinary(firstBinary());
    // An older, longer copy of a script is replaced whole.
    writeBytes(inRuntime(QStringLiteral("tun-up.ps1")), QByteArray(100000, '#'));
    // An older tun-up.ps1 of 100000 bytes is already in the runtime folder.
    TunService service(setup());

    EXPECT_EQ(startFailure(service,
                  { QStringLiteral("1.1.1.1"), QStringLiteral("localhost"), QStringLiteral("1.1.1.1"),
                      QStringLiteral("2.2.2.2") }),
        QString());
    EXPECT_TRUE(service.isRunning());
    std::vector<Call> runs = calls();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].argv.contains(QStringLiteral("-Command"))) << "the adapter check comes first";
    EXPECT_EQ(runs[1].script, inRuntime(QStringLiteral("tun-up.ps1")));
    EXPECT_EQ(runs[1].params,
        (TunService::ScriptParams {
            { QStringLiteral("TunBin"), firstBinary() },
            { QStringLiteral("SocksAddr"), QStringLiteral("127.0.0.1:20808") },
            { QStringLiteral("ServerIps"), QStringLiteral("1.1.1.1,2.2.2.2,127.0.0.1") },
            { QStringLiteral("LockFile"), lockFile() },
        }));
    // Each extracted script equals its resource asset with one byte order mark in front, so the
    // longer older file was replaced whole rather than left with its tail.
    for (const char *name : { "tun-up.ps1", "tun-down.ps1" }) {
        const QByteArray asset = readBytes(QStringLiteral(":/assets/scripts/") + QLatin1String(name));
        ASSERT_FALSE(asset.isEmpty()) << name;
        EXPECT_EQ(readBytes(inRuntime(QLatin1String(name))), byteOrderMark + asset) << name;
    }

    // Different nodes, yet no new run: the service is already running.
    await(service.start(nodesAt({ QStringLiteral("3.3.3.3") })), bound);
    EXPECT_EQ(calls().size(), 2u) << "a start while running does nothing";

    await(service.stop(), bound);
    EXPECT_FALSE(service.isRunning());
    runs = calls();
    ASSERT_EQ(runs.size(), 3u);
    // Stop runs tun-down.ps1 with LockFile as its only parameter.
    EXPECT_EQ(runs[2].script, inRuntime(QStringLiteral("tun-down.ps1")));
    EXPECT_EQ(runs[2].params, (TunService::ScriptParams { { QStringLiteral("LockFile"), lockFile() } }));
    EXPECT_FALSE(QFile::exists(lockFile())) << "the fake tun-down.ps1 removes it";

    // The lock file is gone, so this stop asks for nothing.
    await(service.stop(), bound);
    EXPECT_EQ(calls().size(), 3u) << "without a lock file a stop asks for no elevation";
}

TEST_F(TunServiceTest, StopRunsNothingUnlessBothTheDownScriptAndTheLockFileExist)
{
    const struct {
        const char *name;
        bool downScript;
        bool lock;
        int elevated;
    } cases[] = {
        { "neither", false, false, 0 },
        { "only tun-down.ps1", true, false, 0 },
        { "only the lock file", false, true, 0 },
        { "both", true, true, 1 },
    };
    // Each case removes the runtime folder and the calls file, so earlier cases leave nothing
    // behind.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(runtime()).removeRecursively();
        QFile::remove(stateFolder() + QStringLiteral("/calls"));
        // A lock file that tun-down.ps1 fails to remove stays for the next stop.
        fake(QStringLiteral("mode"), "refuse");
        if (c.downScript)
            writeBytes(inRuntime(QStringLiteral("tun-down.ps1")), "# down\n");
        if (c.lock)
            writeBytes(lockFile(), "{}");
        TunService service(setup());
        await(service.stop(), bound);
        EXPECT_EQ(elevatedRuns(), c.elevated);
        EXPECT_FALSE(service.isRunning());
        // Even with neither file present, stop leaves the runtime folder in place.
        EXPECT_TRUE(QFileInfo(runtime()).isDir()) << "stop makes the runtime folder";
    }
}

// A refused tun-down leaves the lock file, so each stop tries again, two stops giving two elevated
// runs; a missing PowerShell is swallowed too.
TEST_F(TunServiceTest, StopNeverThrowsAndTriesAgainWhileTheLockFileIsLeft)
{
    writeBytes(inRuntime(QStringLiteral("tun-down.ps1")), "# down\n");
    writeBytes(lockFile(), "{}");
    fake(QStringLiteral("mode"), "refuse");
    TunService failing(setup());
    EXPECT_NO_THROW(await(failing.stop(), bound));
    EXPECT_NO_THROW(await(failing.stop(), bound));
    EXPECT_EQ(elevatedRuns(), 2);

    TunService missing(setup(QStringLiteral("tarvo-no-such-powershell.exe")));
    EXPECT_NO_THROW(await(missing.stop(), bound));
    EXPECT_FALSE(missing.isRunning());
}

TEST_F(TunServiceTest, AFailedStartCarriesTheDiagnosisOfItsLogs)
{
    installTunBinary(firstBinary());
    // Every failure message shows launch.log first, starting with the target script.
    const QString launchSection
        = QStringLiteral("\n--- launch.log ---\ntarget=") + inRuntime(QStringLiteral("tun-up.ps1"));
    const struct {
        const char *name;
        QByteArray mode;
        QByteArray exitCode;
        QString begins;
        QStringList contains;
        QString ends;
    } cases[] = {
        { "the script failed", "fail", "3", QStringLiteral("TUN 启动失败 (exit=3)") + launchSection,
            // The admin log's byte order mark does not show.
            { QStringLiteral("\n--- admin.log ---\n=== admin-runner started "),
                QStringLiteral("\nexit=3\n") },
            QStringLiteral("\n--- tun.lock.up.log ---\nup line 1\nup line 2") },
        { "exit 0 without a lock file", "no-lock", "0",
            QStringLiteral("TUN 启动失败（脚本未生成锁文件）") + launchSection,
            { QStringLiteral("\n--- admin.log ---\n") },
            QStringLiteral("=== admin-runner finished exit=0 ===") },
        { "elevation refused", "refuse", "0", QStringLiteral("TUN 启动失败 (exit=99)") + launchSection,
            { QStringLiteral("wrapper caught: The operation was canceled by the user.") },
            QStringLiteral("=== stderr ===") },
    };
    // Each case starts from an empty runtime folder and a new service; the message must start,
    // contain and end with the given texts, and the service must not be running.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(runtime()).removeRecursively();
        fake(QStringLiteral("mode"), c.mode);
        fake(QStringLiteral("exit-code"), c.exitCode);
        TunService service(setup());
        const QString message = startFailure(service, { QStringLiteral("1.1.1.1") });
        EXPECT_TRUE(message.startsWith(c.begins)) << message.toStdString();
        for (const QString &part : c.contains)
            EXPECT_TRUE(message.contains(part)) << part.toStdString();
        EXPECT_TRUE(message.endsWith(c.ends)) << message.toStdString();
        EXPECT_FALSE(service.isRunning());
    }
}

// --- Diagnosis ---------------------------------------------------------------

TEST(TunDiagnosis, SectionsHoldTheTrimmedTailOfEachReadableLogInFixedOrder)
{
    QTemporaryDir folder;
    const QString lock = folder.filePath(QStringLiteral("tun.lock.json"));
    // Writes a file into the diagnosis folder, replacing any earlier copy.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        writeBytes(folder.filePath(QLatin1String(name)), bytes);
    };

    // With no logs, a nonzero code gives the "(exit=N)" header and 0 gives the no-lock-file
    // header, each followed by a no-logs line and the folder.
    EXPECT_EQ(TunService::_diagnose(5, folder.path(), lock),
        QStringLiteral("TUN 启动失败 (exit=5)\n（无任何日志，可能 PowerShell 调用失败）\n目录: ")
            + folder.path());
    EXPECT_EQ(TunService::_diagnose(0, folder.path(), lock),
        QStringLiteral("TUN 启动失败（脚本未生成锁文件）\n（无任何日志，可能 PowerShell 调用失败）\n目录: ")
            + folder.path());

    // A hundred lines contribute the last 25.
    write("tun.lock.up.log", numberedLines("line ", 1, 100) + "\n");
    EXPECT_EQ(TunService::_diagnose(-1, folder.path(), lock),
        QStringLiteral("TUN 启动失败 (exit=-1)\n--- tun.lock.up.log ---\n")
            + QString::fromLatin1(numberedLines("line ", 76, 100)));

    // Written in the order launch, admin, up whatever their age; a log that
    // is not UTF-8 (here UTF-16) is left out; surrounding blanks go.
    write("tun.lock.up.log", "\n\n  up: route failed  \n\n");
    write("admin.log", QByteArray("\xFF\xFE=\x00=\x00", 6));
    // The byte order mark at the start of launch.log is not shown.
    write("launch.log", "\xEF\xBB\xBFtarget=x\nexit=4\n");
    // Sections follow the order launch, admin, up; admin.log is missing because it is not UTF-8,
    // and the up log is trimmed.
    EXPECT_EQ(TunService::_diagnose(4, folder.path(), lock),
        QStringLiteral("TUN 启动失败 (exit=4)\n--- launch.log ---\ntarget=x\nexit=4\n"
                       "--- tun.lock.up.log ---\nup: route failed"));

    // Exactly 25 lines are kept whole.
    write("admin.log", numberedLines("admin ", 1, 25));
    // Twenty-five lines stay whole, and a newline follows because the up log section comes next.
    EXPECT_TRUE(TunService::_diagnose(4, folder.path(), lock).sourceText()
                    .contains(QStringLiteral("--- admin.log ---\n")
                        + QString::fromLatin1(numberedLines("admin ", 1, 25)) + u'\n'));
}

// --- Extraction ------------------------------------------------------------------

TEST_F(TunServiceTest, ExtractedScriptsCarryOneByteOrderMarkAndAMissingAssetIsAPlatformError)
{
    // Refuse mode lets the start extract the scripts and then fail at elevation, so the extracted
    // files can be read back.
    installTunBinary(firstBinary());
    fake(QStringLiteral("mode"), "refuse");
    QTemporaryDir assets;
    // An asset without a byte order mark gets one, and its CRLF line ends are kept.
    writeBytes(assets.filePath(QStringLiteral("scripts/tun-up.ps1")), "param($TunBin)\r\n# 启动\r\n");
    // An asset that already starts with a byte order mark keeps just that one.
    writeBytes(assets.filePath(QStringLiteral("scripts/tun-down.ps1")), byteOrderMark + "param($LockFile)\n");
    TunService service(setup({}, assets.path()));
    // Exit 99 shows the start got as far as elevation, after extraction.
    EXPECT_TRUE(startFailure(service, { QStringLiteral("1.1.1.1") })
                    .startsWith(QStringLiteral("TUN 启动失败 (exit=99)")));
    EXPECT_EQ(
        readBytes(inRuntime(QStringLiteral("tun-up.ps1"))), byteOrderMark + "param($TunBin)\r\n# 启动\r\n");
    EXPECT_EQ(readBytes(inRuntime(QStringLiteral("tun-down.ps1"))), byteOrderMark + "param($LockFile)\n");

    QFile::remove(stateFolder() + QStringLiteral("/calls"));
    // With the down script asset gone, the next start throws PlatformError, and the cleared calls
    // file shows no elevated run.
    QFile::remove(assets.filePath(QStringLiteral("scripts/tun-down.ps1")));
    EXPECT_THROW(await(service.start(nodesAt({ QStringLiteral("1.1.1.1") })), bound), PlatformError);
    EXPECT_EQ(elevatedRuns(), 0);
}

} // namespace
