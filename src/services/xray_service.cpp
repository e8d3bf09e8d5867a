#include "services/xray_service.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/line_splitter.h"
#include "models/node.h"
#include "platform/app_paths.h"
#include "platform/local_processes.h"
#include "services/debug_log_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include "platform/win/kill_on_close_job.h"
#endif

namespace {

#ifdef Q_OS_WIN
const char *const coreNames[] = {"tarvo.exe", "xray.exe"};
#else
const char *const coreNames[] = {"tarvo", "xray"};
#endif

constexpr auto stopGrace = std::chrono::seconds(3);
constexpr auto killGrace = std::chrono::seconds(2);

QCoro::Task<void> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Polled: the process is not our child, so nothing signals its end.
QCoro::Task<bool> endsWithin(local_processes::Pid pid, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (local_processes::isRunning(pid)) {
        if (deadline.hasExpired())
            co_return false;
        co_await pause(std::chrono::milliseconds(20));
    }
    co_return true;
}

QString canonicalPath(const std::filesystem::path &path)
{
    QString text = QString::fromStdWString(path.wstring());
    // Linux names an executable replaced on disk since it started this way.
    text.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
    return QFileInfo(text).canonicalFilePath();
}

bool samePath(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    return !a.isEmpty() && a.compare(b, sensitivity) == 0;
}

// A port no one listens on now, for the core to open: the system picks it.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw PlatformError(probe.errorString());
    return probe.serverPort();
}

} // namespace

XrayService::XrayService(QString executableFolder, QString supportFolder)
    : executableFolder_(std::move(executableFolder)), supportFolder_(std::move(supportFolder)), record_(supportFolder_)
{
}

XrayService::~XrayService()
{
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(3000);
        removeConfig();
        record_.clear();
    }
}

QString XrayService::defaultExecutableFolder()
{
    return executableFolder();
}

QString XrayService::defaultSupportFolder()
{
    return supportFolder();
}

QString XrayService::configFile() const
{
    return supportFolder_ + QStringLiteral("/xray-config.json");
}

qint64 XrayService::processId() const
{
    return process_ ? process_->processId() : 0;
}

QString XrayService::_resolveXrayBinary() const
{
    const QDir base(executableFolder_);
    const QString folders[] = {
        base.filePath(QStringLiteral("xray-core/bin")),
        base.filePath(QStringLiteral("data/assets/xray-core")),
    };
    QStringList tried;
    for (const QString &folder : folders) {
        for (const char *name : coreNames) {
            const QString path = QDir::toNativeSeparators(folder + u'/' + QLatin1String(name));
            tried.append(path);
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    throw AppException(QStringLiteral("未找到核心可执行文件，请将 %1 放置到:\n  %2\n已尝试路径: %3 个")
                           .arg(QLatin1String(coreNames[0]), tried.first())
                           .arg(tried.size()));
}

void XrayService::log(const QString &line)
{
    DebugLogService::log(line);
    Q_EMIT lineLogged(line);
}

void XrayService::writeConfig(const ProxyNode &node, std::optional<quint16> statsApiPort,
                              std::optional<TransparentInbounds> transparent)
{
    const Json config = buildConfig(node, statsApiPort, transparent);
    const QByteArray text = dumpPretty(config).toUtf8();
    QDir().mkpath(supportFolder_);
    QSaveFile file(configFile());
    // It names the node's id or password: the owner's alone.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
        || file.write(text) != text.size() || !file.commit())
        throw PlatformError(file.errorString());
    log(QStringLiteral("[xray] 写入配置: ") + QDir::toNativeSeparators(configFile()));
    log(QStringLiteral("[xray] 当前节点: ") + node.summary());
    log(QStringLiteral("[xray] config.json:\n") + maskedConfigText(config));
}

QCoro::Task<void> XrayService::start(ProxyNode node)
{
    co_await stop();
    const QString binary = _resolveXrayBinary();
    co_await freeInboundPorts(binary);
    statsApiPort_ = statsApiEnabled_ ? freeLoopbackPort() : 0;
    transparent_ = transparentEnabled_ ? TransparentInbounds{freeLoopbackPort(), freeLoopbackPort()} : TransparentInbounds{};
    while (transparentEnabled_ && transparent_.dnsPort == transparent_.tcpPort)
        transparent_.dnsPort = freeLoopbackPort();
    writeConfig(node, statsApiPort_ ? std::optional(statsApiPort_) : std::nullopt,
                transparentEnabled_ ? std::optional(transparent_) : std::nullopt);
    const QString config = QDir::toNativeSeparators(configFile());
    log(QStringLiteral("[xray] 启动: ") + binary + QStringLiteral(" -c ") + config);

    auto *process = new QProcess(this);
    process->setProgram(binary);
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), config});
    process->setWorkingDirectory(QFileInfo(binary).absolutePath());
