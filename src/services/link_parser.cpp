#include "services/link_parser.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"

#include <QVarLengthArray>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARVO_BASE64_SSE2 1
#endif

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Subscriptions hold tens of thousands of links, so this file avoids
// intermediate copies: links are read as views into the body, Base64 is
// decoded straight into UTF-16, and values that most links share are handed
// out as static strings.

namespace {

constexpr QStringView vmessPrefix = u"vmess://";
constexpr QStringView vlessPrefix = u"vless://";
constexpr QStringView trojanPrefix = u"trojan://";
constexpr QStringView shadowsocksPrefix = u"ss://";

// ---------------------------------------------------------------- text pieces

bool isSpaceChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u > 0x20 && u < 0x7F)
        return false;
    return isUnicodeSpace(c);
}

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceChar(text[begin]))
        ++begin;
    while (end > begin && isSpaceChar(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

struct CommonValue {
    std::string_view utf8;
    QString text;
};

const std::array<CommonValue, 16> &commonValues()
{
    static const std::array<CommonValue, 16> values = { {
        { "tcp", QStringLiteral("tcp") },
        { "ws", QStringLiteral("ws") },
        { "grpc", QStringLiteral("grpc") },
        { "h2", QStringLiteral("h2") },
        { "http", QStringLiteral("http") },
        { "none", QStringLiteral("none") },
        { "tls", QStringLiteral("tls") },
        { "reality", QStringLiteral("reality") },
        { "auto", QStringLiteral("auto") },
        { "xtls-rprx-vision", QStringLiteral("xtls-rprx-vision") },
        { "aes-128-gcm", QStringLiteral("aes-128-gcm") },
        { "aes-256-gcm", QStringLiteral("aes-256-gcm") },
        { "chacha20-poly1305", QStringLiteral("chacha20-poly1305") },
        { "chacha20-ietf-poly1305", QStringLiteral("chacha20-ietf-poly1305") },
        { "2022-blake3-aes-128-gcm", QStringLiteral("2022-blake3-aes-128-gcm") },
        { "2022-blake3-aes-256-gcm", QStringLiteral("2022-blake3-aes-256-gcm") },
    } };
    return values;
}

// Transport, security, cipher and flow names: a static string when common.
QString utf8Text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString sharedText(std::string_view utf8)
{
    for (const CommonValue &common : commonValues())
        if (common.utf8 == utf8)
            return common.text;
    return utf8Text(utf8);
}

QString sharedText(QStringView text)
{
    for (const CommonValue &common : commonValues())
        if (common.text == text)
            return common.text;
    return text.toString();
}

// The text of `utf8`, sharing the data of `known` when both say the same
// (a server's host name often doubles as its TLS name and Host header).
QString textSharing(std::string_view utf8, const QString &known)
{
    if (qsizetype(utf8.size()) == known.size()) {
        const QChar *knownChars = known.constData();
        size_t i = 0;
        while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80
            && char16_t(utf8[i]) == knownChars[i].unicode())
            ++i;
        if (i == utf8.size())
            return known;
    }
    return utf8Text(utf8);
}

// A decimal integer: optional sign, optional white space around it.
std::optional<qint64> parseDecimal(QStringView text)
{
    text = trimmedView(text);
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

std::optional<int> toInt(std::optional<qint64> value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

int parsePort(QStringView text)
{
    const std::optional<int> port = toInt(parseDecimal(text));
    if (!port)
        throw FormatError(QStringLiteral("Invalid port"));
    return *port;
}

// ---------------------------------------------------------------- UTF-8

// Length of the well-formed UTF-8 sequence that starts with `lead`, with the
// range its second byte must fall in (which rules out overlong forms,
// surrogates and code points beyond U+10FFFF); 0 when `lead` cannot start one.
struct SequenceStart {
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

SequenceStart sequenceStart(unsigned char lead)
{
    const auto byte = [](int value) { return static_cast<unsigned char>(value); };
    if (lead >= 0xC2 && lead <= 0xDF)
        return { 2, 0x80, 0xBF };
    if (lead >= 0xE0 && lead <= 0xEF)
        return { 3, byte(lead == 0xE0 ? 0xA0 : 0x80), byte(lead == 0xED ? 0x9F : 0xBF) };
    if (lead >= 0xF0 && lead <= 0xF4)
        return { 4, byte(lead == 0xF0 ? 0x90 : 0x80), byte(lead == 0xF4 ? 0x8F : 0xBF) };
    return {};
}

bool isValidUtf8(std::string_view bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const SequenceStart start = sequenceStart(s[i]);
        const size_t length = size_t(start.length);
        if (length == 0 || size - i < length || s[i + 1] < start.low || s[i + 1] > start.high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Receives UTF-8 bytes and writes UTF-16, checking the bytes strictly on the
// way. The output needs room for as many code units as bytes arrive.
class Utf16Writer {
public:
    explicit Utf16Writer(char16_t *out) : out_(out) { }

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
        // All ASCII: each group's three bytes become three code units. Each
        // pair of groups is spread to 64-bit lanes as [b2, b1, b0, 0] and
        // stored three units apart, the zero overwritten by the next store.
        const __m128i zero = _mm_setzero_si128();
        const auto spread = [](__m128i pair) {
            const __m128i top = _mm_and_si128(_mm_srli_epi64(pair, 16), _mm_set1_epi64x(0xFF));
            const __m128i middle = _mm_and_si128(_mm_slli_epi64(pair, 8), _mm_set1_epi64x(0xFF0000));
            const __m128i bottom = _mm_and_si128(_mm_slli_epi64(pair, 32), _mm_set1_epi64x(0xFF00000000));
            return _mm_or_si128(_mm_or_si128(top, middle), bottom);
        };
        const __m128i first = spread(_mm_unpacklo_epi32(groups, zero));
        const __m128i second = spread(_mm_unpackhi_epi32(groups, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out_), first);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out_ + 3), _mm_unpackhi_epi64(first, first));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out_ + 6), second);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out_ + 9), _mm_unpackhi_epi64(second, second));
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
            const SequenceStart start = sequenceStart(byte);
            if (start.length == 0) {
                failed_ = true;
                return;
            }
            needed_ = start.length - 1;
            low_ = start.low;
            high_ = start.high;
            code_ = byte & (0x7F >> start.length);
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

    // A UTF-16 code unit that needs no decoding; it cannot interrupt a
    // multi-byte sequence.
    void putUnit(char16_t unit)
    {
        if (needed_ != 0)
            failed_ = true;
        *out_++ = unit;
    }

    // The end of the output; nothing when the bytes were not UTF-8.
    char16_t *finish() const
    {
        return failed_ || needed_ != 0 ? nullptr : out_;
    }

private:
    char16_t *out_;
    char32_t code_ = 0;
    int needed_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
    bool failed_ = false;
};

