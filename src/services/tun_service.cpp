#include "services/tun_service.h"

#include "common/errors.h"
#include "common/text.h"
#include "models/node.h"
#include "platform/app_paths.h"
#include "services/xray_config_builder.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace {

#ifdef Q_OS_WIN
const QString tunBinaryName = QStringLiteral("tarvo-tun.exe");
#else
const QString tunBinaryName = QStringLiteral("tarvo-tun");
#endif

const QString upScriptName = QStringLiteral("tun-up.ps1");
const QString downScriptName = QStringLiteral("tun-down.ps1");
const QString lockFileName = QStringLiteral("tun.lock.json");
const QString adminRunnerName = QStringLiteral("admin-runner.ps1");
const QString launcherName = QStringLiteral("launch.ps1");
const QString adminLogName = QStringLiteral("admin.log");
const QString launchLogName = QStringLiteral("launch.log");

// Lists the Wintun adapters that are up, apart from our own, as "name|description".
const QString otherAdaptersCommand = QStringLiteral(
    "Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.InterfaceDescription -match 'Wintun' "
    "-and $_.Name -ne 'tarvo-tun' -and $_.Status -eq 'Up' } | ForEach-Object { '{0}|{1}' -f $_.Name, "
    "$_.InterfaceDescription }");

constexpr int diagnosedLogLines = 25;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

void makeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw PlatformError(Message(MessageKind::folderNotCreated, {native(folder)}));
}

// Replaces the file whole, flushed to disk, or leaves the old one untouched.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw PlatformError(native(path) + QStringLiteral(": ") + file.errorString());
}

// PowerShell's arguments: no profile, no execution policy, then "-File" and a
// script or "-Command" and a command.
QStringList scriptArguments(const QString &kind, const QString &what)
{
    return { QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), kind,
        what };
}

struct ProcessOutcome {
    int exitCode = 0;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Resumes the awaiting coroutine once the process has left the Starting
// state, that is, runs or failed to start. QProcess reports a failed start
// with stateChanged and errorOccurred but never with `started`, so waiting for
// `started` alone would hang until a time-out. The resumption is posted, so
// Qt has emitted all of a failed start's signals by the time it runs.
class StartupSettled {
public:
    explicit StartupSettled(QProcess &process) : process_(process) { }

    bool await_ready() const noexcept { return process_.state() != QProcess::Starting; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        connection_ = QObject::connect(
            &process_, &QProcess::stateChanged, &process_, [this, awaiting](QProcess::ProcessState state) {
                if (state == QProcess::Starting)
                    return;
                QObject::disconnect(connection_);
                QMetaObject::invokeMethod(
                    &process_, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
            });
    }

    void await_resume() const noexcept { }

private:
    QProcess &process_;
    QMetaObject::Connection connection_;
};

// Runs the program directly (no shell) with nothing on its standard input and
// waits, however long it takes, until it ends. Throws PlatformError with Qt's
// text when it cannot be started.
QCoro::Task<ProcessOutcome> runToEnd(QString program, QStringList arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    co_await StartupSettled(process);
    if (process.error() == QProcess::FailedToStart)
        throw PlatformError(process.errorString());
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));

    ProcessOutcome outcome;
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process.exitCode();
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    co_return outcome;
}

// Looks up every host name at once and resumes the awaiting coroutine when
// the last look-up has finished; `onResult` sees each result as it comes.
class AllLookedUp {
public:
    AllLookedUp(QStringList hostNames, std::function<void(const QHostInfo &)> onResult)
        : hostNames_(std::move(hostNames)), onResult_(std::move(onResult))
    {
    }

    bool await_ready() const noexcept { return hostNames_.isEmpty(); }

    bool await_suspend(std::coroutine_handle<> awaiting)
    {
        awaiting_ = awaiting;
        // One extra count held while starting, so a result delivered at once
        // cannot resume the coroutine before every look-up has started.
        pending_ = hostNames_.size() + 1;
        for (const QString &name : std::as_const(hostNames_))
            QHostInfo::lookupHost(name, context_.get(), [this](const QHostInfo &info) { finished(info); });
        return --pending_ > 0;
    }

    void await_resume() const noexcept { }

private:
    void finished(const QHostInfo &info)
    {
        onResult_(info);
        if (--pending_ == 0)
            awaiting_.resume();
    }

    QStringList hostNames_;
    std::function<void(const QHostInfo &)> onResult_;
    // Ends the delivery of pending results when the awaiting coroutine is destroyed.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::coroutine_handle<> awaiting_;
    qsizetype pending_ = 0;
};

bool isDottedQuad(const QString &address)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{1,3}(\\.\\d{1,3}){3}")));
    return pattern.match(address).hasMatch();
}

