#include "common/base64.h"

#include "common/utf8.h"

#include <QtEndian>

#if defined(__SSE2__) || defined(_M_X64) // MSVC defines no __SSE2__ on x64
#include <emmintrin.h>
#define TARVO_BASE64_SSE2 1
#endif

#include <array>
#include <bit>
#include <cstring>

namespace {

#ifdef TARVO_BASE64_SSE2
// Four 24-bit groups, one in each 32-bit lane, as their twelve bytes in
// memory order: six in the low half of the result and six in the high half,
// each followed by two zero bytes.
Q_ALWAYS_INLINE __m128i bytesInOrder(__m128i groups)
{
    // Each lane to [b0, b1, b2, 0], then each pair of lanes to six bytes.
    const __m128i lanes = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(groups, 16), _mm_set1_epi32(0xFF)),
            _mm_and_si128(groups, _mm_set1_epi32(0xFF00))),
        _mm_and_si128(_mm_slli_epi32(groups, 16), _mm_set1_epi32(0xFF0000)));
    return _mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi64x(0xFFFFFF)),
        _mm_and_si128(_mm_srli_epi64(lanes, 8), _mm_set1_epi64x(0xFFFFFF000000)));
}
#endif

// Receives the decoded bytes and writes UTF-16, checking them strictly as
// UTF-8 on the way. The output needs room for as many code units as bytes
// arrive.
class TextOutput {
public:
    explicit TextOutput(char16_t *out) : out_(out) { }

    // Three bytes, the top one first, in the low 24 bits of `group`.
    void putGroup(quint32 group)
    {
        if (needed_ == 0 && (group & 0x808080) == 0) {
            out_[0] = char16_t(group >> 16);
            out_[1] = char16_t((group >> 8) & 0xFF);
            out_[2] = char16_t(group & 0xFF);
            out_ += 3;
            return;
        }
        put((group >> 16) & 0xFF);
        put((group >> 8) & 0xFF);
        put(group & 0xFF);
    }

#ifdef TARVO_BASE64_SSE2
    // Four groups, one in each 32-bit lane.
    void putFourGroups(__m128i groups)
    {
        if (needed_ != 0 || _mm_movemask_epi8(groups) != 0) {
            alignas(16) quint32 each[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(each), groups);
            for (quint32 group : each)
                putGroup(group);
            return;
        }
        // All ASCII: each byte becomes a code unit. Each half's six units
        // are stored six apart; the two units beyond are overwritten by what
        // follows (or left in the room beyond the end).
        const __m128i bytes = bytesInOrder(groups);
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out_), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out_ + 6), _mm_unpackhi_epi8(bytes, zero));
        out_ += 12;
    }
#endif

    void put(unsigned char byte)
    {
        if (needed_ == 0) {
            if (byte < 0x80) {
                *out_++ = byte;
                return;
            }
            const Utf8Lead lead = utf8Lead(byte);
            if (lead.length == 0) {
                failed_ = true;
                return;
            }
            needed_ = lead.length - 1;
            low_ = lead.low;
            high_ = lead.high;
            code_ = byte & (0x7F >> lead.length);
            return;
        }
        if (byte < low_ || byte > high_) {
            failed_ = true;
            needed_ = 0;
            return;
        }
        low_ = 0x80;
        high_ = 0xBF;
        code_ = code_ << 6 | (byte & 0x3F);
        if (--needed_ > 0)
            return;
        if (code_ >= 0x10000) {
            *out_++ = QChar::highSurrogate(code_);
            *out_++ = QChar::lowSurrogate(code_);
        } else {
            *out_++ = char16_t(code_);
        }
    }

    // The end of the output; nothing when the bytes were not UTF-8.
    char16_t *finish() const { return failed_ || needed_ != 0 ? nullptr : out_; }

private:
    char16_t *out_;
    char32_t code_ = 0;
    int needed_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
    bool failed_ = false;
};