class ByteWriter {
public:
    explicit ByteWriter(char *out) : out_(out) { }
    void putGroup(quint32 group)
    {
        out_[0] = char(group >> 16);
        out_[1] = char(group >> 8);
        out_[2] = char(group);
        out_ += 3;
    }
#ifdef TARVO_BASE64_SSE2
    void putFourGroups(__m128i groups)
    {
        alignas(16) quint32 each[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(each), groups);
        for (quint32 group : each)
            putGroup(group);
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

// ---------------------------------------------------------------- Base64

constexpr unsigned char padMark = 64;
constexpr unsigned char lineFeedMark = 65;
constexpr unsigned char notBase64 = 0xFF;

// Both alphabets at once: "-" and "_" read as "+" and "/", as _padBase64
// would have rewritten them.
constexpr std::array<unsigned char, 128> base64Values = [] {
    std::array<unsigned char, 128> table {};
    table.fill(notBase64);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[size_t(alphabet[i])] = static_cast<unsigned char>(i);
    table['-'] = 62;
    table['_'] = 63;
    table['='] = padMark;
    table['\n'] = lineFeedMark;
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
// Sixteen characters of either alphabet as four 24-bit groups, one in each
// 32-bit lane; false when any of them is something else.
Q_ALWAYS_INLINE bool decodeSixteen(const char16_t *chars, __m128i &groups)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + 8));
    const __m128i nonAscii = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(short(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(nonAscii, _mm_setzero_si128())) != 0xFFFF)
        return false;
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
    if (_mm_movemask_epi8(valid) != 0xFFFF)
        return false;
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
    return true;
}
#endif

inline unsigned base64Value(char16_t c)
{
    return c < 128 ? base64Values[c] : unsigned(notBase64);
}

