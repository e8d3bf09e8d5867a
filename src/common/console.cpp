/*
 * Writes one line as UTF-8 with a trailing newline to standard output and flushes it at once.
 */
#include "common/console.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

void consoleLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
