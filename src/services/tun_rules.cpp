/*
 * Puts TUN mode's rules up and down by running the helper program, behind the elevation command
 * when one is set. up() starts a long-lived helper, polls its output for "up", and only then keeps
 * it in helper_ and writes the state file. down() and the destructor end its input and wait up to
 * releaseLimit for its last word "down"; only then is the state file removed. removeLeftover()
 * runs the helper once with "down" when the state file exists and no helper of this run is held.
 */
#include "services/tun_rules.h"

#include "common/errors.h"
#include "platform/app_paths.h"
#include "services/debug_log_service.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <chrono>

namespace {

// pkexec's answers when the password prompt was dismissed or refused, or no
// authentication agent could ask.
constexpr int elevationDismissed = 126;
constexpr int elevationNotAuthorized = 127;
// The helper's answer when its UDP relay could not start.
constexpr int relayFailed = 3;
// How long down() and the destructor wait for the helper to confirm the rules are gone.
constexpr auto releaseLimit = std::chrono::seconds(10);
constexpr auto answerPollInterval = std::chrono::milliseconds(20);



// Keeps the last five lines of the trimmed output; seven lines give lines three to seven, and
// empty output gives an empty string.
QString lastLines(const QByteArray &output)
{
    const QStringList lines = QString::fromUtf8(output).trimmed().split(u'\n');
    return lines.mid(qMax(0, lines.size() - 5)).join(u'\n');
}

// Whether the helper, ended, said its last word: "down" once it has removed
// the rules, whether asked to or because its relay ended.
bool saidRulesGone(QProcess &helper)
{
    // A crash counts as unconfirmed even if the word was printed.
    return helper.state() == QProcess::NotRunning && helper.exitStatus() == QProcess::NormalExit
           && helper.readAllStandardOutput().contains("down\n");
}

// Returns once the process runs or has failed to start (QProcess never
// emits `started` for a failed start).
QCoro::Task<void> startupSettled(QProcess &process)
{
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
}

} // namespace

TunRules::TunRules(Setup setup) : setup_(std::move(setup))
{
    // Empty fields take defaults: the first executable helper candidate, and rules.state in the
    // support folder's tun folder.
    if (setup_.helper.isEmpty())
        setup_.helper = defaultHelper();
    if (setup_.stateFile.isEmpty())
        setup_.stateFile = supportFolder() + QStringLiteral("/tun/rules.state");
}

TunRules::~TunRules()
{
    // The helper takes its rules down when its input ends with this program.
    if (!helper_)
        return;
    // Disconnects first so the finished handler, which reads helper_, cannot run during
    // destruction.
    helper_->disconnect();
    // Ending the helper's input is what makes it remove the rules.
    helper_->closeWriteChannel();
    const bool released
        = helper_->waitForFinished(static_cast<int>(std::chrono::milliseconds(releaseLimit).count()))
          && saidRulesGone(*helper_);
    if (released)
        QFile::remove(setup_.stateFile);
}