// Decodes what decodeBase64Strict(_padBase64(text)) decodes, in one pass and
// without the intermediate copies, handing each group of three bytes (and
// the one or two bytes of a padded end) to `writer`. With `skipLineFeeds`,
// "\n" characters are read as if they had been removed first.
template<typename Writer> bool decodeBase64(QStringView text, bool skipLineFeeds, Writer &writer)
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
            __m128i groups;
            while (i + 16 <= size && decodeSixteen(chars + i, groups)) {
                writer.putFourGroups(groups);
                i += 16;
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
        // One character at a time across line feeds, the padded end and errors.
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
        } else if (value != lineFeedMark || !skipLineFeeds) {
            return false;
        }
        ++i;
    }
    // Only pad characters (and skipped line feeds) may follow the data, and
    // no more of them than padding to a multiple of four would add.
    qsizetype padChars = 0;
    for (; i < size; ++i) {
        if (chars[i] == u'=')
            ++padChars;
        else if (chars[i] != u'\n' || !skipLineFeeds)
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

// Room for the decoded bytes, and for the one code unit that the
// sixteen-character steps may write beyond them.
qsizetype decodedSizeBound(QStringView text)
{
    return text.size() / 4 * 3 + 4;
}

// Base64 of UTF-8 text, read as text; nothing when either layer is malformed.
std::optional<QString> decodeBase64Text(QStringView text, bool skipLineFeeds)
{
    QString decoded(decodedSizeBound(text), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(decoded.data());
    Utf16Writer writer(begin);
    if (!decodeBase64(text, skipLineFeeds, writer))
        return std::nullopt;
    const char16_t *end = writer.finish();
    if (!end)
        return std::nullopt;
    decoded.truncate(end - begin);
    return decoded;
}

// ---------------------------------------------------------------- percent-decoding

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Percent-decoded, as text.
QString percentDecodedText(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    // Decoding never lengthens the text: three characters give at most one
    // code unit, and a four-byte sequence (twelve characters) gives two.
    QString decoded(text.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(decoded.data());
    Utf16Writer writer(begin);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            const int high = i + 2 < size ? hexDigit(text[i + 1].unicode()) : -1;
            const int low = high >= 0 ? hexDigit(text[i + 2].unicode()) : -1;
            if (low < 0)
                throw FormatError(QStringLiteral("Invalid percent escape"));
            writer.put(static_cast<unsigned char>(high << 4 | low));
            i += 2;
        } else if (c < 0x80) {
            writer.put(static_cast<unsigned char>(c));
        } else {
            writer.putUnit(c);
        }
    }
    const char16_t *end = writer.finish();
    if (!end)
        throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
    decoded.truncate(end - begin);
    return decoded;
}

// Percent-decoded, as the UTF-8 that JSON holds.
std::string percentDecodedUtf8(QStringView text)
{
    return percentDecodedText(text).toStdString();
}

// Cuts "text#remark" at the first "#"; the node is named after the remark,
// or `nameWithoutRemark` when there is none.
QStringView cutRemark(QStringView rest, const QString &nameWithoutRemark, QString &name)
{
    const qsizetype hash = rest.indexOf(u'#');
    if (hash < 0) {
        name = nameWithoutRemark;
        return rest;
    }
    name = percentDecodedText(rest.sliced(hash + 1));
    return rest.first(hash);
}

QStringView afterPrefix(QStringView link, QStringView prefix)
{
    if (!link.startsWith(prefix))
        throw FormatError(QStringLiteral("Unexpected scheme"));
    return link.sliced(prefix.size());
}

// ---------------------------------------------------------------- vmess payload

// Bytes that end the quick scan of a JSON string: the closing quote, an
// escape, control characters and the bytes of multi-byte sequences.
constexpr std::array<bool, 256> endsPlainRun = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return table;
}();

// Whether none of the eight bytes at `at` ends a plain run (may err towards
// no, never towards yes).
bool eightPlainBytes(const char *at)
{
    constexpr quint64 ones = 0x0101010101010101ull;
    constexpr quint64 highs = 0x8080808080808080ull;
    quint64 word;
    std::memcpy(&word, at, sizeof word);
    const quint64 quote = word ^ (ones * '"');
    const quint64 backslash = word ^ (ones * '\\');
    const quint64 control = (word - ones * 0x20) & ~word;
    const quint64 quoteFound = (quote - ones) & ~quote;
    const quint64 backslashFound = (backslash - ones) & ~backslash;
    return ((control | quoteFound | backslashFound | word) & highs) == 0;
}

// Almost every vmess payload is one flat object of strings and integers.
// This reads exactly that shape, with the result the general JSON reader
// would give, and declines everything else (escapes, nesting, decimals,
// errors), which then goes to the general reader.
class FlatObjectReader {
public:
    explicit FlatObjectReader(QByteArrayView bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) { }

