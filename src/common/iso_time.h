#pragma once

#include <QDate>
#include <QStringView>
#include <QTime>

#include <optional>

// The fields of an ISO 8601 date or date-time: YYYY-MM-DD or YYYYMMDD, then
// optionally after "T" or a blank HH, HH:MM or HH:MM:SS (colons optional)
// with an optional fraction (dropped), then optionally a zone: "Z", +HH,
// +HHMM or +HH:MM (or with "-").
struct IsoDateTime {
    QDate date;
    QTime time;
    // The zone's offset from UTC in seconds; nothing when the text names none.
    std::optional<int> offsetSeconds;
};

// Nothing when the text does not read that way or names an impossible date,
// time or offset. The text is not trimmed.
std::optional<IsoDateTime> readIsoDateTime(QStringView text);