QString parameterText(const TunService::ScriptParams &params)
{
    QString text;
    for (const auto &[name, value] : params)
        text += QStringLiteral(" -") + name + u' ' + TunService::psQuote(value);
    return text;
}

QString adminRunnerScript(const QString &adminLog, const QString &script, const QString &parameters)
{
    const QString log = TunService::psQuote(adminLog);
    const QStringList lines = {
        QStringLiteral("$ErrorActionPreference = 'Continue'"),
        QStringLiteral("\"=== admin-runner started $(Get-Date -Format o) ===\" | Out-File -FilePath ") + log
            + QStringLiteral(" -Encoding UTF8"),
        QStringLiteral("try {"),
        QStringLiteral("  & ") + TunService::psQuote(script) + parameters + QStringLiteral(" *>> ") + log,
        QStringLiteral("  $code = $LASTEXITCODE"),
        QStringLiteral("  if ($null -eq $code) { $code = 0 }"),
        QStringLiteral("  \"=== admin-runner finished exit=$code ===\" | Out-File -FilePath ") + log
            + QStringLiteral(" -Encoding UTF8 -Append"),
        QStringLiteral("  exit $code"),
        QStringLiteral("} catch {"),
        QStringLiteral("  \"=== admin-runner caught: $($_.Exception.Message) ===\" | Out-File -FilePath ")
            + log + QStringLiteral(" -Encoding UTF8 -Append"),
        QStringLiteral("  $_.ScriptStackTrace | Out-File -FilePath ") + log
            + QStringLiteral(" -Encoding UTF8 -Append"),
        QStringLiteral("  exit 88"),
        QStringLiteral("}"),
    };
    return lines.join(u'\n') + u'\n';
}

QString launcherScript(const QString &powershell, const QString &adminRunner)
{
    const QStringList lines = {
        QStringLiteral("$ErrorActionPreference = 'Stop'"),
        QStringLiteral("try {"),
        QStringLiteral("  $p = Start-Process -FilePath ") + TunService::psQuote(powershell)
            + QStringLiteral(" -ArgumentList @("),
        QStringLiteral("    '-NoProfile',"),
        QStringLiteral("    '-ExecutionPolicy',"),
        QStringLiteral("    'Bypass',"),
        QStringLiteral("    '-File',"),
        QStringLiteral("    ") + TunService::psQuote(adminRunner),
        QStringLiteral("  ) -Verb RunAs -Wait -PassThru"),
        QStringLiteral("  Write-Host \"inner exit code: $($p.ExitCode)\""),
        QStringLiteral("  exit $p.ExitCode"),
        QStringLiteral("} catch {"),
        QStringLiteral("  Write-Host \"wrapper caught: $($_.Exception.Message)\""),
        QStringLiteral("  exit 99"),
        QStringLiteral("}"),
    };
    return lines.join(u'\n') + u'\n';
}

QString launchLog(const QString &script, const TunService::ScriptParams &params, int exitCode,
    const QString &standardOutput, const QString &standardError)
{
    QStringList pairs;
    for (const auto &[name, value] : params)
        pairs.append(name + QStringLiteral(": ") + value);
    return QStringLiteral("target=") + script + QStringLiteral("\nargs={") + pairs.join(QStringLiteral(", "))
        + QStringLiteral("}\nexit=") + QString::number(exitCode) + QStringLiteral("\n=== stdout ===\n")
        + standardOutput + QStringLiteral("\n=== stderr ===\n") + standardError + u'\n';
}

// The log tun-up.ps1 may write beside the lock file: its path with the last
// extension replaced by ".up.log".
QString upLogPath(const QString &lockFile)
{
    const QFileInfo info(lockFile);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    return QDir(info.path()).filePath(stem + QStringLiteral(".up.log"));
}

// "--- name ---" and the file's last lines, or nothing when the file is
// missing or not UTF-8 text.
std::optional<QString> logSection(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QString> text = decodeUtf8Strict(file.readAll());
    if (!text)
        return std::nullopt;
    QStringList lines = trimUnicode(*text).split(u'\n');
    if (lines.size() > diagnosedLogLines)
        lines = lines.mid(lines.size() - diagnosedLogLines);
    return QStringLiteral("--- ") + QFileInfo(path).fileName() + QStringLiteral(" ---\n") + lines.join(u'\n');
}

} // namespace

TunService::TunService(Setup setup, std::shared_ptr<TunRules> rules)
    : runtimeFolder_(setup.runtimeFolder.isEmpty() ? supportFolder() + QStringLiteral("/tun")
                                                   : std::move(setup.runtimeFolder)),
      executableFolder_(
          setup.executableFolder.isEmpty() ? executableFolder() : std::move(setup.executableFolder)),
      powershell_(
          setup.powershell.isEmpty() ? powerShellProgram() : std::move(setup.powershell)),
      assetFolder_(setup.assetFolder.isEmpty() ? QStringLiteral(":/assets") : std::move(setup.assetFolder)),
      rules_(std::move(rules))
{
}