    std::optional<Json> read()
    {
        skipSpace();
        if (!consume('{'))
            return std::nullopt;
        Json object = Json::object();
        Json::object_t &members = object.get_ref<Json::object_t &>();
        members.reserve(16);
        skipSpace();
        if (!consume('}')) {
            do {
                skipSpace();
                std::string_view key;
                if (!readString(key))
                    return std::nullopt;
                skipSpace();
                if (!consume(':'))
                    return std::nullopt;
                skipSpace();
                Scalar value;
                if (!readScalar(value))
                    return std::nullopt;
                store(members, key, value);
                skipSpace();
            } while (consume(','));
            if (!consume('}'))
                return std::nullopt;
        }
        skipSpace();
        if (at_ != end_)
            return std::nullopt;
        return object;
    }

private:
    struct Scalar {
        enum class Kind { text, boolean, null, nonNegative, negative } kind = Kind::null;
        std::string_view text;
        bool flag = false;
        quint64 magnitude = 0;
    };

    void skipSpace()
    {
        const char *at = at_;
        while (at != end_ && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
        at_ = at;
    }

    bool consume(char c)
    {
        if (at_ == end_ || *at_ != c)
            return false;
        ++at_;
        return true;
    }

    bool consumeWord(std::string_view word)
    {
        if (size_t(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // The text between the quotes, which holds no escapes.
    bool readString(std::string_view &text)
    {
        if (!consume('"'))
            return false;
        const char *const start = at_;
        const char *at = start;
        bool highBytes = false;
        for (;;) {
            while (end_ - at >= 8 && eightPlainBytes(at))
                at += 8;
            if (at == end_)
                return false;
            const auto c = static_cast<unsigned char>(*at);
            if (!endsPlainRun[c]) {
                ++at;
            } else if (c == '"') {
                break;
            } else if (c >= 0x80) {
                highBytes = true;
                ++at;
            } else {
                return false;
            }
        }
        text = std::string_view(start, size_t(at - start));
        at_ = at + 1;
        return !highBytes || isValidUtf8(text);
    }

    bool readScalar(Scalar &value)
    {
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '"':
            value.kind = Scalar::Kind::text;
            return readString(value.text);
        case 't':
            value.kind = Scalar::Kind::boolean;
            value.flag = true;
            return consumeWord("true");
        case 'f':
            value.kind = Scalar::Kind::boolean;
            return consumeWord("false");
        case 'n':
            return consumeWord("null");
        default:
            return readInteger(value);
        }
    }

    // Integers only; decimals and out-of-range values go to the general reader.
    bool readInteger(Scalar &value)
    {
        value.kind = consume('-') ? Scalar::Kind::negative : Scalar::Kind::nonNegative;
        const char *const digits = at_;
        quint64 magnitude = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            const unsigned digit = unsigned(*at_ - '0');
            if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
            ++at_;
        }
        const size_t length = size_t(at_ - digits);
        // A fraction or exponent that follows is no "," or "}" and sends the
        // payload to the general reader.
        if (length == 0 || (length > 1 && *digits == '0'))
            return false;
        if (value.kind == Scalar::Kind::negative
            && magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return false;
        value.magnitude = magnitude;
        return true;
    }

    // The value as the general reader keeps it: integers that are not
    // negative as unsigned.
    static Json toJson(const Scalar &value)
    {
        switch (value.kind) {
        case Scalar::Kind::text:
            return Json(value.text);
        case Scalar::Kind::boolean:
            return Json(value.flag);
        case Scalar::Kind::nonNegative:
            return Json(std::uint64_t(value.magnitude));
        case Scalar::Kind::negative:
            return Json(std::int64_t(0 - value.magnitude));
        case Scalar::Kind::null:
            break;
        }
        return Json();
    }

    // A repeated key keeps its first place and takes the later value.
    void store(Json::object_t &members, std::string_view key, const Scalar &value)
    {
        // Keys seldom repeat: a bit per length and first character rules
        // out most of them without comparing.
        const quint64 bit = quint64(1) << ((key.size() * 7 + (key.empty() ? 0 : unsigned(key[0]))) % 64);
        if (seenKeys_ & bit) {
            for (auto &member : members) {
                if (member.first == key) {
                    member.second = toJson(value);
                    return;
                }
            }
        }
        seenKeys_ |= bit;
        if (value.kind == Scalar::Kind::text) // the usual case, built in place
            members.emplace_back(
                std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value.text));
        else
            members.emplace_back(
                std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(toJson(value)));
    }

    const char *at_;
    const char *end_;
    quint64 seenKeys_ = 0;
};

Json readVmessPayload(QByteArrayView bytes)
{
    // The general reader would skip a byte order mark; as text it is not JSON.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw FormatError(QStringLiteral("vmess payload is not a JSON object"));
    if (std::optional<Json> flat = FlatObjectReader(bytes).read())
        return *std::move(flat);
    // The general reader also rejects bytes that are not UTF-8.
    Json object = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!object.is_object())
        throw FormatError(QStringLiteral("vmess payload is not a JSON object"));
    return object;
}

// A member's text: strings as they are, numbers and booleans spelled out;
// nothing when missing or null. Arrays and objects cannot stand for text.
std::optional<QString> memberText(const Json *member, bool mayBeShared = false)
{
    if (!member || member->is_null())
        return std::nullopt;
    if (member->is_string()) {
        const std::string &text = member->get_ref<const std::string &>();
        return mayBeShared ? sharedText(std::string_view(text)) : utf8Text(text);
    }
    std::optional<QString> text = scalarText(*member);
    if (!text)
        throw FormatError(QStringLiteral("vmess member is not text"));
    return text;
}

// memberText, sharing the data of `known` when the texts are equal.
std::optional<QString> memberTextSharing(const Json *member, const QString &known)
{
    if (member && member->is_string())
        return textSharing(member->get_ref<const std::string &>(), known);
    return memberText(member);
}

// A member read as a decimal integer, whether a JSON number or a text;
// nothing when it is missing, null or not an integer.
std::optional<qint64> memberInteger(const Json *member)
{
    if (!member || member->is_null())
        return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        return value <= quint64(std::numeric_limits<qint64>::max()) ? std::optional(qint64(value))
                                                                    : std::nullopt;
    }
    if (member->is_number_integer())
        return member->get<std::int64_t>();
    if (member->is_string()) {
        const std::string &text = member->get_ref<const std::string &>();
        char16_t buffer[32];
        if (text.size() <= std::size(buffer)) {
            // Short ASCII text, the usual "443", is read without a QString.
            size_t i = 0;
            for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i)
                buffer[i] = char16_t(text[i]);
            if (i == text.size())
                return parseDecimal(QStringView(buffer, qsizetype(i)));
        }
        return parseDecimal(utf8Text(text));
    }
    const std::optional<QString> text = scalarText(*member);
    return text ? parseDecimal(*text) : std::nullopt;
}

