/*
 * Reads an ISO 8601 date, optionally with a time and a zone, by matching one anchored expression
 * and building QDate and QTime from its groups. Impossible values such as February 30 or hour 25
 * match the pattern but fail the validity checks.
 */
#include "common/iso_time.h"

#include <QRegularExpression>

std::optional<IsoDateTime> readIsoDateTime(QStringView text)
{
    // Extended ("2024-05-01T08:30:00.5+08:00") and basic ("20240501T083000Z")
    // forms; a zone only after a time.
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-?(\d{2})-?(\d{2}))"
        R"((?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,]\d+)?)?)?)"
        R"(\s?(?:([zZ])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
    const QRegularExpressionMatch match = iso.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups that did not take part read as 0, so "20240501" gives midnight and "2024-05-01T08"
    // gives 08:00:00.
    const auto number = [&](int group) {
        return match.capturedView(group).isEmpty() ? 0 : match.capturedView(group).toInt();
    };
    IsoDateTime read{QDate(number(1), number(2), number(3)), QTime(number(4), number(5), number(6)), std::nullopt};
    if (!read.date.isValid() || !read.time.isValid())
        return std::nullopt;
    if (!match.capturedView(7).isEmpty()) {
        read.offsetSeconds = 0;
    } else if (!match.capturedView(8).isEmpty()) {
        const int hours = number(9);
        const int minutes = number(10);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+05:30" gives 5*3600 + 30*60 = 19800 and "-08" gives -28800; "+24" fails the hour
        // check.
        read.offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    return read;
}
