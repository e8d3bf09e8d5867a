#pragma once

#include <QProcess>
#include <QStringList>

#include <csignal>

namespace testing_support {

// The ways the crash helper crashes, and the signal each ends it with.
struct CrashWay {
    const char *way;
    int signal;
};
inline constexpr CrashWay crashWays[] = {{"abort", SIGABRT}, {"null-write", SIGSEGV}, {"throw", SIGABRT}};

// Runs the crash helper (support/crash_helper.cpp) with `arguments`; returns
// the signal that ended it, or 0 when it ended otherwise or hung.
inline int crashHelperSignal(const QStringList &arguments)
{
    QProcess helper;
    helper.start(QStringLiteral(CRASH_HELPER), arguments);
    if (!helper.waitForFinished(30000)) {
        helper.kill();
        helper.waitForFinished(5000);
        return 0;
    }
    return helper.exitStatus() == QProcess::CrashExit ? helper.exitCode() : 0;
}

} // namespace testing_support