// Whether `key`, already known to have the length of `name`, is `name`.
bool keyIs(const std::string &key, std::string_view name)
{
    return std::memcmp(key.data(), name.data(), name.size()) == 0;
}

struct VmessMembers {
    const Json *ps = nullptr;
    const Json *add = nullptr;
    const Json *port = nullptr;
    const Json *id = nullptr;
    const Json *aid = nullptr;
    const Json *scy = nullptr;
    const Json *net = nullptr;
    const Json *tls = nullptr;
    const Json *sni = nullptr;
    const Json *path = nullptr;
    const Json *host = nullptr;
};

VmessMembers findVmessMembers(const Json &object)
{
    VmessMembers found;
    for (const auto &[key, value] : object.get_ref<const Json::object_t &>()) {
        const Json *member = &value;
        switch (key.size()) {
        case 2:
            if (keyIs(key, "ps"))
                found.ps = member;
            else if (keyIs(key, "id"))
                found.id = member;
            break;
        case 3:
            if (keyIs(key, "add"))
                found.add = member;
            else if (keyIs(key, "aid"))
                found.aid = member;
            else if (keyIs(key, "scy"))
                found.scy = member;
            else if (keyIs(key, "net"))
                found.net = member;
            else if (keyIs(key, "tls"))
                found.tls = member;
            else if (keyIs(key, "sni"))
                found.sni = member;
            break;
        case 4:
            if (keyIs(key, "port"))
                found.port = member;
            else if (keyIs(key, "path"))
                found.path = member;
            else if (keyIs(key, "host"))
                found.host = member;
            break;
        default:
            break;
        }
    }
    return found;
}

QString vmessSecurity(const Json *tls)
{
    const std::optional<QString> value = memberText(tls, true);
    if (!value || value->isEmpty())
        return QStringLiteral("none");
    for (QChar c : *value)
        if (c.isUpper())
            return sharedText(QStringView(value->toLower()));
    return *value;
}