std::shared_ptr<TunRules> TunService::platformRules()
{
#ifdef Q_OS_WIN
    return nullptr;
#else
    return std::make_shared<TunRules>(TunRules::Setup{});
#endif
}

QString TunService::lockFile() const
{
    return QDir(runtimeFolder_).filePath(lockFileName);
}

QCoro::Task<void> TunService::start(QList<ProxyNode> nodes, TunRules::Ports inbounds)
{
    if (running_)
        co_return;
    if (rules_) {
        co_await startRules(std::move(nodes), inbounds);
        co_return;
    }
    co_await _ensureNoOtherTunAdapter();
    const QString tunBinary = _resolveTunBinary();

    makeFolder(runtimeFolder_);
    extractScript(upScriptName);
    extractScript(downScriptName);

    const QStringList serverIps = co_await _resolveServerIps(std::move(nodes));
    if (serverIps.isEmpty())
        throw AppException(MessageKind::noNodeAddressResolved);

    const QString lock = lockFile();
    ScriptParams params;
    params.append({ QStringLiteral("TunBin"), native(tunBinary) });
    params.append({ QStringLiteral("SocksAddr"), QString::fromLatin1(socksAddress) });
    params.append({ QStringLiteral("ServerIps"), serverIps.join(u',') });
    params.append({ QStringLiteral("LockFile"), native(lock) });
    const int exitCode = co_await _runElevated(
        runtimeFolder_, QDir(runtimeFolder_).filePath(upScriptName), std::move(params));
    if (exitCode != 0 || !QFileInfo::exists(lock))
        throw AppException(_diagnose(exitCode, runtimeFolder_, lock));
    running_ = true;
}

QCoro::Task<void> TunService::startRules(QList<ProxyNode> nodes, TunRules::Ports inbounds)
{
    if (inbounds.tcp == 0 || inbounds.dns == 0)
        throw AppException(MessageKind::tunNoTransparentInbound);
    if (inbounds.socks == 0)
        inbounds.socks = xray_config::socksInboundPort;
    // The nodes' servers go direct, or the core's own traffic would come back to it.
    const QStringList serverIps = co_await _resolveServerIps(std::move(nodes));
    if (serverIps.isEmpty())
        throw AppException(MessageKind::noNodeAddressResolved);
    co_await rules_->up(inbounds, serverIps);
    running_ = true;
}

QCoro::Task<void> TunService::removeLeftover()
{
    if (rules_)
        co_await rules_->removeLeftover();
}

QCoro::Task<void> TunService::stop()
{
    if (rules_) {
        co_await rules_->down();
        running_ = false;
        co_return;
    }
    try {
        makeFolder(runtimeFolder_);
        const QString downScript = QDir(runtimeFolder_).filePath(downScriptName);
        const QString lock = lockFile();
        // tun-down.ps1 removes the lock file; while one is left, every stop
        // tries again.
        if (QFileInfo::exists(downScript) && QFileInfo::exists(lock)) {
            ScriptParams params;
            params.append({ QStringLiteral("LockFile"), native(lock) });
            co_await _runElevated(runtimeFolder_, downScript, std::move(params));
        }
    } catch (...) {
        // Stopping is best effort: whatever is left is taken down next time.
    }
    running_ = false;
}

QCoro::Task<int> TunService::_runElevated(
    QString runtimeFolder, QString scriptFile, ScriptParams params) const
{
    const QDir folder(runtimeFolder);
    const QString adminLog = native(folder.absoluteFilePath(adminLogName));
    const QString adminRunner = native(folder.absoluteFilePath(adminRunnerName));
    const QString launcher = native(folder.absoluteFilePath(launcherName));
    const QString script = native(QFileInfo(scriptFile).absoluteFilePath());

    // The elevated side only appends, so the log holds the latest run alone.
    QFile::remove(adminLog);
    writeWhole(adminRunner, adminRunnerScript(adminLog, script, parameterText(params)).toUtf8());
    writeWhole(launcher, launcherScript(powershell_, adminRunner).toUtf8());

    const ProcessOutcome outcome
        = co_await runToEnd(powershell_, scriptArguments(QStringLiteral("-File"), launcher));

    // Bytes that are not UTF-8 become U+FFFD: the log is for people to read.
    writeWhole(folder.absoluteFilePath(launchLogName),
        launchLog(script, params, outcome.exitCode, QString::fromUtf8(outcome.standardOutput),
            QString::fromUtf8(outcome.standardError))
            .toUtf8());
    co_return outcome.exitCode;
}

