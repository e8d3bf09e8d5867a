#pragma once

#include <QString>

#include <optional>

class QDate;
class QTime;

// How the screens print dates and times: "2025-03-07" and "2025-03-07 09:05".
// The year is not padded; seconds are never shown.
QString formatDate(const QDate &date);
QString formatDateTime(const QDate &date, const QTime &time);

// A time the backend sent, as a date-time to show. The text is read as ISO
// 8601 (YYYY-MM-DD or YYYYMMDD, then after "T" or a blank HH, HH:MM or
// HH:MM:SS, colons optional, an optional fraction, an optional zone "Z",
// +HH, +HHMM or +HH:MM). A time with a zone is shown in UTC, one without as
// it reads. Nothing or an empty text gives "未知"; text that does not read
// that way is returned unchanged.
QString formatTime(const std::optional<QString> &text);