#ifdef Q_OS_LINUX
    // However this program ends (a crash, kill -9), its core ends with it
    // and gives the inbound ports back.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    watch(process);
    process_ = process;
    process->start();
    // A missing or unstartable program ends in NotRunning with an error;
    // waitForStarted would sit out its whole time-out instead.
    while (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        if (process_ == process)
            process_ = nullptr;
        const QString reason = process->errorString();
        process->deleteLater();
        throw PlatformError(reason);
    }
    if (process_ == process && process->state() == QProcess::Running) {
        record_.save(process->processId());
        holdWithProgram(process);
    }
}

void XrayService::holdWithProgram([[maybe_unused]] QProcess *process)
{
#ifdef Q_OS_WIN
    // However this program ends, the system closes the job and ends the
    // core with it. A core that exits at once is not in it, and needs not be.
    if (!job_)
        job_ = std::make_unique<win::KillOnCloseJob>();
    if (!job_->assign(static_cast<unsigned long>(process->processId())))
        log(QStringLiteral("[xray] 无法将核心加入作业对象，程序异常退出时核心可能残留"));
#endif
}

QCoro::Task<void> XrayService::freeInboundPorts(const QString &binary)
{
    const QString core = QFileInfo(binary).canonicalFilePath();
    QList<qint64> leftovers;
    for (const int port : {socksInboundPort, httpInboundPort}) {
        for (const local_processes::Listener &listener : local_processes::listenersOnLoopback(quint16(port))) {
            const qint64 pid = listener.pid;
            if (pid != 0 && (record_.names(pid) || samePath(canonicalPath(listener.executable), core))) {
                if (!leftovers.contains(pid))
                    leftovers.append(pid);
                continue;
            }
            const QString program = QString::fromStdWString(listener.executable.wstring());
            log(QStringLiteral("[xray] 端口 %1 被占用: %2")
                    .arg(port)
                    .arg(pid == 0 ? QStringLiteral("无法识别的进程")
                                  : QStringLiteral("pid %1 %2").arg(pid).arg(program)));
            if (pid == 0 || program.isEmpty())
                throw PlatformError(QStringLiteral("端口 %1 已被其他程序占用，无法连接").arg(port));
            throw PlatformError(QStringLiteral("端口 %1 已被其他程序 %2 (pid %3) 占用，无法连接")
                                    .arg(port)
                                    .arg(QFileInfo(program).fileName())
                                    .arg(pid));
        }
    }
    for (const qint64 pid : leftovers)
        co_await endLeftoverCore(pid);
    if (!leftovers.isEmpty())
        record_.clear();
}

// Asked first, as stop() asks a core, then ended outright.
QCoro::Task<void> XrayService::endLeftoverCore(qint64 pid)
{
    log(QStringLiteral("[xray] 结束上次运行遗留的核心 (pid %1)").arg(pid));
    const auto id = local_processes::Pid(pid);
    local_processes::end(id, false);
    if (co_await endsWithin(id, stopGrace))
        co_return;
    local_processes::end(id, true);
    if (!co_await endsWithin(id, killGrace))
        throw PlatformError(QStringLiteral("无法结束上次运行遗留的核心 (pid %1)").arg(pid));
}

