#pragma once

#include "common/json.h"

#include <QString>

#include <optional>

// Lenient readers for the members of documents from the backend, which
// spells the same value sometimes as text and sometimes as a number.

// The text form of a JSON value: a string as it is, numbers and booleans in
// their JSON spelling, arrays and objects as compact JSON.
QString jsonTextForm(const Json &value);
// The text form of a member; nothing when it is missing or null.
std::optional<QString> memberText(const Json &object, const char *key);
