#include "services/debug_log_service.h"

#include "common/console.h"
#include "platform/app_paths.h"
#include "platform/owned_files.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <cstdio>

void DebugLogService::log(const QString &message)
{
    logLines(QStringList{message});
}

void DebugLogService::logLines(const QStringList &messages)
{
    try {
        consoleLine(messages.join(u'\n'));

        const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const QString prefix = u'[' + timeStamp(now) + QStringLiteral("] ");
        QByteArray lines;
        for (const QString &message : messages)
            lines += (prefix + message).toUtf8() + '\n';
        const QString folder = logFolder();
        if (!makeOwnedFolder(folder))
            return;
        const QString path = folder + QStringLiteral("/debug.log");
        QFile file(path);
        if (file.size() + lines.size() > maxFileBytes) {
            // One older file is kept; what was older than that goes.
            const QString previous = path + QStringLiteral(".1");
            QFile::remove(previous);
            QFile::rename(path, previous);
        }
        if (!openOwnedForAppend(file))
            return;
        file.write(lines);
        file.flush();
    } catch (...) {
        // The log must never take its caller down; these lines are lost.
    }
}

QString DebugLogService::logFile()
{
    const QString folder = logFolder();
    makeOwnedFolder(folder);
    return folder + QStringLiteral("/debug.log");
}

QString DebugLogService::timeStamp(qint64 microsecondsSinceEpoch)
{
    qint64 milliseconds = microsecondsSinceEpoch / 1000;
    qint64 micros = microsecondsSinceEpoch % 1000;
    if (micros < 0) {
        micros += 1000;
        milliseconds -= 1;
    }
    QString stamp = QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0)
        stamp += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return stamp;
}
