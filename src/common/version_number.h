#pragma once

#include <QList>
#include <QString>

#include <compare>
#include <optional>

// A release's version: numbers joined by dots ("1.10.0"), compared number by
// number, so 1.10.0 is newer than 1.9.2 and 1.2 equals 1.2.0.
class VersionNumber {
public:
    // Nothing for anything but one to four dot-separated runs of at most nine
    // ASCII digits each ("1.2.3"; not "v1.2", "1..2", "1.2-beta", "").
    static std::optional<VersionNumber> parse(const QString &text);

    QString toString() const;

    friend std::strong_ordering operator<=>(const VersionNumber &a, const VersionNumber &b);
    friend bool operator==(const VersionNumber &a, const VersionNumber &b)
    {
        return (a <=> b) == std::strong_ordering::equal;
    }

private:
    explicit VersionNumber(QList<int> parts) : parts_(std::move(parts)) {}
    QList<int> parts_;
};

// This program's own version, from the build.
const VersionNumber &runningVersion();
