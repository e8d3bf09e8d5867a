#include "services/core_process.h"

#include "common/errors.h"
#include "common/line_splitter.h"
#include "services/xray_config_builder.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include "platform/win/kill_on_close_job.h"
#endif

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// A refused connection ends the attempt at once (QCoro's connectToHost
// would sit out its whole time-out instead).
QCoro::Task<bool> accepts(quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const QDeadlineTimer deadline(limit);
    while (socket.state() == QAbstractSocket::HostLookupState || socket.state() == QAbstractSocket::ConnectingState) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining.count() <= 0)
            break;
        const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
        if (!changed)
            break;
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

} // namespace

CoreProcess::CoreProcess(QString logName, Output output) : logName_(std::move(logName)), output_(output) {}

CoreProcess::~CoreProcess()
{
    // Ended here, not by QObject's clean-up of the children: this object's
    // handlers must not run for them any more.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(3000);
    }
}

qint64 CoreProcess::processId() const
{
    return process_ ? process_->processId() : 0;
}

QCoro::Task<void> CoreProcess::start(QString executable, QString configFile)
{
    co_await stop();
    auto *process = new QProcess(this);
    process->setProgram(executable);
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configFile});
    process->setWorkingDirectory(QFileInfo(executable).absolutePath());
    if (output_ == Output::discarded) {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }
#ifdef Q_OS_LINUX
    // However this program ends (a crash, kill -9), its core ends with it
    // and gives its ports back.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    watch(process);
    process_ = process;
    process->start();
    // A missing or unstartable program ends in NotRunning with an error;
    // waitForStarted would block, and sit out its whole time-out.
    while (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        if (process_ == process)
            process_ = nullptr;
        const QString reason = process->errorString();
        process->deleteLater();
        throw PlatformError(reason);
    }
    if (process_ == process && process->state() == QProcess::Running)
        holdWithProgram(process);
}

void CoreProcess::holdWithProgram([[maybe_unused]] QProcess *process)
{
#ifdef Q_OS_WIN
    // However this program ends, the system closes the job and ends the
    // core with it. A core that exits at once is not in it, and needs not be.
    if (!job_)
        job_ = std::make_unique<win::KillOnCloseJob>();
    if (!job_->assign(static_cast<unsigned long>(process->processId())))
        Q_EMIT lineLogged(QStringLiteral("[%1] 无法将核心加入作业对象，程序异常退出时核心可能残留").arg(logName_));
#endif
}

void CoreProcess::watch(QProcess *process)
{
    const QString outTag = QStringLiteral("[%1] ").arg(logName_);
    const QString errTag = QStringLiteral("[%1:err] ").arg(logName_);
    auto out = std::make_shared<LineSplitter>();
    auto err = std::make_shared<LineSplitter>();
    const auto logLines = [this](const QString &tag, const QStringList &lines) {
        for (const QString &line : lines)
            Q_EMIT lineLogged(tag + line);
    };
    if (output_ == Output::logged) {
        connect(process, &QProcess::readyReadStandardOutput, this, [=] {
            logLines(outTag, out->feed(process->readAllStandardOutput()));
        });
        connect(process, &QProcess::readyReadStandardError, this, [=] {
            logLines(errTag, err->feed(process->readAllStandardError()));
        });
    }
    connect(process, &QProcess::finished, this, [=, this](int exitCode) {
        // Lines still buffered are the core's last words, often the reason
        // it ended: they are read however it came to end.
        if (output_ == Output::logged) {
            logLines(outTag, out->feed(process->readAllStandardOutput()) + out->finish());
            logLines(errTag, err->feed(process->readAllStandardError()) + err->finish());
        }
        Q_EMIT lineLogged(outTag + QStringLiteral("进程退出，code=%1").arg(exitCode));
        lastExitCode_ = exitCode;
        const bool onItsOwn = process == process_;
        if (onItsOwn)
            process_ = nullptr;
        if (!stopping_.contains(process))
            process->deleteLater();
        if (onItsOwn)
            Q_EMIT exitedOnItsOwn(exitCode);
    });
}

QCoro::Task<CoreProcess::Readiness> CoreProcess::waitUntilListening(QList<quint16> ports,
                                                                   std::chrono::milliseconds limit)
{
    constexpr auto retryEvery = std::chrono::milliseconds(5);
    const QDeadlineTimer deadline(limit);
    const QPointer<QProcess> process = process_;
    // A port that accepted once is not tried again.
    for (qsizetype listening = 0; listening < ports.size();) {
        if (!process || process != process_ || process->state() == QProcess::NotRunning)
            co_return Readiness::exited;
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
        const quint16 port = ports[listening];
        if (co_await accepts(port, remaining)) {
            ++listening;
            continue;
        }
        if (deadline.hasExpired())
            co_return Readiness::timedOut;
        co_await pause(retryEvery);
    }
    co_return Readiness::listening;
}

QCoro::Task<void> CoreProcess::stop()
{
    QProcess *process = std::exchange(process_, nullptr);
    if (!process)
        co_return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        co_return;
    }
#ifdef Q_OS_WIN
    process->kill(); // console programs ignore a polite close
#else
    process->terminate();
#endif
    stopping_.insert(process);
    const QPointer<QProcess> watched = process;
    const auto ended = co_await qCoro(process, &QProcess::finished, stopGrace);
    if (!ended && watched) {
        process->kill();
        co_await qCoro(process, &QProcess::finished, killGrace);
    }
    if (watched) {
        stopping_.remove(process);
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
        else
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

void CoreProcess::kill()
{
    QProcess *process = std::exchange(process_, nullptr);
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        process->kill(); // its end is handled as a stopped core's
}

QList<quint16> freeLoopbackPorts(qsizetype count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<quint16> ports;
    while (ports.size() < count) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
            throw PlatformError(server->errorString());
        const quint16 port = server->serverPort();
        if (port != xray_config::socksInboundPort && port != xray_config::httpInboundPort)
            ports.append(port);
        held.push_back(std::move(server));
    }
    return ports;
}
