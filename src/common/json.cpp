/*
 * Converts between Json documents and QString, and reads optional members with checks on their
 * kind. parseJson first screens the nesting depth with jsonNestsDeeperThan and then parses without
 * exceptions. optionalString and optionalInteger throw FormatError naming the key when a member
 * holds the wrong kind of value.
 */
#include "common/json.h"

#include "common/errors.h"
#include "common/json_text.h"

#include <limits>

QString dumpPretty(const Json &value)
{
    // With error_handler_t::replace, invalid UTF-8 in a string is written as U+FFFD instead of
    // throwing.
    return fromJsonString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString dumpCompact(const Json &value)
{
    return fromJsonString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<Json> parseJson(const QString &text)
{
    const std::string utf8 = text.toStdString();
    // Copying or walking a document is recursive: one nested without bound
    // would overflow the stack, so it counts as no JSON at all.
    if (jsonNestsDeeperThan(utf8, maxJsonNesting))
        return std::nullopt;
    // The third argument turns off exceptions: text that is not JSON gives a discarded value.
    Json parsed = Json::parse(utf8, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw FormatError(Message(MessageKind::memberNotText, {QString::fromLatin1(key)}));
    return fromJsonString(it->get_ref<const std::string &>());
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // An unsigned value above the qint64 maximum, such as 2^63, is rejected as out of range before
    // it could wrap in get<qint64>.
    if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        throw FormatError(Message(MessageKind::memberOutOfRange, {QString::fromLatin1(key)}));
    if (it->is_number_integer())
        return it->get<qint64>();
    throw FormatError(Message(MessageKind::memberNotInteger, {QString::fromLatin1(key)}));
}

std::optional<QString> scalarText(const Json &value)
{
    if (value.is_string())
        return fromJsonString(value.get_ref<const std::string &>());
    // dump gives the JSON spelling, e.g. true as "true" and 1.5 as "1.5".
    if (value.is_number() || value.is_boolean())
        return fromJsonString(value.dump());
    return std::nullopt;
}