void readVmess(QStringView link, ProxyNode &node)
{
    const QStringView payload = afterPrefix(link, vmessPrefix);
    QVarLengthArray<char, 1024> bytes(decodedSizeBound(payload));
    ByteWriter writer(bytes.data());
    if (!decodeBase64(payload, false, writer))
        throw FormatError(QStringLiteral("Invalid Base64 in vmess link"));
    Json object = readVmessPayload(QByteArrayView(bytes.constData(), writer.finish()));

    const VmessMembers members = findVmessMembers(object);
    const std::optional<int> port = toInt(memberInteger(members.port));
    if (!port)
        throw FormatError(QStringLiteral("Invalid port"));
    node.protocol = QStringLiteral("vmess");
    std::optional<QString> address = memberText(members.add);
    std::optional<QString> name = memberText(members.ps);
    node.name = name ? *std::move(name) : address.value_or(QStringLiteral("vmess"));
    node.address = address ? *std::move(address) : QString();
    node.port = *port;
    node.userId = memberText(members.id);
    node.alterId = toInt(memberInteger(members.aid)).value_or(0);
    node.cipher = memberText(members.scy, true).value_or(QStringLiteral("auto"));
    node.network = memberText(members.net, true).value_or(QStringLiteral("tcp"));
    node.security = vmessSecurity(members.tls);
    node.sni = memberTextSharing(members.sni, node.address);
    node.path = memberText(members.path);
    node.host = memberTextSharing(members.host, node.address);
    node.setRaw(std::move(object));
}

// ---------------------------------------------------------------- vless, trojan

// Text known to be ASCII, as a std::string.
std::string asciiText(QStringView text)
{
    std::string ascii(size_t(text.size()), '\0');
    const char16_t *chars = text.utf16();
    for (size_t i = 0; i < ascii.size(); ++i)
        ascii[i] = char(chars[i]);
    return ascii;
}

// What a character means to the query scanner.
enum class QueryChar : unsigned char { plain, separator, equals, escaped };

constexpr std::array<QueryChar, 128> queryCharClasses = [] {
    std::array<QueryChar, 128> classes {};
    classes['&'] = QueryChar::separator;
    classes['='] = QueryChar::equals;
    classes['%'] = QueryChar::escaped;
    return classes;
}();

struct QueryFields {
    const std::string *type = nullptr;
    const std::string *security = nullptr;
    const std::string *sni = nullptr;
    const std::string *peer = nullptr;
    const std::string *path = nullptr;
    const std::string *host = nullptr;
    const std::string *flow = nullptr;
};

QueryFields findQueryFields(const Json &query)
{
    QueryFields found;
    for (const auto &[key, value] : query.get_ref<const Json::object_t &>()) {
        const std::string *text = &value.get_ref<const std::string &>();
        switch (key.size()) {
        case 3:
            if (keyIs(key, "sni"))
                found.sni = text;
            break;
        case 4:
            if (keyIs(key, "type"))
                found.type = text;
            else if (keyIs(key, "peer"))
                found.peer = text;
            else if (keyIs(key, "path"))
                found.path = text;
            else if (keyIs(key, "host"))
                found.host = text;
            else if (keyIs(key, "flow"))
                found.flow = text;
            break;
        case 8:
            if (keyIs(key, "security"))
                found.security = text;
            break;
        default:
            break;
        }
    }
    return found;
}

std::optional<QString> optionalText(const std::string *text, bool mayBeShared = false)
{
    if (!text)
        return std::nullopt;
    return mayBeShared ? sharedText(std::string_view(*text)) : utf8Text(*text);
}

