// Start-up of the real program with an empty store, 10,000 and 100,000
// cached nodes: the time from starting the process to the first frame of the
// home screen and to the home screen showing the cached list, the resident
// memory after settling, and the CPU used while idle and disconnected.
//
//   startup_bench [--runs N] [--settle S] [--idle S] [--counts 0,10000,100000]
//   startup_bench --home N    prepares a home with N nodes and prints the
//                             environment to start Tarvo in it (for a profiler)
//
// Each case runs Tarvo in a folder of its own (HOME, XDG folders) with the
// backend pointed at a closed loopback port, so the start-up's refresh fails
// at once and the cached nodes stay what is listed. Tarvo reports its
// start-up moments on stderr (TARVO_TRACE_STARTUP); the wall time from
// starting the process is taken here. Runs off screen unless a display is
// given (QT_QPA_PLATFORM, DISPLAY).

#include "platform/protected_data.h"
#include "services/settings_service.h"

#include "support/bench_nodes.h"
#include "support/memory_protected_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Options {
    int runs = 5;
    int settleSeconds = 10;
    int idleSeconds = 60;
    QList<int> counts{0, 10'000, 100'000};
};

struct StartTimes {
    double firstFrameMs = 0; // wall time from starting the process
    double cachesReadMs = 0; // the caches parsed, off the window's thread
    double nodesShownMs = 0;
};

struct CaseResult {
    int count = 0;
    double firstFrameMs = 0; // medians over the runs
    double cachesReadMs = 0;
    double nodesShownMs = 0;
    double residentMb = 0;
    double idleCpuPercent = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when `probe` goes
}

