#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <variant>

// A number as the backend sent it: an integer or a decimal, kept apart.
using BackendNumber = std::variant<qint64, double>;

// Its shortest text: an integer without a point ("30"), a decimal in the
// shortest form that reads back to the same value with at least one digit
// after the point ("29.9", "30.0").
QString numberText(const BackendNumber &number);

// The lenient readers the account models share with the backend client.

// Text that holds an integer: white space around it, an optional sign, then
// decimal digits or "0x" and hexadecimal digits. Nothing for any other text
// and for values outside the 64-bit range.
std::optional<qint64> parseIntegerText(QStringView text);

// An integer from a JSON value: an integer as it is, another number
// truncated towards zero, a text by parseIntegerText; nothing otherwise.
std::optional<qint64> lenientInteger(const nlohmann::ordered_json &value);

// A price or amount: absent or null gives the integer 0; a number stays as
// received; a text that reads as an integer or a decimal gives that number,
// any other text 0; other kinds 0.
BackendNumber lenientNumber(const nlohmann::ordered_json &object, const char *key);

// One plan on sale.
struct Plan {
    QString key;   // sent when ordering
    QString label; // the name shown
    BackendNumber price = qint64(0);
    std::optional<qint64> days;
    std::optional<QString> description;

    // Never throws: members of unexpected kinds fall back to the defaults.
    static Plan fromJson(const nlohmann::ordered_json &object);

    bool operator==(const Plan &) const = default;
};