void readGenericUri(QStringView link, QStringView prefix, const QString &protocolName, ProxyNode &node)
{
    node.protocol = protocolName;
    QStringView rest = cutRemark(afterPrefix(link, prefix), protocolName, node.name);

    QStringView query;
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        query = rest.sliced(question + 1);
        rest = rest.first(question);
    }
    const qsizetype at = rest.indexOf(u'@');
    if (at < 0)
        throw FormatError(QStringLiteral("Missing @ in ") + protocolName + QStringLiteral(" link"));
    const QStringView hostAndPort = rest.sliced(at + 1);
    const qsizetype colon = hostAndPort.lastIndexOf(u':');
    if (colon < 0)
        throw FormatError(QStringLiteral("Missing port"));
    node.address = hostAndPort.first(colon).toString();
    node.port = parsePort(hostAndPort.sliced(colon + 1));
    node.userId = percentDecodedText(rest.first(at));

    Json params = LinkParser::_parseQuery(query);
    const QueryFields fields = findQueryFields(params);
    node.network = optionalText(fields.type, true).value_or(QStringLiteral("tcp"));
    node.security = optionalText(fields.security, true).value_or(QStringLiteral("none"));
    const std::string *sni = fields.sni ? fields.sni : fields.peer;
    if (sni)
        node.sni = textSharing(*sni, node.address);
    node.path = optionalText(fields.path);
    if (fields.host)
        node.host = textSharing(*fields.host, node.address);
    node.flow = optionalText(fields.flow, true);
    node.setRaw(std::move(params));
}

// ---------------------------------------------------------------- ss

void readShadowsocks(QStringView link, ProxyNode &node)
{
    node.protocol = QStringLiteral("ss");
    const QStringView rest = cutRemark(afterPrefix(link, shadowsocksPrefix), QStringLiteral("ss"), node.name);

    QString userInfo;
    QString decodedWhole; // what hostAndPort points into in the form without "@"
    QStringView hostAndPort;
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0) {
        // The user part is Base64, or else "method:password" percent-encoded.
        const QStringView userPart = rest.first(at);
        std::optional<QString> decoded = decodeBase64Text(userPart, false);
        userInfo = decoded ? *std::move(decoded) : percentDecodedText(userPart);
        hostAndPort = rest.sliced(at + 1);
    } else {
        std::optional<QString> decoded = decodeBase64Text(rest, false);
        if (!decoded)
            throw FormatError(QStringLiteral("Invalid Base64 in ss link"));
        decodedWhole = *std::move(decoded);
        const qsizetype innerAt = decodedWhole.indexOf(u'@');
        if (innerAt < 0)
            throw FormatError(QStringLiteral("Missing @ in ss link"));
        userInfo = decodedWhole.first(innerAt);
        hostAndPort = QStringView(decodedWhole).sliced(innerAt + 1);
    }

    // Plugin parameters after "?" are dropped, and so is a path: in the
    // common "host:port/?plugin=..." form the "/" belongs to the query.
    for (qsizetype i = 0; i < hostAndPort.size(); ++i) {
        if (hostAndPort[i] == u'?' || hostAndPort[i] == u'/') {
            hostAndPort = hostAndPort.first(i);
            break;
        }
    }
    const qsizetype colon = hostAndPort.lastIndexOf(u':');
    if (colon < 0)
        throw FormatError(QStringLiteral("Missing port"));
    node.address = hostAndPort.first(colon).toString();
    node.port = parsePort(hostAndPort.sliced(colon + 1));

    const qsizetype methodEnd = userInfo.indexOf(u':');
    if (methodEnd < 0)
        throw FormatError(QStringLiteral("Missing method in ss link"));
    node.cipher = sharedText(QStringView(userInfo).first(methodEnd));
    node.userId = userInfo.sliced(methodEnd + 1);
}

// ---------------------------------------------------------------- lines

// Fills `node` from a link of one of the four kinds; false for any other
// line. Throws on a malformed link.
bool readLink(QStringView link, ProxyNode &node)
{
    if (link.startsWith(vmessPrefix))
        readVmess(link, node);
    else if (link.startsWith(vlessPrefix))
        readGenericUri(link, vlessPrefix, QStringLiteral("vless"), node);
    else if (link.startsWith(trojanPrefix))
        readGenericUri(link, trojanPrefix, QStringLiteral("trojan"), node);
    else if (link.startsWith(shadowsocksPrefix))
        readShadowsocks(link, node);
    else
        return false;
    node.id = newNodeId();
    return true;
}

bool readLinkQuietly(QStringView link, ProxyNode &node)
{
    try {
        return readLink(link, node);
    } catch (...) {
        // A malformed link is skipped, whatever went wrong with it.
        return false;
    }
}

bool containsSchemeSeparator(QStringView text)
{
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1))
        if (text.sliced(colon).startsWith(u"://"))
            return true;
    return false;
}

} // namespace

