#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Small UTF-8 pieces shared by the readers and writers that work on bytes
// directly. Strict throughout (RFC 3629): no overlong forms, no encoded
// surrogates, nothing beyond U+10FFFF.

// What a lead byte starts: the length of its sequence (0 when it cannot
// start one) and the range its second byte must fall in.
struct Utf8Lead {
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

constexpr Utf8Lead utf8Lead(unsigned char lead)
{
    if (lead < 0x80)
        return { 1, 0x80, 0xBF };
    if (lead >= 0xC2 && lead <= 0xDF)
        return { 2, 0x80, 0xBF };
    if (lead >= 0xE0 && lead <= 0xEF)
        return { 3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF) };
    if (lead >= 0xF0 && lead <= 0xF4)
        return { 4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF) };
    return {};
}

// The length (1 to 4) of the well-formed sequence at `s`, 0 when there is none.
inline int utf8SequenceLength(const unsigned char *s, const unsigned char *end)
{
    const Utf8Lead lead = utf8Lead(s[0]);
    if (lead.length <= 1)
        return lead.length;
    if (end - s < lead.length || s[1] < lead.low || s[1] > lead.high)
        return 0;
    for (int k = 2; k < lead.length; ++k)
        if ((s[k] & 0xC0) != 0x80)
            return 0;
    return lead.length;
}

inline bool isValidUtf8(std::string_view bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = s + bytes.size();
    while (s < end) {
        if (*s < 0x80) {
            ++s;
            continue;
        }
        const int length = utf8SequenceLength(s, end);
        if (length == 0)
            return false;
        s += length;
    }
    return true;
}

// Writes the code point at `to` (1 to 4 bytes) and returns the end.
inline char *encodeUtf8(char *to, char32_t codePoint)
{
    if (codePoint < 0x80) {
        *to++ = char(codePoint);
    } else if (codePoint < 0x800) {
        *to++ = char(0xC0 | (codePoint >> 6));
        *to++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *to++ = char(0xE0 | (codePoint >> 12));
        *to++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *to++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *to++ = char(0xF0 | (codePoint >> 18));
        *to++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *to++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *to++ = char(0x80 | (codePoint & 0x3F));
    }
    return to;
}

inline constexpr std::array<signed char, 128> hexDigitValues = [] {
    std::array<signed char, 128> values {};
    values.fill(-1);
    for (int i = 0; i < 10; ++i)
        values[size_t('0' + i)] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        values[size_t('a' + i)] = static_cast<signed char>(10 + i);
        values[size_t('A' + i)] = static_cast<signed char>(10 + i);
    }
    return values;
}();

// The value of a hexadecimal digit, -1 for any other character.
constexpr int hexDigitValue(char16_t c)
{
    return c < 128 ? hexDigitValues[c] : -1;
}