class ByteOutput {
public:
    explicit ByteOutput(char *out) : out_(out) { }
    // One four-byte store, the fourth byte overwritten by what follows (or
    // left in the room beyond the end).
    void putGroup(quint32 group)
    {
        const quint32 bytes = qToBigEndian(group << 8);
        std::memcpy(out_, &bytes, sizeof bytes);
        out_ += 3;
    }
#ifdef TARVO_BASE64_SSE2
    // Four groups, one in each 32-bit lane.
    void putFourGroups(__m128i groups)
    {
        // Each half's six bytes are stored six apart; the two bytes beyond
        // are overwritten by what follows (or left in the room beyond the end).
        const __m128i bytes = bytesInOrder(groups);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out_), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out_ + 6), _mm_unpackhi_epi64(bytes, bytes));
        out_ += 12;
    }
#endif
    void put(unsigned char byte)
    {
        *out_++ = char(byte);
    }
    char *finish() const
    {
        return out_;
    }

private:
    char *out_;
};

constexpr unsigned char padMark = 64;
constexpr unsigned char lineBreakMark = 65;
constexpr unsigned char notBase64 = 0xFF;

// Both alphabets at once: "-" and "_" read as "+" and "/".
constexpr std::array<unsigned char, 128> base64Values = [] {
    std::array<unsigned char, 128> table {};
    table.fill(notBase64);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[size_t(alphabet[i])] = static_cast<unsigned char>(i);
    table['-'] = 62;
    table['_'] = 63;
    table['='] = padMark;
    table['\n'] = lineBreakMark;
    table['\r'] = lineBreakMark;
    return table;
}();

// For each place in a group of four characters, every character's six bits
// already shifted to their place in the 24-bit group; characters outside the
// alphabets set the top bit instead.
constexpr quint32 notInGroup = 0x80000000u;
using GroupTable = std::array<quint32, 128>;
constexpr std::array<GroupTable, 4> base64Groups = [] {
    std::array<GroupTable, 4> tables {};
    for (int place = 0; place < 4; ++place) {
        for (size_t c = 0; c < 128; ++c) {
            const unsigned value = base64Values[c];
            tables[size_t(place)][c] = value < 64 ? quint32(value) << (18 - 6 * place) : notInGroup;
        }
    }
    return tables;
}();

#ifdef TARVO_BASE64_SSE2
// Sixteen characters as four 24-bit groups, one in each 32-bit lane, and a
// bit for each character that belongs to either alphabet; the groups that
// hold any other character are meaningless.
Q_ALWAYS_INLINE unsigned decodeSixteen(const char16_t *chars, __m128i &groups)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + 8));
    // Units beyond ASCII become bytes from 0x80 up (or 0), which no range
    // below takes in.
    const __m128i c = _mm_packus_epi16(first, second);
    const auto within = [&c](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(char(low - 1))),
            _mm_cmplt_epi8(c, _mm_set1_epi8(char(high + 1))));
    };
    const auto is = [&c](char x) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(x)); };
    const __m128i upper = within('A', 'Z');
    const __m128i lower = within('a', 'z');
    const __m128i digit = within('0', '9');
    const __m128i plus = is('+');
    const __m128i minus = is('-');
    const __m128i slash = is('/');
    const __m128i underscore = is('_');
    const __m128i valid = _mm_or_si128(_mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, plus)),
        _mm_or_si128(_mm_or_si128(minus, slash), underscore));
    // What to add to each character to get its six bits.
    const auto offset = [](__m128i where, int add) { return _mm_and_si128(where, _mm_set1_epi8(char(add))); };
    const __m128i offsets
        = _mm_or_si128(_mm_or_si128(_mm_or_si128(offset(upper, -'A'), offset(lower, 26 - 'a')),
                           _mm_or_si128(offset(digit, 52 - '0'), offset(plus, 62 - '+'))),
            _mm_or_si128(_mm_or_si128(offset(minus, 62 - '-'), offset(slash, 63 - '/')),
                offset(underscore, 63 - '_')));
    const __m128i values = _mm_add_epi8(c, offsets);
    // Bytes a, b, c, d of each lane: first (a << 6 | b) and (c << 6 | d) in
    // 16 bits each, then both into the 24-bit group.
    const __m128i pairs = _mm_or_si128(
        _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 6), _mm_srli_epi16(values, 8));
    groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    return unsigned(_mm_movemask_epi8(valid));
}
#endif

