/*
 * Runs the Xray core for one node at a time through a CoreProcess. start() stops any earlier core,
 * locates the executable and ends cores of earlier runs that still hold the fixed SOCKS and HTTP
 * ports. It then picks free loopback ports for the optional statistics and transparent inbounds,
 * writes the configuration with owner-only permissions, launches the process and notes its pid in
 * a CoreRecord. The record and the configuration file are removed when the core is stopped, exits
 * on its own or is destroyed with this service. A leftover core is found through that record or
 * because it runs the same executable; it is asked to end, then killed.
 */
#include "services/xray_service.h"

#include "common/errors.h"
#include "common/json.h"
#include "models/node.h"
#include "platform/app_paths.h"
#include "platform/local_processes.h"
#include "services/core_process.h"
#include "services/debug_log_service.h"
#include "services/geo_data.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

namespace {

#ifdef Q_OS_WIN
// Candidate executable names, tried in this order within each folder; the first one is named in
// the error when none is found.
const char *const coreNames[] = {"tarvo.exe", "xray.exe"};
#else
const char *const coreNames[] = {"tarvo", "xray"};
#endif

constexpr auto stopGrace = CoreProcess::stopGrace;
constexpr auto killGrace = CoreProcess::killGrace;

// Waits `duration` on the event loop without blocking it.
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
    // Checks every 20 ms: returns true as soon as the pid is gone, false once `limit` has passed
    // with it still running.
    while (local_processes::isRunning(pid)) {
        if (deadline.hasExpired())
            co_return false;
        co_await pause(std::chrono::milliseconds(20));
    }
    co_return true;
}

// Resolves links and relative parts so a listener's executable can be compared with the core's;
// canonicalFilePath gives an empty string for a path that does not exist.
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
    // An empty path, such as one that could not be resolved, never matches, so two unknown
    // executables are never taken for the same core.
    return !a.isEmpty() && a.compare(b, sensitivity) == 0;
}

} // namespace

XrayService::XrayService(QString executableFolder, QString supportFolder)
    : executableFolder_(std::move(executableFolder)), supportFolder_(std::move(supportFolder)),
      core_(std::make_unique<CoreProcess>(QStringLiteral("xray"), CoreProcess::Output::logged)),
      record_(supportFolder_)
{
    connect(core_.get(), &CoreProcess::lineLogged, this, &XrayService::log);
    // A core that ends by itself leaves nothing behind: its configuration and record are removed
    // before anyone hears of the exit.
    connect(core_.get(), &CoreProcess::exitedOnItsOwn, this, [this](int exitCode) {
        removeConfig();
        record_.clear();
        Q_EMIT exitedOnItsOwn(exitCode);
    });
}

XrayService::~XrayService()
{
    // Read before the reset, which ends the core; only a run still going at destruction has a file
    // and record left to remove.
    const bool wasRunning = core_->isRunning();
    // Disconnected first, so no signal from the core being torn down reaches this half-destroyed
    // object.
    core_->disconnect(this);
    core_.reset(); // kills the core
    if (wasRunning) {
        removeConfig();
        record_.clear();
    }
}

bool XrayService::isRunning() const
{
    return core_->isRunning();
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
    return core_->processId();
}

