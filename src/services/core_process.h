#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>

class QProcess;
namespace win {
class KillOnCloseJob;
}

// One core process at a time, run as `<executable> run -c <configuration>`:
// it ends with this program however this program ends (the parent-death
// signal on Linux, a kill-on-close job on Windows), is asked to end and
// then killed, and tells whether it ended on its own. Both the connected
// core and the real delay test's temporary core run in one.
class CoreProcess : public QObject {
    Q_OBJECT
public:
    // What becomes of the core's console output.
    enum class Output {
        logged, // each line goes out through `lineLogged`
        discarded, // never read, so it cannot fill a pipe
    };
    // Lines this object logs start with "[<logName>] ", the core's error
    // output with "[<logName>:err] ".
    CoreProcess(QString logName, Output output);
    // Kills a core that still runs.
    ~CoreProcess() override;
    Q_DISABLE_COPY_MOVE(CoreProcess)

    // Ends the core that runs (as stop() does), then starts `executable` on
    // `configFile` and returns once the process exists. Throws PlatformError
    // with the system's reason when it cannot start.
    QCoro::Task<void> start(QString executable, QString configFile);

    enum class Readiness { listening, exited, timedOut };
    // Once every port accepts a connection on 127.0.0.1 (tried every few
    // milliseconds): listening. At once when the core ends meanwhile, or is
    // stopped or killed: exited. Past `limit`: timedOut.
    QCoro::Task<Readiness> waitUntilListening(QList<quint16> ports, std::chrono::milliseconds limit);

    // Terminate (on Windows kill: console programs ignore a polite close),
    // kill after stopGrace, and return once it has ended or killGrace more
    // passed. Never throws.
    QCoro::Task<void> stop();
    // Kills the core without waiting for its end.
    void kill();

    // A core started and neither stopped, killed nor ended.
    bool isRunning() const { return process_ != nullptr; }
    // The running core's process id, or 0.
    qint64 processId() const;
    // The exit code of the last core that ended.
    int lastExitCode() const { return lastExitCode_; }

    static constexpr std::chrono::seconds stopGrace{3};
    static constexpr std::chrono::seconds killGrace{2};

Q_SIGNALS:
    // Every line this object logs: the core's output (when logged), its end.
    void lineLogged(const QString &line);
    // The running core ended without being stopped or killed; its last
    // output lines have been logged before.
    void exitedOnItsOwn(int exitCode);

private:
    void watch(QProcess *process);
    void holdWithProgram(QProcess *process);

    QString logName_;
    Output output_;
    QProcess *process_ = nullptr;
    QSet<QProcess *> stopping_; // their stop() still waits on them and deletes them
    int lastExitCode_ = 0;
#ifdef Q_OS_WIN
    std::unique_ptr<win::KillOnCloseJob> job_;
#endif
};

// `count` distinct ports on 127.0.0.1 that no one listens on now, none of
// them the connected core's fixed inbound ports: the system picks them, and
// all are held open until all are found. Throws PlatformError when the
// system has none to give.
QList<quint16> freeLoopbackPorts(qsizetype count);
