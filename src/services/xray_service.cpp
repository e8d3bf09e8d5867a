#include "services/xray_service.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/line_splitter.h"
#include "models/node.h"
#include "platform/app_paths.h"
#include "services/debug_log_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

#ifdef Q_OS_WIN
const char *const coreNames[] = {"tarvo.exe", "xray.exe"};
#else
const char *const coreNames[] = {"tarvo", "xray"};
#endif

constexpr auto stopGrace = std::chrono::seconds(3);

} // namespace

XrayService::XrayService(QString executableFolder, QString supportFolder)
    : executableFolder_(std::move(executableFolder)), supportFolder_(std::move(supportFolder))
{
}

XrayService::~XrayService()
{
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(3000);
        removeConfig();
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
        QDir::cleanPath(base.filePath(QStringLiteral("../../../../xray-core/bin"))),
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

void XrayService::writeConfig(const ProxyNode &node)
{
    const Json config = buildConfig(node);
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
    writeConfig(node);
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
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(retryEvery);
        co_await pause;
    }
}

QCoro::Task<void> XrayService::stop()
{
    QProcess *process = std::exchange(process_, nullptr);
    if (!process)
        co_return;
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

void XrayService::removeConfig()
{
    QFile::remove(configFile());
}
