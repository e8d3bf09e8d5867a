/*
 * Reads backend members leniently: scalarText first, falling back to compact JSON for arrays and
 * objects, so any member that is present and not null yields some text.
 */
#include "common/json_members.h"

QString jsonTextForm(const Json &value)
{
    if (const std::optional<QString> scalar = scalarText(value))
        return *scalar;
    return dumpCompact(value);
}

std::optional<QString> memberText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonTextForm(*it);
}
