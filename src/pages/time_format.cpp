#include "pages/time_format.h"

#include "common/iso_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatDate(const QDate &date)
{
    return QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day());
}

QString formatDateTime(const QDate &date, const QTime &time)
{
    return formatDate(date) + u' ' + twoDigits(time.hour()) + u':' + twoDigits(time.minute());
}

QString formatTime(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return QStringLiteral("未知");
    const std::optional<IsoDateTime> read = readIsoDateTime(*text);
    if (!read)
        return *text;
    if (!read->offsetSeconds)
        return formatDateTime(read->date, read->time);
    const QDateTime utc = QDateTime(read->date, read->time, QTimeZone(*read->offsetSeconds)).toUTC();
    return formatDateTime(utc.date(), utc.time());
}
