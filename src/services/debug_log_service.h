#pragma once

#include <QString>
#include <QStringList>

// The debug log: a plain UTF-8 file readable by its owner only, appended to
// one line per call. Once it would pass 10 MB it moves to "debug.log.1"
// (replacing the one before) and a new file starts. Class-level only; there
// is no instance.
class DebugLogService {
public:
    DebugLogService() = delete;

    static constexpr qint64 maxFileBytes = 10 * 1024 * 1024;

    // Echoes `message` to standard output, then appends
    // "[<local time stamp>] <message>\n" to the file. Never throws.
    static void log(const QString &message);
    // The same for several lines at once (a dump of thousands of nodes):
    // one echo, one time stamp, one append. Never throws.
    static void logLines(const QStringList &messages);

    // The log file: logFolder() + "/debug.log". Creates the folder when it is
    // missing; a folder or file another user placed there is never written
    // to (see platform/owned_files.h), the lines are then lost.
    static QString logFile();

    // "2024-05-01T09:03:07.125042": local time, microseconds left out when
    // the sub-millisecond part is zero.
    static QString timeStamp(qint64 microsecondsSinceEpoch);
};
