#include "pages/time_format.h"

#include "common/iso_time.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace {

// The translation context of the texts below.
struct TimeFormat {
    Q_DECLARE_TR_FUNCTIONS(TimeFormat)
};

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
        return TimeFormat::tr("未知");
    const std::optional<IsoDateTime> read = readIsoDateTime(*text);
    if (!read)
        return *text;
    if (!read->offsetSeconds)
        return formatDateTime(read->date, read->time);
    const QDateTime utc = QDateTime(read->date, read->time, QTimeZone(*read->offsetSeconds)).toUTC();
    return formatDateTime(utc.date(), utc.time());
}