inline unsigned base64Value(char16_t c)
{
    return c < 128 ? base64Values[c] : unsigned(notBase64);
}

// Decodes `text`, handing each group of three bytes (and the one or two
// bytes of a padded end) to `writer`.
template<typename Output> bool decodeInto(QStringView text, bool skipLineBreaks, Output &writer)
{
    const char16_t *const chars = text.utf16();
    const qsizetype size = text.size();
    quint32 pending = 0;
    int pendingChars = 0;
    qsizetype dataChars = 0;
    qsizetype i = 0;
    while (i < size) {
        if (pendingChars == 0) {
            const qsizetype groupsStart = i;
#ifdef TARVO_BASE64_SSE2
            while (i + 16 <= size) {
                __m128i groups;
                const unsigned valid = decodeSixteen(chars + i, groups);
                if (valid == 0xFFFF) {
                    writer.putFourGroups(groups);
                    i += 16;
                    continue;
                }
                // The whole groups before a line break (or whatever else
                // stopped the step) are good already.
                alignas(16) quint32 each[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(each), groups);
                for (int group = 0; group < std::countr_one(valid) / 4; ++group)
                    writer.putGroup(each[group]);
                i += std::countr_one(valid) / 4 * 4;
                break;
            }
#endif
            while (i + 4 <= size) {
                const char16_t a = chars[i];
                const char16_t b = chars[i + 1];
                const char16_t c = chars[i + 2];
                const char16_t d = chars[i + 3];
                if ((a | b | c | d) >= 128)
                    break;
                const quint32 group
                    = base64Groups[0][a] | base64Groups[1][b] | base64Groups[2][c] | base64Groups[3][d];
                if (group & notInGroup)
                    break;
                writer.putGroup(group);
                i += 4;
            }
            dataChars += i - groupsStart;
            if (i >= size)
                break;
        }
        // One character at a time across line breaks, the padded end and errors.
        const unsigned value = base64Value(chars[i]);
        if (value < 64) {
            pending = pending << 6 | value;
            ++dataChars;
            if (++pendingChars == 4) {
                writer.putGroup(pending);
                pending = 0;
                pendingChars = 0;
            }
        } else if (value == padMark) {
            break;
        } else if (value != lineBreakMark || !skipLineBreaks) {
            return false;
        }
        ++i;
    }
    // Only pad characters (and skipped line breaks) may follow the data, and
    // no more of them than padding to a multiple of four would add.
    qsizetype padChars = 0;
    for (; i < size; ++i) {
        if (chars[i] == u'=')
            ++padChars;
        else if ((chars[i] != u'\n' && chars[i] != u'\r') || !skipLineBreaks)
            return false;
    }
    const qsizetype missing = (4 - dataChars % 4) % 4;
    if (missing == 3 || padChars > missing)
        return false;
    if (pendingChars == 2) {
        writer.put((pending >> 4) & 0xFF);
    } else if (pendingChars == 3) {
        writer.put((pending >> 10) & 0xFF);
        writer.put((pending >> 2) & 0xFF);
    }
    return true;
}

} // namespace

// The sixteen-character steps may write one code unit beyond the data.
qsizetype base64DecodedSizeBound(QStringView text)
{
    return text.size() / 4 * 3 + 4;
}

char *decodeBase64(QStringView text, char *out)
{
    ByteOutput output(out);
    return decodeInto(text, false, output) ? output.finish() : nullptr;
}

std::optional<QString> decodeBase64Text(QStringView text, bool skipLineBreaks)
{
    QString decoded(base64DecodedSizeBound(text), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(decoded.data());
    TextOutput output(begin);
    if (!decodeInto(text, skipLineBreaks, output))
        return std::nullopt;
    const char16_t *end = output.finish();
    if (!end)
        return std::nullopt;
    decoded.truncate(end - begin);
    return decoded;
}
