#include "common/text_scan.h"

#include "common/text.h"

#if defined(__SSE2__) || defined(_M_X64) // MSVC defines no __SSE2__ on x64
#include <emmintrin.h>
#define TARVO_TEXT_SSE2 1
#endif

#include <bit>
#include <cstring>
#include <limits>

namespace {

bool isSpaceChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u > 0x20 && u < 0x7F)
        return false;
    return isUnicodeSpace(c);
}

} // namespace

qsizetype findChar(QStringView text, char16_t c, qsizetype from)
{
    const char16_t *const chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = from;
#ifdef TARVO_TEXT_SSE2
    const __m128i wanted = _mm_set1_epi16(short(c));
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted)))
            return i + std::countr_zero(unsigned(found)) / 2;
    }
#endif
    for (; i < size; ++i)
        if (chars[i] == c)
            return i;
    return -1;
}

QStringView trimmedUnicodeView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceChar(text[begin]))
        ++begin;
    while (end > begin && isSpaceChar(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString textFromUtf8(std::string_view utf8)
{
    const char *bytes = utf8.data();
    const qsizetype size = qsizetype(utf8.size());
    quint64 highBits = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        highBits |= word;
    }
    for (; i < size; ++i)
        highBits |= static_cast<unsigned char>(bytes[i]);
    if (size == 0 || (highBits & 0x8080808080808080ull) != 0)
        return QString::fromUtf8(bytes, size);
    QString text(size, Qt::Uninitialized);
    char16_t *units = reinterpret_cast<char16_t *>(text.data());
    i = 0;
#ifdef TARVO_TEXT_SSE2
    for (; i + 8 <= size; i += 8) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + i), _mm_unpacklo_epi8(eight, _mm_setzero_si128()));
    }
#endif
    for (; i < size; ++i)
        units[i] = char16_t(bytes[i]);
    return text;
}

void narrowAscii(QStringView text, char *to)
{
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef TARVO_TEXT_SSE2
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < size; ++i)
        to[i] = char(chars[i]);
}

std::optional<qint64> parseDecimal(QStringView text)
{
    text = trimmedUnicodeView(text);
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max()) + 1;
    quint64 value = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const unsigned digit = u - u'0';
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative && value == limit)
        return std::nullopt;
    return negative ? qint64(0 - value) : qint64(value);
}
