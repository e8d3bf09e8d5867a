#include "common/json_text.h"

#include <algorithm>

namespace {

// The end (one past the closing quote) of the JSON string that starts at
// `start`, or npos.
size_t stringEnd(std::string_view text, size_t start)
{
    for (size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The end of the scalar value that starts at `start`, or npos for an object,
// an array or broken text.
size_t scalarEnd(std::string_view text, size_t start)
{
    if (start >= text.size() || text[start] == '{' || text[start] == '[')
        return std::string_view::npos;
    if (text[start] == '"')
        return stringEnd(text, start);
    return text.find_first_of(",}", start);
}

} // namespace

std::optional<std::string> withMembersMasked(
    std::string_view compactObject, std::initializer_list<std::string_view> names, std::string_view mask)
{
    const std::string_view text = compactObject;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    std::string masked;
    masked.reserve(text.size());
    masked.push_back('{');
    size_t at = 1;
    while (at + 1 < text.size()) {
        const size_t keyEnd = text[at] == '"' ? stringEnd(text, at) : std::string_view::npos;
        if (keyEnd == std::string_view::npos || keyEnd >= text.size() || text[keyEnd] != ':')
            return std::nullopt;
        const size_t valueStart = keyEnd + 1;
        const size_t valueEnd = scalarEnd(text, valueStart);
        if (valueEnd == std::string_view::npos || valueEnd >= text.size())
            return std::nullopt;
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        masked.append(text.substr(at, valueStart - at));
        if (std::find(names.begin(), names.end(), key) != names.end())
            masked.append("\"").append(mask).append("\"");
        else
            masked.append(text.substr(valueStart, valueEnd - valueStart));
        at = valueEnd;
        if (text[at] == ',' && at + 1 < text.size() - 1)
            masked.push_back(text[at++]);
        else if (at != text.size() - 1)
            return std::nullopt;
    }
    masked.push_back('}');
    return masked;
}

bool jsonNestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            i = stringEnd(text, i);
            if (i == std::string_view::npos)
                return false;
            --i; // the closing quote
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}
