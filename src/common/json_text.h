#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

// JSON text byte for byte as nlohmann's dump writes it with non-ASCII text
// left as is, for the code that works on such text without building a
// document first.

constexpr bool jsonNeedsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

// The escape of a character for which jsonNeedsEscape holds; control
// characters without a short form become lower-case \u00xx. At most 6 bytes.
inline char *writeJsonEscape(char *to, unsigned char c)
{
    *to++ = '\\';
    switch (c) {
    case '\b': *to++ = 'b'; return to;
    case '\t': *to++ = 't'; return to;
    case '\n': *to++ = 'n'; return to;
    case '\f': *to++ = 'f'; return to;
    case '\r': *to++ = 'r'; return to;
    case '"': *to++ = '"'; return to;
    case '\\': *to++ = '\\'; return to;
    default:
        break;
    }
    static constexpr char hex[] = "0123456789abcdef";
    *to++ = 'u';
    *to++ = '0';
    *to++ = '0';
    *to++ = hex[c >> 4];
    *to++ = hex[c & 0xF];
    return to;
}

// An ASCII character inside a JSON string. At most 6 bytes.
inline char *writeJsonAscii(char *to, unsigned char c)
{
    if (jsonNeedsEscape(c))
        return writeJsonEscape(to, c);
    *to++ = char(c);
    return to;
}

// The most bytes writeJsonString needs for a text of `bytes` bytes.
constexpr std::size_t jsonStringRoom(std::size_t bytes)
{
    return bytes * 6 + 2;
}

// The top bit of each of the eight bytes of `word` that needs an escape.
// The lowest such byte is marked exactly; bytes above it may be marked
// without needing one.
constexpr std::uint64_t jsonEscapeMarks(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    const std::uint64_t control = (word - ones * 0x20) & ~word;
    const std::uint64_t quoteFound = (quote - ones) & ~quote;
    const std::uint64_t backslashFound = (backslash - ones) & ~backslash;
    return (control | quoteFound | backslashFound) & highs;
}

// Well-formed UTF-8 as a quoted JSON string; returns the end. The bytes of
// multi-byte sequences are copied as they are.
inline char *writeJsonString(char *to, std::string_view utf8)
{
    *to++ = '"';
    const char *at = utf8.data();
    const char *const end = at + utf8.size();
    while (at != end) {
        while (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if (jsonEscapeMarks(word) != 0)
                break;
            std::memcpy(to, &word, sizeof word);
            to += 8;
            at += 8;
        }
        if (at == end)
            break;
        const auto byte = static_cast<unsigned char>(*at++);
        if (jsonNeedsEscape(byte))
            to = writeJsonEscape(to, byte);
        else
            *to++ = char(byte);
    }
    *to++ = '"';
    return to;
}

// The end (one past the closing quote) of the JSON string whose opening
// quote is at `start`, or npos when it does not end.
size_t jsonStringEnd(std::string_view text, size_t start);

// Whether the arrays and objects of JSON `text` nest more than `limit` levels
// deep; brackets inside strings do not count. One pass without recursion, so
// any text is safe to look at, valid JSON or not.
bool jsonNestsDeeperThan(std::string_view text, int limit);

// The texts of the elements of the JSON array `text`, found by its brackets,
// quotes and top-level commas alone (an element's own text is not checked);
// nothing when `text` is not one bracketed array. One pass without recursion.
std::optional<std::vector<std::string_view>> jsonArrayElements(std::string_view text);
