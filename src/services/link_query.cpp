#include "services/link_query.h"

#include "common/json_text.h"
#include "common/percent_decoding.h"
#include "common/text_scan.h"

#include <QByteArray>

#if defined(__SSE2__) || defined(_M_X64) // MSVC defines no __SSE2__ on x64
#include <emmintrin.h>
#define TARVO_LINK_SSE2 1
#endif

#include <array>
#include <bit>
#include <cstring>

namespace {

// Equality of short texts that mostly differ in length or first byte.
bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}

// Text that needs no escapes as a quoted JSON string; returns the end.
char *writeQuoted(char *to, std::string_view text)
{
    *to++ = '"';
    std::memcpy(to, text.data(), text.size());
    to += text.size();
    *to++ = '"';
    return to;
}

// What a character means to the query scanner.
enum class QueryChar : unsigned char { plain, separator, equals, escaped, needsJsonEscape, nonAscii };

constexpr std::array<QueryChar, 128> queryCharClasses = [] {
    std::array<QueryChar, 128> classes {};
    for (unsigned char c = 0; c < 128; ++c)
        if (jsonNeedsEscape(c))
            classes[c] = QueryChar::needsJsonEscape;
    classes['&'] = QueryChar::separator;
    classes['='] = QueryChar::equals;
    classes['%'] = QueryChar::escaped;
    return classes;
}();

#ifdef TARVO_LINK_SSE2
// A bit for each of the eight characters at `chars` whose class is not
// plain: the bulk of a query is skipped eight characters at a time.
unsigned queryCharsToLookAt(const char16_t *chars)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars));
    const auto is = [&c](char16_t x) { return _mm_cmpeq_epi16(c, _mm_set1_epi16(short(x))); };
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
    // Signed: also true for the units from 0x8000 up, which are not ASCII anyway.
    const __m128i control = _mm_cmplt_epi16(c, _mm_set1_epi16(0x20));
    const __m128i marked = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(u'&'), is(u'=')), _mm_or_si128(is(u'%'), is(u'"'))),
        _mm_or_si128(_mm_or_si128(is(u'\\'), control), _mm_andnot_si128(ascii, _mm_set1_epi16(-1))));
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(marked, _mm_setzero_si128())));
}
#endif

} // namespace

QueryParams::QueryParams(QStringView query) : bytes_(maxUtf8Size(query))
{
    const QVarLengthArray<Piece, 32> pieces = findPieces(query);
    for (const Piece &piece : pieces)
        add(query, piece);
}

RawParams QueryParams::raw() const
{
    if (entries_.isEmpty())
        return {};
    size_t room = 2;
    for (const Entry &entry : entries_)
        room += jsonStringRoom(size_t(entry.key.size)) + jsonStringRoom(size_t(entry.value.size)) + 2;
    QVarLengthArray<char, 4096> json(static_cast<qsizetype>(room));
    char *to = json.data();
    *to++ = '{';
    for (const Entry &entry : entries_) {
        if (&entry != entries_.constData())
            *to++ = ',';
        const auto write = entry.jsonClean ? writeQuoted : writeJsonString;
        to = write(to, text(entry.key));
        *to++ = ':';
        to = write(to, text(entry.value));
    }
    *to++ = '}';
    return RawParams::fromCompactJson(std::string_view(json.constData(), size_t(to - json.constData())));
}

QVarLengthArray<QueryParams::Piece, 32> QueryParams::findPieces(QStringView query)
{
    QVarLengthArray<Piece, 32> pieces;
    const char16_t *const chars = query.utf16();
    const qsizetype size = query.size();
    Piece piece;
    const auto lookAt = [&](qsizetype i) {
        const char16_t c = chars[i];
        switch (c < 128 ? queryCharClasses[c] : QueryChar::nonAscii) {
        case QueryChar::plain:
            break;
        case QueryChar::separator:
            piece.end = i;
            if (piece.equals >= 0)
                pieces.append(piece);
            piece = Piece { i + 1 };
            break;
        case QueryChar::equals:
            if (piece.equals < 0)
                piece.equals = i;
            break;
        case QueryChar::escaped:
            piece.plain = false;
            break;
        case QueryChar::needsJsonEscape:
            piece.jsonClean = false;
            break;
        case QueryChar::nonAscii:
            piece.plain = piece.ascii = false;
            break;
        }
    };
    qsizetype i = 0;
#ifdef TARVO_LINK_SSE2
    for (; i + 8 <= size; i += 8)
        for (unsigned marks = queryCharsToLookAt(chars + i); marks != 0; marks &= marks - 1)
            lookAt(i + std::countr_zero(marks));
#endif
    for (; i < size; ++i)
        lookAt(i);
    piece.end = size;
    if (piece.equals >= 0)
        pieces.append(piece);
    return pieces;
}

QueryParams::Span QueryParams::decoded(QStringView text, const Piece &piece)
{
    char *const to = bytes_.data() + used_;
    const char *end = to + text.size();
    if (!piece.ascii) {
        const QByteArray utf8 = percentDecodedText(text).toUtf8();
        std::memcpy(to, utf8.constData(), size_t(utf8.size()));
        end = to + utf8.size();
    } else if (piece.plain) {
        narrowAscii(text, to);
    } else {
        end = writePercentDecodedAscii(text, to);
    }
    const Span span { used_, end - to };
    used_ += span.size;
    return span;
}

void QueryParams::add(QStringView query, const Piece &piece)
{
    Span key = decoded(query.sliced(piece.start, piece.equals - piece.start), piece);
    // Left over from an HTML-escaped "&amp;" between the parameters.
    while (text(key).starts_with("amp;")) {
        key.start += 4;
        key.size -= 4;
    }
    const Span value = decoded(query.sliced(piece.equals + 1, piece.end - piece.equals - 1), piece);
    const bool jsonClean = piece.plain && piece.jsonClean;
    for (Entry &entry : entries_) {
        if (sameText(text(entry.key), text(key))) {
            entry.value = value;
            entry.jsonClean = entry.jsonClean && jsonClean;
            return;
        }
    }
    entries_.append(Entry { key, value, jsonClean });
}