void XrayService::watch(QProcess *process)
{
    auto out = std::make_shared<LineSplitter>();
    auto err = std::make_shared<LineSplitter>();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process, out] {
        for (const QString &line : out->feed(process->readAllStandardOutput()))
            log(QStringLiteral("[xray] ") + line);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, err] {
        for (const QString &line : err->feed(process->readAllStandardError()))
            log(QStringLiteral("[xray:err] ") + line);
    });
    connect(process, &QProcess::finished, this, [this, process, out, err](int exitCode) {
        // Lines still buffered are the core's last words, often the reason
        // it ended: they are read however it came to end.
        for (const QString &line : out->feed(process->readAllStandardOutput()) + out->finish())
            log(QStringLiteral("[xray] ") + line);
        for (const QString &line : err->feed(process->readAllStandardError()) + err->finish())
            log(QStringLiteral("[xray:err] ") + line);
        log(QStringLiteral("[xray] 进程退出，code=%1").arg(exitCode));
        const bool onItsOwn = process == process_;
        lastExitCode_ = exitCode;
        if (onItsOwn) {
            process_ = nullptr;
            removeConfig();
            record_.clear();
        }
        // A stop in progress is still waiting on this object and deletes it.
        if (!stopping_.contains(process))
            process->deleteLater();
        if (onItsOwn)
            Q_EMIT exitedOnItsOwn(exitCode);
    });
}

namespace {

// A refused connection ends the attempt at once (QCoro's connectToHost
// would sit out its whole time-out instead).
QCoro::Task<bool> accepts(quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const QDeadlineTimer deadline(limit);
    while (socket.state() == QAbstractSocket::HostLookupState || socket.state() == QAbstractSocket::ConnectingState) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining.count() <= 0
            || !co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining))
            break;
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

} // namespace

QCoro::Task<void> XrayService::waitUntilListening(std::chrono::milliseconds limit)
{
    constexpr auto retryEvery = std::chrono::milliseconds(5);
    const QDeadlineTimer deadline(limit);
    const QPointer<QProcess> process = process_;
    for (;;) {
        if (!process || process != process_ || process->state() == QProcess::NotRunning)
            throw PlatformError(QStringLiteral("核心已退出 (code %1)").arg(lastExitCode_));
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
        if (co_await accepts(socksInboundPort, remaining) && co_await accepts(httpInboundPort, remaining))
            co_return;
        if (deadline.hasExpired()) {
            log(QStringLiteral("[xray] %1 ms 内本地入站 (%2/%3) 未就绪")
                    .arg(limit.count())
                    .arg(socksInboundPort)
                    .arg(httpInboundPort));
            throw PlatformError(QStringLiteral("核心启动超时"));
        }
        co_await pause(retryEvery);
    }
}

QCoro::Task<void> XrayService::stop()
{
    QProcess *process = std::exchange(process_, nullptr);
    if (!process)
        co_return;
    record_.clear();
    if (process->state() == QProcess::NotRunning) {
        removeConfig();
        co_return;
    }
#ifdef Q_OS_WIN
    process->kill(); // console programs ignore a polite close
#else
    process->terminate();
#endif
    stopping_.insert(process);
    const auto ended = co_await qCoro(process, &QProcess::finished, stopGrace);
    stopping_.remove(process);
    if (ended) {
        process->deleteLater();
    } else {
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }
    // Read at start, the file has no use left; a core started meanwhile has
    // not written its own yet.
    removeConfig();
}

QCoro::Task<void> XrayService::clearLeftovers()
{
    if (process_)
        co_return;
    bool coreEnded = true;
    if (const std::optional<qint64> leftover = record_.runningProcess()) {
        try {
            co_await endLeftoverCore(*leftover);
        } catch (const PlatformError &error) {
            log(QStringLiteral("[xray] ") + error.message());
            coreEnded = false;
        }
    }
    // A connect that began meanwhile owns the files now.
    if (process_)
        co_return;
    if (coreEnded)
        record_.clear();
    removeConfig();
}

void XrayService::removeConfig()
{
    QFile::remove(configFile());
}