QString TunService::psQuote(QStringView value)
{
    QString quoted = QStringLiteral("'");
    for (const QChar c : value) {
        quoted += c;
        // U+2018 to U+201B close a single-quoted string in PowerShell just as
        // the apostrophe does; doubled, each stands for itself.
        if (c == u'\'' || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B))
            quoted += c;
    }
    return quoted + u'\'';
}

QCoro::Task<void> TunService::_ensureNoOtherTunAdapter() const
{
    const ProcessOutcome outcome
        = co_await runToEnd(powershell_, scriptArguments(QStringLiteral("-Command"), otherAdaptersCommand));
    // Without a clean answer nothing can be checked; the start goes on.
    if (outcome.crashed || outcome.exitCode != 0)
        co_return;

    QStringDecoder systemCodePage(QStringDecoder::System);
    const QString output = systemCodePage.decode(outcome.standardOutput);
    QStringList names;
    for (QStringView line : QStringView(output).split(u'\n')) {
        const QString adapter = trimUnicode(line);
        if (!adapter.isEmpty())
            names.append(adapter.section(u'|', 0, 0));
    }
    if (names.isEmpty())
        co_return;
    throw AppException(Message(MessageKind::otherTunRunning, {names.join(QStringLiteral(", "))}));
}

QString TunService::_resolveTunBinary() const
{
    // Only the program's own folder: tun2socks runs elevated, and a folder
    // outside it may be one that any local user can create.
    const QString binary = QDir::cleanPath(executableFolder_ + QStringLiteral("/xray-core/bin/") + tunBinaryName);
    if (QFileInfo(binary).isFile())
        return binary;
    throw AppException(Message(MessageKind::tunHelperMissing, {tunBinaryName, QString::fromLatin1(tun2socksReleasesUrl),
                                                               tunBinaryName, native(binary)}));
}

QCoro::Task<QStringList> TunService::_resolveServerIps(QList<ProxyNode> nodes)
{
    QStringList addresses;
    auto add = [&addresses](const QString &address) {
        if (!addresses.contains(address))
            addresses.append(address);
    };

    QStringList hostNames;
    for (const ProxyNode &node : std::as_const(nodes)) {
        if (node.address.isEmpty())
            continue;
        if (isDottedQuad(node.address))
            add(node.address);
        else if (!hostNames.contains(node.address))
            hostNames.append(node.address);
    }

    // A failed look-up gives no addresses and is not reported.
    co_await AllLookedUp(hostNames, [&add](const QHostInfo &info) {
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                add(address.toString());
        }
    });
    co_return addresses;
}

QCoro::Task<ProxyNode> TunService::_pinnedToServerAddress(ProxyNode node)
{
    if (node.address.isEmpty() || isDottedQuad(node.address))
        co_return node;
    QList<ProxyNode> alone;
    alone.append(node);
    const QStringList addresses = co_await _resolveServerIps(std::move(alone));
    if (addresses.isEmpty())
        throw AppException(MessageKind::noNodeAddressResolved);
    const QString name = node.address;
    node.address = addresses.first();
    if (trimUnicode(node.sni.value_or(QString())).isEmpty())
        node.sni = name;
    const QString network = trimUnicode(node.network.value_or(QStringLiteral("tcp"))).toLower();
    const bool sendsHost = network == u"ws" || network == u"h2" || network == u"http";
    if (sendsHost && trimUnicode(node.host.value_or(QString())).isEmpty())
        node.host = name;
    co_return node;
}

Message TunService::_diagnose(int exitCode, const QString &runtimeFolder, const QString &lockFile)
{
    const QDir folder(runtimeFolder);
    QStringList sections;
    for (const QString &log :
        { folder.filePath(launchLogName), folder.filePath(adminLogName), upLogPath(lockFile) }) {
        if (std::optional<QString> section = logSection(log))
            sections.append(*section);
    }
    const Message logs = sections.isEmpty() ? Message(MessageKind::tunNoLog, {native(runtimeFolder)})
                                            : Message(sections.join(u'\n'));
    if (exitCode != 0)
        return Message(MessageKind::tunFailedWithOutput, {QString::number(exitCode), logs});
    return Message(MessageKind::tunNoLockWithLog, {logs});
}

void TunService::extractScript(const QString &name) const
{
    const QString assetPath = assetFolder_ + QStringLiteral("/scripts/") + name;
    QFile asset(assetPath);
    if (!asset.open(QIODevice::ReadOnly))
        throw PlatformError(assetPath + QStringLiteral(": ") + asset.errorString());
    static const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
    QByteArray text = asset.readAll();
    if (text.startsWith(byteOrderMark))
        text.remove(0, byteOrderMark.size());
    // Windows PowerShell 5.1 reads a script without the mark in the ANSI code page.
    writeWhole(QDir(runtimeFolder_).filePath(name), byteOrderMark + text);
}
