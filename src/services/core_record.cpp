#include "services/core_record.h"

#include "platform/local_processes.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

CoreRecord::CoreRecord(QString supportFolder) : supportFolder_(std::move(supportFolder)) {}

QString CoreRecord::file() const
{
    return supportFolder_ + QStringLiteral("/xray-core.pid");
}

void CoreRecord::save(qint64 pid) const
{
    const auto started = local_processes::startTime(local_processes::Pid(pid));
    if (!started)
        return;
    QDir().mkpath(supportFolder_);
    QSaveFile out(file());
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QByteArray::number(pid) + ' ' + QByteArray::number(quint64(*started)) + '\n');
        out.commit();
    }
}

void CoreRecord::clear() const
{
    QFile::remove(file());
}

bool CoreRecord::names(qint64 pid) const
{
    QFile in(file());
    if (pid <= 0 || !in.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = in.readAll().trimmed().split(' ');
    if (fields.size() != 2 || fields[0].toLongLong() != pid)
        return false;
    bool ok = false;
    const quint64 recorded = fields[1].toULongLong(&ok);
    const auto started = local_processes::startTime(local_processes::Pid(pid));
    return ok && started && *started == recorded;
}

std::optional<qint64> CoreRecord::runningProcess() const
{
    QFile in(file());
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 pid = in.readAll().trimmed().split(' ').value(0).toLongLong();
    if (!names(pid))
        return std::nullopt;
    return pid;
}
