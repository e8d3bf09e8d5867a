/*
 * Parses dotted version text into a list of ints, prints it back, and orders two versions part by
 * part, treating a missing part as zero. runningVersion parses the build's version macro once and
 * hands out the same object on every later call.
 */
#include "common/version_number.h"

#include <QStringList>

#include <algorithm>

#ifndef TARVO_VERSION
#error "TARVO_VERSION must name the program's version"
#endif

namespace {

constexpr int maxParts = 4;
// Nine digits reach at most 999999999, below the int maximum of 2147483647, so toInt never
// overflows.
constexpr int maxDigits = 9; // keeps every part within an int

bool isDigitRun(const QString &part)
{
    return !part.isEmpty() && part.size() <= maxDigits
        && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

std::optional<VersionNumber> VersionNumber::parse(const QString &text)
{
    // An empty text splits into one empty part, and "1..2" has an empty middle part; isDigitRun
    // rejects both.
    const QStringList parts = text.split(u'.');
    if (parts.size() > maxParts)
        return std::nullopt;
    QList<int> numbers;
    for (const QString &part : parts) {
        if (!isDigitRun(part))
            return std::nullopt;
        numbers.append(part.toInt());
    }
    return VersionNumber(numbers);
}

QString VersionNumber::toString() const
{
    QStringList parts;
    for (const int part : parts_)
        parts.append(QString::number(part));
    return parts.join(u'.');
}

std::strong_ordering operator<=>(const VersionNumber &a, const VersionNumber &b)
{
    const qsizetype count = std::max(a.parts_.size(), b.parts_.size());
    for (qsizetype i = 0; i < count; ++i) {
        // value(i, 0) pads the shorter list with zeros: comparing 1.2 with 1.2.0 reaches i = 2 as
        // 0 against 0, so the result is equal.
        const int left = a.parts_.value(i, 0);
        const int right = b.parts_.value(i, 0);
        if (left != right)
            return left <=> right;
    }
    return std::strong_ordering::equal;
}

const VersionNumber &runningVersion()
{
    static const VersionNumber version = *VersionNumber::parse(QStringLiteral(TARVO_VERSION));
    return version;
}