QList<ProxyNode> LinkParser::parseAll(const QString &text)
{
    std::vector<QStringView> lines;
    const QStringView all(text);
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        const QStringView line = trimmedView(all.sliced(start, end - start));
        if (!line.isEmpty())
            lines.push_back(line);
        start = end + 1;
    }

    QList<ProxyNode> nodes;
    nodes.reserve(qsizetype(lines.size()));
    for (QStringView line : lines) {
        ProxyNode &node = nodes.emplaceBack();
        if (!readLinkQuietly(line, node))
            nodes.removeLast();
    }
    // A body of mostly other lines (a web page) leaves no idle room behind.
    if (nodes.size() < nodes.capacity() / 2)
        nodes.squeeze();
    return nodes;
}

std::optional<ProxyNode> LinkParser::parseLink(const QString &link)
{
    ProxyNode node;
    if (!readLinkQuietly(link, node))
        return std::nullopt;
    return node;
}

QString LinkParser::decodeSubscriptionBody(const QString &body)
{
    try {
        QString withoutCarriageReturns = body;
        if (body.contains(u'\r'))
            withoutCarriageReturns.remove(u'\r');
        const QStringView trimmed = trimmedView(withoutCarriageReturns);
        if (!containsSchemeSeparator(trimmed)) {
            if (std::optional<QString> decoded = decodeBase64Text(trimmed, true))
                return *std::move(decoded);
        }
        return trimmed.size() == withoutCarriageReturns.size() ? withoutCarriageReturns : trimmed.toString();
    } catch (...) {
        return body;
    }
}

ProxyNode LinkParser::_parseVmess(QStringView link)
{
    ProxyNode node;
    readVmess(link, node);
    node.id = newNodeId();
    return node;
}

ProxyNode LinkParser::_parseVless(QStringView link)
{
    return _parseGenericUri(link, vlessPrefix, QStringLiteral("vless"));
}

ProxyNode LinkParser::_parseTrojan(QStringView link)
{
    return _parseGenericUri(link, trojanPrefix, QStringLiteral("trojan"));
}

ProxyNode LinkParser::_parseGenericUri(QStringView link, QStringView prefix, const QString &protocolName)
{
    ProxyNode node;
    readGenericUri(link, prefix, protocolName, node);
    node.id = newNodeId();
    return node;
}

ProxyNode LinkParser::_parseShadowsocks(QStringView link)
{
    ProxyNode node;
    readShadowsocks(link, node);
    node.id = newNodeId();
    return node;
}

Json LinkParser::_parseQuery(QStringView query)
{
    Json params = Json::object();
    if (query.isEmpty())
        return params;

    // One pass finds the pieces, the first "=" of each and whether it needs
    // percent-decoding.
    struct Piece {
        qsizetype start = 0;
        qsizetype equals = -1;
        qsizetype end = 0;
        bool plain = true; // ASCII without "%"
    };
    QVarLengthArray<Piece, 32> pieces;
    const char16_t *const chars = query.utf16();
    const qsizetype size = query.size();
    Piece piece;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i];
        if (c >= 64 && c < 128)
            continue; // letters and the like, the bulk of a query
        switch (c < 128 ? queryCharClasses[c] : QueryChar::escaped) {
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
        }
    }
    piece.end = size;
    if (piece.equals >= 0)
        pieces.append(piece);

    Json::object_t &members = params.get_ref<Json::object_t &>();
    members.reserve(size_t(pieces.size()));
    for (const Piece &each : pieces) {
        const auto decoded
            = [&each](QStringView text) { return each.plain ? asciiText(text) : percentDecodedUtf8(text); };
        std::string key = decoded(query.sliced(each.start, each.equals - each.start));
        size_t ampersandEscapes = 0;
        while (key.size() - ampersandEscapes >= 4 && key.compare(ampersandEscapes, 4, "amp;") == 0)
            ampersandEscapes += 4;
        if (ampersandEscapes > 0)
            key.erase(0, ampersandEscapes);
        std::string value = decoded(query.sliced(each.equals + 1, each.end - each.equals - 1));
        auto existing = members.begin();
        while (existing != members.end() && existing->first != key)
            ++existing;
        if (existing != members.end())
            existing->second = std::move(value);
        else
            members.emplace_back(std::move(key), std::move(value));
    }
    return params;
}

QString LinkParser::_padBase64(QStringView text)
{
    QString padded;
    padded.reserve(text.size() + 3);
    for (QChar c : text) {
        if (c == u'-')
            padded.append(u'+');
        else if (c == u'_')
            padded.append(u'/');
        else
            padded.append(c);
    }
    while (padded.size() % 4 != 0)
        padded.append(u'=');
    return padded;
}
