#pragma once

#include "http_types.h"

#include <optional>

// Reading request bodies the way a WordPress REST endpoint does, with a
// 400 answer that says what is wrong and never echoes the body.
namespace request_body {

// The body as a JSON object; an empty body is the empty object. Text that is
// not JSON gives 400 "rest_invalid_json"; JSON that is not an object gives
// 400 "rest_invalid_param".
Json object(const ApiRequest &request);
// A member that must be text when present; none when absent or null.
std::optional<QString> text(const Json &body, const char *name);
// A member that must be text that is not blank; 400
// "rest_missing_callback_param" when absent, null or blank.
QString requiredText(const Json &body, const char *name);

} // namespace request_body