// A home of its own for one case, its store holding `count` cached nodes:
// most in the free cache, the rest in the custom subscription's.
class CaseHome {
public:
    explicit CaseHome(int count)
    {
        for (const char *folder : {"home", "data", "config", "cache", "tmp", "runtime"})
            QDir(dir_.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString storeFolder = path("data") + QStringLiteral("/Tarvo");
        QDir().mkpath(storeFolder);
        SettingsService store(storeFolder + QStringLiteral("/settings.sqlite"), std::make_unique<MemoryProtectedData>());
        QCoro::waitFor(store.init());
        const int custom = count / 5;
        if (count > 0) {
            QCoro::waitFor(store.saveNodes(benchNodes(count - custom)));
            QCoro::waitFor(store.saveCustomNodes(benchNodes(custom, false, true)));
            QCoro::waitFor(store.setSubscriptionUrl(QStringLiteral("http://127.0.0.1:%1/sub").arg(closedLoopbackPort())));
        }
    }

    // The home stays after this goes.
    void keep() { dir_.setAutoRemove(false); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        // No keychain to wait for: the token stays missing, as on a first start.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("TARVO_API_ORIGIN"), QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
        env.insert(QStringLiteral("TARVO_TRACE_STARTUP"), QStringLiteral("1"));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

private:
    QString path(const char *folder) const { return dir_.filePath(QString::fromLatin1(folder)); }

    QTemporaryDir dir_;
};

// One running Tarvo, ended when this goes.
class RunningTarvo {
public:
    explicit RunningTarvo(const CaseHome &home)
    {
        process_.setProcessEnvironment(home.environment());
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setReadChannel(QProcess::StandardError);
        clock_.start();
        process_.start(QStringLiteral(TARVO_EXE), {});
    }

    ~RunningTarvo()
    {
        process_.terminate();
        if (!process_.waitForFinished(10'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }

    // Waits (at most 60 s) until the home screen shows the cached list.
    std::optional<StartTimes> awaitNodesShown()
    {
        StartTimes times;
        QByteArray pending;
        while (clock_.elapsed() < 60'000) {
            if (!process_.waitForReadyRead(1000)) {
                if (process_.state() == QProcess::NotRunning)
                    return std::nullopt;
                continue;
            }
            const double at = double(clock_.nsecsElapsed()) / 1e6;
            pending += process_.readAllStandardError();
            qsizetype newline;
            while ((newline = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(newline);
                pending.remove(0, newline + 1);
                if (line.startsWith("startup first-frame"))
                    times.firstFrameMs = at;
                else if (line.startsWith("startup caches-read"))
                    times.cachesReadMs = at;
                else if (line.startsWith("startup nodes-shown")) {
                    times.nodesShownMs = at;
                    return times;
                }
            }
        }
        return std::nullopt;
    }

    double residentMb() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        return -1;
    }

    // User and system time used so far, in seconds.
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime
        // are the 14th and 15th of the whole line.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }

private:
    QProcess process_;
    QElapsedTimer clock_;
};

std::optional<CaseResult> measureCase(int count, const Options &options)
{
    CaseHome home(count);
    std::vector<double> firstFrames;
    std::vector<double> cachesRead;
    std::vector<double> nodesShown;
    CaseResult result;
    result.count = count;
    for (int run = 0; run < options.runs; ++run) {
        RunningTarvo tarvo(home);
        const std::optional<StartTimes> times = tarvo.awaitNodesShown();
        if (!times) {
            std::fprintf(stderr, "Tarvo did not show its list with %d nodes\n", count);
            return std::nullopt;
        }
        firstFrames.push_back(times->firstFrameMs);
        cachesRead.push_back(times->cachesReadMs);
        nodesShown.push_back(times->nodesShownMs);
        if (run + 1 < options.runs)
            continue;
        QThread::sleep(options.settleSeconds);
        result.residentMb = tarvo.residentMb();
        const double cpuBefore = tarvo.cpuSeconds();
        QThread::sleep(options.idleSeconds);
        result.idleCpuPercent = 100.0 * (tarvo.cpuSeconds() - cpuBefore) / options.idleSeconds;
    }
    result.firstFrameMs = median(firstFrames);
    result.cachesReadMs = median(cachesRead);
    result.nodesShownMs = median(nodesShown);
    return result;
}

Options parseOptions(const QStringList &args)
{
    Options options;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString &name = args[i];
        const QString &value = args[i + 1];
        if (name == QLatin1String("--runs"))
            options.runs = std::max(1, value.toInt());
        else if (name == QLatin1String("--settle"))
            options.settleSeconds = value.toInt();
        else if (name == QLatin1String("--idle"))
            options.idleSeconds = std::max(1, value.toInt());
        else if (name == QLatin1String("--counts")) {
            options.counts.clear();
            for (const QString &count : value.split(u','))
                options.counts.append(count.toInt());
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() == 3 && app.arguments()[1] == QLatin1String("--home")) {
        CaseHome home(app.arguments()[2].toInt());
        home.keep();
        const QProcessEnvironment env = home.environment();
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                 "TMPDIR", "TARVO_API_ORIGIN", "TARVO_TRACE_STARTUP"})
            std::printf("%s=%s ", name, qPrintable(env.value(QString::fromLatin1(name))));
        std::printf("\n");
        return 0;
    }
    const Options options = parseOptions(app.arguments());
    std::vector<CaseResult> results;
    for (int count : options.counts) {
        const std::optional<CaseResult> result = measureCase(count, options);
        if (!result)
            return 1;
        results.push_back(*result);
    }
    const CaseResult &base = results.front();
    std::printf("%9s %14s %8s %14s %14s %8s %11s %10s %10s\n", "nodes", "first frame", "ratio", "caches read",
                "list shown", "ratio", "resident", "per node", "idle CPU");
    for (const CaseResult &r : results) {
        const double perNodeKb = r.count > 0 && base.count == 0 ? (r.residentMb - base.residentMb) * 1024.0 / r.count : 0;
        std::printf("%9d %11.0f ms %7.2fx %11.0f ms %11.0f ms %7.2fx %8.1f MB %7.2f KB %8.3f %%\n", r.count,
                    r.firstFrameMs, r.firstFrameMs / base.firstFrameMs, r.cachesReadMs, r.nodesShownMs,
                    r.nodesShownMs / base.nodesShownMs, r.residentMb, perNodeKb, r.idleCpuPercent);
    }
    return 0;
}
