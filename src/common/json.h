#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Conversions at the edge between QString (UTF-16) and JSON (UTF-8 inside).
using Json = nlohmann::ordered_json;

inline std::string toJsonString(const QString &text)
{
    return text.toStdString();
}

inline QString fromJsonString(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The document as text: two-space indentation, non-ASCII written as is.
QString dumpPretty(const Json &value);
// The document as compact text, non-ASCII written as is.
QString dumpCompact(const Json &value);

// Documents from outside nest at most this deep.
constexpr int maxJsonNesting = 64;

// Parses `text`; nothing when it is not JSON or nests deeper than
// maxJsonNesting. Never throws.
std::optional<Json> parseJson(const QString &text);

// A member's text when it is a string; nothing when missing or null.
// Throws FormatError when it holds another kind of value.
std::optional<QString> optionalString(const Json &object, const char *key);
// The same for integers (a decimal number does not count).
std::optional<qint64> optionalInteger(const Json &object, const char *key);

// The text a scalar JSON value stands for: strings as they are, numbers and
// booleans in their JSON spelling; nothing for null, arrays and objects.
std::optional<QString> scalarText(const Json &value);
