/*
 * Checks formatTime, which reads ISO 8601 date-times in extended or compact form and shows them as
 * year-month-day hour:minute. A time without a zone is shown as written, and a time with Z or an
 * offset is converted to UTC. Missing or empty input shows "未知", and any text that does not read
 * is returned unchanged; formatDate and formatDateTime pad every field except the year.
 */
#include "pages/time_format.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Conversion to UTC subtracts the offset: 09:05+08:00 gives 01:05 and 09:05-05:30 gives 14:35,
// carrying into the previous or next day, year or month. Seconds and fractions are cut, never
// rounded. Impossible dates, hour 24, minute 60, offsets over 24 hours, two-digit years, slashes
// and bare epoch numbers are all kept as written.
TEST(FormatTime, ReadsIsoDateTimesAndShowsThemToTheMinute)
{
    const struct {
        std::optional<QString> text;
        QString shown;
    } cases[] = {
        // Without a zone the fields are shown as they read.
        {u"2025-03-07 09:05:33"_s, u"2025-03-07 09:05"_s},
        {u"2025-03-07T09:05:33"_s, u"2025-03-07 09:05"_s},
        {u"2025-03-07"_s, u"2025-03-07 00:00"_s},
        {u"2025-03-07T09"_s, u"2025-03-07 09:00"_s},
        {u"2025-03-07 09:05"_s, u"2025-03-07 09:05"_s},
        {u"2025-03-07T09:05:59.999"_s, u"2025-03-07 09:05"_s}, // seconds and fractions never round up
        {u"2025-03-07T09:05:33,5"_s, u"2025-03-07 09:05"_s},
        // Compact forms.
        {u"20250307"_s, u"2025-03-07 00:00"_s},
        {u"20250307T090533"_s, u"2025-03-07 09:05"_s},
        {u"20250307 0905"_s, u"2025-03-07 09:05"_s},
        {u"20250307T090533Z"_s, u"2025-03-07 09:05"_s},
        // With a zone: in UTC.
        {u"2025-03-07T09:05:33Z"_s, u"2025-03-07 09:05"_s},
        {u"2025-03-07T09:05:33z"_s, u"2025-03-07 09:05"_s},
        {u"2025-03-07T09:05:33+08:00"_s, u"2025-03-07 01:05"_s},
        {u"2025-03-07T09:05:33+0800"_s, u"2025-03-07 01:05"_s},
        {u"2025-03-07T09:05:33+08"_s, u"2025-03-07 01:05"_s},
        {u"2025-03-07T09:05:33-05:30"_s, u"2025-03-07 14:35"_s},
        {u"2025-03-07 09:05:33 +08:00"_s, u"2025-03-07 01:05"_s},
        {u"2025-01-01T02:00:00+08:00"_s, u"2024-12-31 18:00"_s}, // across a year
        {u"2024-02-29T23:30:00-01:00"_s, u"2024-03-01 00:30"_s}, // a leap day
        // Nothing to show.
        {std::nullopt, u"未知"_s},
        {u""_s, u"未知"_s},
        // Text that does not read is kept as it is.
        {u"yesterday"_s, u"yesterday"_s},
        {u" "_s, u" "_s},
        {u"2025-03-07 "_s, u"2025-03-07 "_s},
        {u"2025-13-07"_s, u"2025-13-07"_s},
        {u"2025-02-30 10:00"_s, u"2025-02-30 10:00"_s},
        {u"2025-03-07 24:00"_s, u"2025-03-07 24:00"_s},
        {u"2025-03-07 09:60"_s, u"2025-03-07 09:60"_s},
        {u"2025-03-07T09:05+25:00"_s, u"2025-03-07T09:05+25:00"_s},
        {u"2025-03-07Z"_s, u"2025-03-07Z"_s}, // a zone needs a time
        {u"25-03-07"_s, u"25-03-07"_s},
        {u"2025/03/07 09:05"_s, u"2025/03/07 09:05"_s},
        {u"1741338333"_s, u"1741338333"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatTime(c.text), c.shown) << c.text.value_or(u"(none)"_s).toStdString();
}

// The year is printed without padding, so year 987 shows as "987", and seconds are dropped rather
// than rounded (09:05:59 shows 09:05).
TEST(FormatTime, DatesPadMonthDayHourAndMinuteButNotTheYear)
{
    EXPECT_EQ(formatDate(QDate(2025, 3, 7)), u"2025-03-07"_s);
    EXPECT_EQ(formatDate(QDate(987, 11, 25)), u"987-11-25"_s);
    EXPECT_EQ(formatDateTime(QDate(2025, 12, 1), QTime(9, 5, 59)), u"2025-12-01 09:05"_s);
    EXPECT_EQ(formatDateTime(QDate(2025, 12, 1), QTime(23, 59)), u"2025-12-01 23:59"_s);
}
