/*
 * Scans JSON text byte by byte without building a document. jsonStringEnd skips a quoted string,
 * honouring backslash escapes. Both jsonNestsDeeperThan and jsonArrayElements use it, so brackets
 * and commas inside strings are not counted.
 */
#include "common/json_text.h"

size_t jsonStringEnd(std::string_view text, size_t start)
{
    for (size_t i = start + 1; i < text.size(); ++i) {
        // A backslash skips the byte after it, so in "a\"b" the escaped quote does not end the
        // string.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

bool jsonNestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            i = jsonStringEnd(text, i);
            // An unterminated string does not count as too deep; the parser rejects such text on
            // its own.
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
            // Only the upper bound is checked; stray closers just lower the depth.
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isBlank(std::string_view text)
{
    for (const char c : text)
        if (!isJsonSpace(c))
            return false;
    return true;
}

} // namespace

// Elements keep their surrounding blanks: " [1, [2,3], \"a,b\"] " gives "1", " [2,3]" and "
// \"a,b\"".
std::optional<std::vector<std::string_view>> jsonArrayElements(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && isJsonSpace(text[at]))
        ++at;
    if (at == text.size() || text[at] != '[')
        return std::nullopt;
    std::vector<std::string_view> elements;
    size_t elementStart = ++at;
    size_t depth = 1;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            at = jsonStringEnd(text, at);
            if (at == std::string_view::npos)
                return std::nullopt;
            --at; // the closing quote
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            break;
        } else if (c == ',' && depth == 1) {
            elements.push_back(text.substr(elementStart, at - elementStart));
            elementStart = at + 1;
        }
    }
    // The array must close with ']' and have only blanks after it.
    if (at == text.size() || text[at] != ']' || !isBlank(text.substr(at + 1)))
        return std::nullopt;
    const std::string_view last = text.substr(elementStart, at - elementStart);
    // "[]" and "[ ]" give no elements, but after a comma a blank last element is kept, so "[1,]"
    // gives "1" and "".
    if (!elements.empty() || !isBlank(last))
        elements.push_back(last);
    return elements;
}