QString XrayService::coreExecutable() const
{
    const QDir base(executableFolder_);
    const QString folders[] = {
        base.filePath(QStringLiteral("xray-core/bin")),
        base.filePath(QStringLiteral("data/assets/xray-core")),
    };
    // Tries every name in the first folder before the second folder, e.g. xray-core/bin/tarvo,
    // then xray-core/bin/xray, then data/assets/xray-core/tarvo; the error carries the first path
    // and the count of paths tried (4).
    QStringList tried;
    for (const QString &folder : folders) {
        for (const char *name : coreNames) {
            const QString path = QDir::toNativeSeparators(folder + u'/' + QLatin1String(name));
            tried.append(path);
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    throw AppException(Message(MessageKind::coreNotFound,
                               {QString::fromLatin1(coreNames[0]), tried.first(), QString::number(tried.size())}));
}

void XrayService::log(const QString &line)
{
    DebugLogService::log(line);
    Q_EMIT lineLogged(line);
}

void XrayService::writeConfig(const ProxyNode &node, std::optional<quint16> statsApiPort,
                              std::optional<TransparentInbounds> transparent)
{
    // Works on a copy, so the rule data names read at this start never change routing_ as it was
    // set.
    std::optional<routing_config::Choices> routing = routing_;
    if (routing)
        routing->geo = readGeoNames(ruleDataFolder());
    const Json config = xray_config::oneNodeConfig(node, statsApiPort, transparent, routing ? &*routing : nullptr);
    const QByteArray text = dumpPretty(config).toUtf8();
    // QSaveFile writes to a temporary file and replaces the configuration only on commit, so a
    // failed write leaves the old file or none, never half a file.
    QDir().mkpath(supportFolder_);
    QSaveFile file(configFile());
    // It names the node's id or password: the owner's alone.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
        || file.write(text) != text.size() || !file.commit())
        throw PlatformError(file.errorString());
    // Only the masked document is logged, never the raw text written above.
    log(QStringLiteral("[xray] 写入配置: ") + QDir::toNativeSeparators(configFile()));
    log(QStringLiteral("[xray] 当前节点: ") + node.summary());
    log(QStringLiteral("[xray] config.json:\n") + xray_config::maskedConfigText(config));
}

QString XrayService::ruleDataFolder() const
{
    // The first non-empty variable wins, XRAY_LOCATION_ASSET before V2RAY_LOCATION_ASSET; failing
    // both, the core's own folder, and if no core is found, the executable folder.
    for (const char *variable : {"XRAY_LOCATION_ASSET", "V2RAY_LOCATION_ASSET"})
        if (const QString folder = qEnvironmentVariable(variable); !folder.isEmpty())
            return folder;
    try {
        return QFileInfo(coreExecutable()).absolutePath();
    } catch (const std::exception &) {
        return executableFolder_;
    }
}

QCoro::Task<void> XrayService::start(ProxyNode node)
{
    // Stopping first takes this service's own core off the ports before they are checked.
    co_await stop();
    const QString executable = coreExecutable();
    co_await freeInboundPorts(executable);
    // One port for statistics and two for the transparent inbounds, as enabled: with both,
    // ports[0] is for statistics and ports[1], ports[2] are TCP and DNS; with transparent alone,
    // ports[0] and ports[1].
    const QList<quint16> ports = freeLoopbackPorts((statsApiEnabled_ ? 1 : 0) + (transparentEnabled_ ? 2 : 0));
    statsApiPort_ = statsApiEnabled_ ? ports.first() : 0;
    transparent_ = transparentEnabled_ ? TransparentInbounds{ports[ports.size() - 2], ports.last()} : TransparentInbounds{};
    // A statistics port of 0 means the service is off, so it is passed as no value.
    writeConfig(node, statsApiPort_ ? std::optional(statsApiPort_) : std::nullopt,
                transparentEnabled_ ? std::optional(transparent_) : std::nullopt);
    const QString config = QDir::toNativeSeparators(configFile());
    log(QStringLiteral("[xray] 启动: ") + executable + QStringLiteral(" -c ") + config);
    // Tasks taking arguments are named before co_await: GCC 12 mishandles
    // temporaries inside a co_await expression.
    QCoro::Task<void> starting = core_->start(executable, config);
    co_await starting;
    // The pid is noted once the process exists, so a later run can find and end this core if it is
    // left behind.
    if (const qint64 pid = core_->processId())
        record_.save(pid);
}

QCoro::Task<void> XrayService::freeInboundPorts(const QString &executable)
{
    const QString core = QFileInfo(executable).canonicalFilePath();
    QList<qint64> leftovers;
    for (const int port : {socksInboundPort, httpInboundPort}) {
        for (const local_processes::Listener &listener : local_processes::listenersOnLoopback(quint16(port))) {
            const qint64 pid = listener.pid;
            // A listener counts as a leftover core when the record names its pid or its executable
            // resolves to this core's file; each pid is kept once, though it may hold both ports.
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
            // Any other listener fails the start before any leftover is ended; without a pid or a
            // program, the message names no process.
            if (pid == 0 || program.isEmpty())
                throw PlatformError(Message(MessageKind::portTaken, {QString::number(port)}));
            throw PlatformError(Message(MessageKind::portTakenBy, {QString::number(port), QFileInfo(program).fileName(),
                                                                  QString::number(pid)}));
        }
    }
    // Ended one after another; a core that will not end throws here and stops the start.
    for (const qint64 pid : leftovers)
        co_await endLeftoverCore(pid);
    // The record is cleared only after every leftover has ended.
    if (!leftovers.isEmpty())
        record_.clear();
}

// Asked first, as stop() asks a core, then ended outright.
QCoro::Task<void> XrayService::endLeftoverCore(qint64 pid)
{
    log(QStringLiteral("[xray] 结束上次运行遗留的核心 (pid %1)").arg(pid));
    const auto id = local_processes::Pid(pid);
    // A request to end first; after stopGrace, the process is forced to end, and it gets killGrace
    // to disappear before this gives up.
    local_processes::end(id, false);
    if (co_await endsWithin(id, stopGrace))
        co_return;
    local_processes::end(id, true);
    if (!co_await endsWithin(id, killGrace))
        throw PlatformError(Message(MessageKind::leftoverCoreNotEnded, {QString::number(pid)}));
}

QCoro::Task<void> XrayService::waitUntilListening(std::chrono::milliseconds limit)
{
    const QList<quint16> ports = {quint16(socksInboundPort), quint16(httpInboundPort)};
    QCoro::Task<CoreProcess::Readiness> waiting = core_->waitUntilListening(ports, limit);
    const CoreProcess::Readiness readiness = co_await waiting;
    // An exit while waiting is reported with the core's exit code rather than as a timeout.
    if (readiness == CoreProcess::Readiness::exited)
        throw PlatformError(Message(MessageKind::coreExited, {QString::number(core_->lastExitCode())}));
    if (readiness == CoreProcess::Readiness::timedOut) {
        log(QStringLiteral("[xray] %1 ms 内本地入站 (%2/%3) 未就绪")
                .arg(limit.count())
                .arg(socksInboundPort)
                .arg(httpInboundPort));
        throw PlatformError(MessageKind::coreStartTimedOut);
    }
}

QCoro::Task<void> XrayService::stop()
{
    if (!core_->isRunning())
        co_return;
    record_.clear();
    co_await core_->stop();
    // Read at start, the file has no use left; a core started meanwhile has
    // not written its own yet.
    removeConfig();
}

QCoro::Task<void> XrayService::clearLeftovers()
{
    if (core_->isRunning())
        co_return;
    // Stays true when the record names no running core, so the record is cleared then as well.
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
    if (core_->isRunning())
        co_return;
    if (coreEnded)
        record_.clear();
    removeConfig();
}

void XrayService::removeConfig()
{
    // The result is ignored: a file that is already gone is no error here.
    QFile::remove(configFile());
}