QString TunRules::defaultHelper()
{
    const QString name = QStringLiteral("tarvo-tun-helper");
    // The installed copy comes first: the polkit policy names it, and only
    // root can change it.
    const QStringList candidates = {
        QStringLiteral("/usr/local/libexec/tarvo/") + name,
        QStringLiteral("/usr/libexec/tarvo/") + name,
        executableFolder() + u'/' + name,
        QDir::cleanPath(executableFolder() + QStringLiteral("/../tools/tun-helper/") + name),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    // When none is executable the installed path is still returned, so a failed start names it.
    return candidates.first();
}

QStringList TunRules::commandLine(const QStringList &helperArguments) const
{
    // The elevation words come first, so the program run is the first element: with pkexec and
    // arguments {"down"} the command is pkexec, the helper, then down.
    return setup_.elevation + QStringList{setup_.helper} + helperArguments;
}

QCoro::Task<void> TunRules::up(Ports ports, QStringList directAddresses)
{
    if (helper_)
        co_return;
    QStringList arguments = {QStringLiteral("up"), QStringLiteral("--tcp-port"), QString::number(ports.tcp),
                             QStringLiteral("--dns-port"), QString::number(ports.dns), QStringLiteral("--socks-port"),
                             QString::number(ports.socks)};
    for (const QString &address : std::as_const(directAddresses))
        arguments << QStringLiteral("--exempt") << address;
    const QStringList command = commandLine(arguments);

    // Held locally until the helper confirms; any throw below destroys the QProcess, which ends
    // the process it runs, and helper_ stays empty.
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    process->start();
    co_await startupSettled(*process);
    if (process->error() == QProcess::FailedToStart)
        throw PlatformError(command.first() + QStringLiteral(": ") + process->errorString());

    // No time limit: the user may take any time at the password prompt.
    QByteArray said;
    // Output accumulates across reads, so an "up" split between two reads is still found; the loop
    // also ends when the helper exits.
    while (!said.contains("up\n") && process->state() != QProcess::NotRunning) {
        co_await QCoro::sleepFor(answerPollInterval);
        said += process->readAllStandardOutput();
    }
    if (!said.contains("up\n")) {
        const int exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        const QString errors = lastLines(process->readAllStandardError());
        DebugLogService::log(QStringLiteral("[tun] 规则助手退出 (exit=%1) %2").arg(exitCode).arg(errors));
        // pkexec's refusal codes count only when elevation is used; run directly, the same codes
        // fall through to the generic failures.
        if (!setup_.elevation.isEmpty() && (exitCode == elevationDismissed || exitCode == elevationNotAuthorized))
            throw AppException(MessageKind::tunAuthorisationRefused);
        if (exitCode == relayFailed)
            throw AppException(Message(MessageKind::tunRelayFailed, {errors}));
        if (errors.isEmpty())
            throw AppException(Message(MessageKind::tunFailed, {QString::number(exitCode)}));
        throw AppException(Message(MessageKind::tunFailedWithOutput, {QString::number(exitCode), errors}));
    }
    // Written only after the helper confirms, recording its process id, e.g. "helper 4242".
    noteUp(process->processId());
    // Logs only an exit nobody asked for: down() empties helper_ first and the destructor
    // disconnects, so their exits go unlogged.
    QObject::connect(process.get(), &QProcess::finished, process.get(), [this] {
        if (helper_ && helper_->state() == QProcess::NotRunning)
            DebugLogService::log(QStringLiteral("[tun] 规则助手已退出: ") + lastLines(helper_->readAllStandardError()));
    });
    helper_ = std::move(process);
    DebugLogService::log(QStringLiteral("[tun] 透明代理规则已启用"));
}

QCoro::Task<void> TunRules::down()
{
    if (!helper_) {
        co_await removeLeftover();
        co_return;
    }
    // Taken out of helper_ first, so isUp() turns false at once and a second down() goes to
    // removeLeftover().
    std::unique_ptr<QProcess> process = std::move(helper_);
    process->write("down\n");
    process->closeWriteChannel();
    co_await qCoro(*process).waitForFinished(releaseLimit);
    const bool released = saidRulesGone(*process);
    if (released) {
        QFile::remove(setup_.stateFile);
        DebugLogService::log(QStringLiteral("[tun] 透明代理规则已移除"));
    } else {
        // The state file stays: the next start removes what is left.
        DebugLogService::log(QStringLiteral("[tun] 规则助手未确认移除规则"));
    }
}

QCoro::Task<void> TunRules::removeLeftover()
{
    // Nothing to do while this run's helper holds the rules, or when no state file says rules may
    // be up.
    if (helper_ || !QFileInfo::exists(setup_.stateFile))
        co_return;
    try {
        QStringList arguments;
        arguments.append(QStringLiteral("down"));
        // runOnce() has no time limit, so this may wait on a password prompt.
        const int exitCode = co_await runOnce(std::move(arguments));
        if (exitCode == 0) {
            QFile::remove(setup_.stateFile);
            DebugLogService::log(QStringLiteral("[tun] 已移除上次运行留下的透明代理规则"));
        } else {
            DebugLogService::log(QStringLiteral("[tun] 未能移除上次运行留下的规则 (exit=%1)").arg(exitCode));
        }
    } catch (const std::exception &) {
        DebugLogService::log(QStringLiteral("[tun] 未能启动规则助手"));
    }
}

QCoro::Task<int> TunRules::runOnce(QStringList helperArguments)
{
    const QStringList command = commandLine(helperArguments);
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.first(), command.mid(1));
    co_await startupSettled(process);
    if (process.error() == QProcess::FailedToStart)
        throw PlatformError(command.first() + QStringLiteral(": ") + process.errorString());
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    // A crash gives -1, which removeLeftover() treats as a failure and keeps the state file.
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TunRules::noteUp(qint64 helperPid) const
{
    QDir().mkpath(QFileInfo(setup_.stateFile).path());
    QSaveFile file(setup_.stateFile);
    const QByteArray text = "helper " + QByteArray::number(helperPid) + '\n';
    // A failed write is only logged: the rules stay up, but a later run finds no state file to
    // remove them by.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        DebugLogService::log(QStringLiteral("[tun] 无法写入状态文件: ") + file.errorString());
}
