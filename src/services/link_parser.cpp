#include "services/link_parser.h"

#include "common/base64.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/text.h"
#include "common/utf8.h"
#include "services/vmess_payload.h"

#include <QVarLengthArray>

#if defined(__SSE2__) || defined(_M_X64) // MSVC defines no __SSE2__ on x64
#include <emmintrin.h>
#define TARVO_LINK_SSE2 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Subscriptions hold tens of thousands of links, so this file avoids
// intermediate copies: links are read as views into the body, Base64 is
// decoded straight into UTF-16, values that most links share are handed out
// as static strings, and a link's own parameters are kept as one block of
// compact JSON text rather than as a JSON document.

namespace {

constexpr QStringView vmessPrefix = u"vmess://";
constexpr QStringView vlessPrefix = u"vless://";
constexpr QStringView trojanPrefix = u"trojan://";
constexpr QStringView shadowsocksPrefix = u"ss://";

// ---------------------------------------------------------------- text pieces

// The first `c` in `text` from `from` on, -1 when there is none. The links'
// searches are short, and this one costs no calls.
qsizetype findChar(QStringView text, char16_t c, qsizetype from = 0)
{
    const char16_t *const chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = from;
#ifdef TARVO_LINK_SSE2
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

// Well-formed UTF-8 as text; most values are short and ASCII, which is
// widened here without the general converter.
QString utf8Text(std::string_view utf8)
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
#ifdef TARVO_LINK_SSE2
    for (; i + 8 <= size; i += 8) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + i), _mm_unpacklo_epi8(eight, _mm_setzero_si128()));
    }
#endif
    for (; i < size; ++i)
        units[i] = char16_t(bytes[i]);
    return text;
}

// Transport, security, cipher and flow names: a static string when common.
QString sharedText(std::string_view utf8)
{
    // Most candidates differ in length or first letter.
    for (const CommonValue &common : commonValues())
        if (common.utf8.size() == utf8.size() && !utf8.empty() && common.utf8.front() == utf8.front()
            && common.utf8 == utf8)
            return common.text;
    return utf8Text(utf8);
}

QString sharedText(QStringView text)
{
    for (const CommonValue &common : commonValues())
        if (common.text.size() == text.size() && common.text == text)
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

// ---------------------------------------------------------------- percent-decoding

// The byte of the escape "%XX" at `at`.
unsigned char escapedByte(QStringView text, qsizetype at)
{
    const int high = at + 2 < text.size() ? hexDigitValue(text[at + 1].unicode()) : -1;
    const int low = high >= 0 ? hexDigitValue(text[at + 2].unicode()) : -1;
    if (low < 0)
        throw FormatError(QStringLiteral("Invalid percent escape"));
    return static_cast<unsigned char>(high << 4 | low);
}

// Percent-decoded, as text. The escaped bytes must form whole UTF-8
// sequences, each escaped byte for byte.
QString percentDecodedText(QStringView text)
{
    qsizetype i = findChar(text, u'%');
    if (i < 0)
        return text.toString();
    // Decoding never lengthens the text: three characters give at most one
    // code unit, and a four-byte sequence (twelve characters) gives two.
    QString decoded(text.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(decoded.data());
    std::copy(text.utf16(), text.utf16() + i, begin);
    char16_t *out = begin + i;
    const qsizetype size = text.size();
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c != u'%') {
            *out++ = c;
            ++i;
            continue;
        }
        const unsigned char lead = escapedByte(text, i);
        i += 3;
        if (lead < 0x80) {
            *out++ = lead;
            continue;
        }
        const Utf8Lead sequence = utf8Lead(lead);
        if (sequence.length == 0)
            throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
        char32_t code = lead & (0x7F >> sequence.length);
        for (int k = 1; k < sequence.length; ++k) {
            if (i >= size || text[i] != u'%')
                throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
            const unsigned char next = escapedByte(text, i);
            i += 3;
            const bool second = k == 1;
            if (next < (second ? sequence.low : 0x80) || next > (second ? sequence.high : 0xBF))
                throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
            code = code << 6 | (next & 0x3F);
        }
        if (code >= 0x10000) {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        } else {
            *out++ = char16_t(code);
        }
    }
    decoded.truncate(out - begin);
    return decoded;
}

// The percent-decoded UTF-8 of ASCII `text`, written at `to` (which has room
// for text.size() bytes: decoding never lengthens it); returns the end.
char *writePercentDecodedAscii(QStringView text, char *const to)
{
    char *at = to;
    bool highBytes = false;
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (chars[i] != u'%') {
            *at++ = char(chars[i]);
            continue;
        }
        const unsigned char byte = escapedByte(text, i);
        *at++ = char(byte);
        highBytes = highBytes || byte >= 0x80;
        i += 2;
    }
    if (highBytes && !isValidUtf8(std::string_view(to, size_t(at - to))))
        throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
    return at;
}

// Cuts "text#remark" at the first "#"; the node is named after the remark,
// or `nameWithoutRemark` when there is none.
QStringView cutRemark(QStringView rest, const QString &nameWithoutRemark, QString &name)
{
    const qsizetype hash = findChar(rest, u'#');
    if (hash < 0) {
        name = nameWithoutRemark;
        return rest;
    }
    name = percentDecodedText(rest.sliced(hash + 1));
    return rest.first(hash);
}

// ASCII `text` as bytes at `to`.
void narrowAscii(QStringView text, char *to)
{
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef TARVO_LINK_SSE2
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < size; ++i)
        to[i] = char(chars[i]);
}

// A case-sensitive prefix test without the general comparison's overhead.
bool hasPrefix(QStringView text, QStringView prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

QStringView afterPrefix(QStringView link, QStringView prefix)
{
    if (!hasPrefix(link, prefix))
        throw FormatError(QStringLiteral("Unexpected scheme"));
    return link.sliced(prefix.size());
}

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

// Whether `key`, already known to have the length of `name`, is `name`.
bool keyIs(std::string_view key, std::string_view name)
{
    return std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// ---------------------------------------------------------------- vmess

using VmessKind = VmessValue::Kind;

// A member's text: strings as they are, numbers and booleans spelled out;
// nothing when missing or null. Arrays and objects cannot stand for text.
std::optional<QString> memberText(const VmessValue *member, bool mayBeShared = false)
{
    if (!member)
        return std::nullopt;
    switch (member->kind) {
    case VmessKind::null:
        return std::nullopt;
    case VmessKind::text:
        return mayBeShared ? sharedText(member->text) : utf8Text(member->text);
    case VmessKind::boolean:
        return member->flag ? QStringLiteral("true") : QStringLiteral("false");
    case VmessKind::nonNegative:
        return QString::number(member->magnitude);
    case VmessKind::negative:
        return QString::number(qint64(0 - member->magnitude));
    case VmessKind::other:
        break;
    }
    std::optional<QString> text = scalarText(*member->json);
    if (!text)
        throw FormatError(QStringLiteral("vmess member is not text"));
    return text;
}

// memberText, sharing the data of `known` when the texts are equal.
std::optional<QString> memberTextSharing(const VmessValue *member, const QString &known)
{
    if (member && member->kind == VmessKind::text)
        return textSharing(member->text, known);
    return memberText(member);
}

// A member read as a decimal integer, whether a JSON number or a text;
// nothing when it is missing, null or not an integer.
std::optional<qint64> memberInteger(const VmessValue *member)
{
    if (!member)
        return std::nullopt;
    switch (member->kind) {
    case VmessKind::null:
    case VmessKind::boolean:
        return std::nullopt;
    case VmessKind::nonNegative:
        if (member->magnitude > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(member->magnitude);
    case VmessKind::negative:
        return qint64(0 - member->magnitude);
    case VmessKind::text: {
        const std::string_view text = member->text;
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
    case VmessKind::other:
        break;
    }
    const std::optional<QString> text = scalarText(*member->json);
    return text ? parseDecimal(*text) : std::nullopt;
}

struct VmessMembers {
    const VmessValue *ps = nullptr;
    const VmessValue *add = nullptr;
    const VmessValue *port = nullptr;
    const VmessValue *id = nullptr;
    const VmessValue *aid = nullptr;
    const VmessValue *scy = nullptr;
    const VmessValue *net = nullptr;
    const VmessValue *tls = nullptr;
    const VmessValue *sni = nullptr;
    const VmessValue *path = nullptr;
    const VmessValue *host = nullptr;
};

VmessMembers findVmessMembers(const VmessPayload &payload)
{
    VmessMembers found;
    for (const VmessPayload::Member &each : payload.members()) {
        const std::string_view key = each.key;
        const VmessValue *member = &each.value;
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

QString vmessSecurity(const VmessValue *tls)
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
    const QStringView encoded = afterPrefix(link, vmessPrefix);
    QVarLengthArray<char, 1024> bytes(base64DecodedSizeBound(encoded));
    const char *end = decodeBase64(encoded, bytes.data());
    if (!end)
        throw FormatError(QStringLiteral("Invalid Base64 in vmess link"));
    const VmessPayload payload(QByteArrayView(bytes.constData(), end));

    const VmessMembers members = findVmessMembers(payload);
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
    node.rawParams = payload.raw();
}

// ---------------------------------------------------------------- vless, trojan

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

// The parameters of a query with the rules of _parseQuery, decoded to UTF-8
// in one buffer.
class QueryParams {
public:
    // Throws FormatError on a bad percent escape.
    explicit QueryParams(QStringView query) : bytes_(maxUtf8Size(query))
    {
        const QVarLengthArray<Piece, 32> pieces = findPieces(query);
        for (const Piece &piece : pieces)
            add(query, piece);
    }

    qsizetype size() const { return entries_.size(); }
    std::string_view key(qsizetype i) const { return text(entries_[i].key); }
    std::string_view value(qsizetype i) const { return text(entries_[i].value); }

    // The parameters as a node's raw parameters.
    RawParams raw() const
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

private:
    // One "key=value" between separators, by position in the query.
    struct Piece {
        qsizetype start = 0;
        qsizetype equals = -1;
        qsizetype end = 0;
        bool plain = true; // ASCII without "%"
        bool ascii = true;
        bool jsonClean = true; // nothing that JSON escapes, when plain
    };
    struct Span {
        qsizetype start = 0;
        qsizetype size = 0;
    };
    struct Entry {
        Span key;
        Span value;
        // Copied into JSON text as they are.
        bool jsonClean = false;
    };

    // One pass finds the pieces, the first "=" of each and how it must be decoded.
    static QVarLengthArray<Piece, 32> findPieces(QStringView query)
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

    std::string_view text(Span span) const { return { bytes_.constData() + span.start, size_t(span.size) }; }

    // Each UTF-16 code unit takes at most three bytes of UTF-8, and decoding
    // never lengthens the text.
    static qsizetype maxUtf8Size(QStringView text) { return 3 * text.size(); }

    Span decoded(QStringView text, const Piece &piece)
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

    // A later duplicate replaces the value in the key's first place.
    void add(QStringView query, const Piece &piece)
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

    QVarLengthArray<char, 2048> bytes_;
    qsizetype used_ = 0;
    QVarLengthArray<Entry, 24> entries_;
};

struct QueryFields {
    std::optional<std::string_view> type;
    std::optional<std::string_view> security;
    std::optional<std::string_view> sni;
    std::optional<std::string_view> peer;
    std::optional<std::string_view> path;
    std::optional<std::string_view> host;
    std::optional<std::string_view> flow;
};

QueryFields findQueryFields(const QueryParams &query)
{
    QueryFields found;
    for (qsizetype i = 0; i < query.size(); ++i) {
        const std::string_view key = query.key(i);
        const std::string_view text = query.value(i);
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

std::optional<QString> optionalText(std::optional<std::string_view> text, bool mayBeShared = false)
{
    if (!text)
        return std::nullopt;
    return mayBeShared ? sharedText(*text) : utf8Text(*text);
}

void readGenericUri(QStringView link, QStringView prefix, const QString &protocolName, ProxyNode &node)
{
    node.protocol = protocolName;
    QStringView rest = cutRemark(afterPrefix(link, prefix), protocolName, node.name);

    QStringView query;
    if (const qsizetype question = findChar(rest, u'?'); question >= 0) {
        query = rest.sliced(question + 1);
        rest = rest.first(question);
    }
    const qsizetype at = findChar(rest, u'@');
    if (at < 0)
        throw FormatError(QStringLiteral("Missing @ in ") + protocolName + QStringLiteral(" link"));
    const QStringView hostAndPort = rest.sliced(at + 1);
    const qsizetype colon = hostAndPort.lastIndexOf(u':');
    if (colon < 0)
        throw FormatError(QStringLiteral("Missing port"));
    node.address = hostAndPort.first(colon).toString();
    node.port = parsePort(hostAndPort.sliced(colon + 1));
    node.userId = percentDecodedText(rest.first(at));

    const QueryParams params(query);
    const QueryFields fields = findQueryFields(params);
    node.network = optionalText(fields.type, true).value_or(QStringLiteral("tcp"));
    // Trojan runs over TLS unless the link says otherwise.
    const QString defaultSecurity
        = protocolName == u"trojan" ? QStringLiteral("tls") : QStringLiteral("none");
    node.security = optionalText(fields.security, true).value_or(defaultSecurity);
    if (const std::optional<std::string_view> sni = fields.sni ? fields.sni : fields.peer)
        node.sni = textSharing(*sni, node.address);
    node.path = optionalText(fields.path);
    if (fields.host)
        node.host = textSharing(*fields.host, node.address);
    node.flow = optionalText(fields.flow, true);
    node.rawParams = params.raw();
}

// ---------------------------------------------------------------- ss

void readShadowsocks(QStringView link, ProxyNode &node)
{
    node.protocol = QStringLiteral("ss");
    const QStringView rest = cutRemark(afterPrefix(link, shadowsocksPrefix), QStringLiteral("ss"), node.name);

    // "method:password", and "@host:port" after it in the form without "@".
    QString decoded;
    QStringView userInfo;
    QStringView hostAndPort;
    if (const qsizetype at = findChar(rest, u'@'); at >= 0) {
        // The user part is Base64, or else "method:password" percent-encoded.
        const QStringView userPart = rest.first(at);
        std::optional<QString> fromBase64 = decodeBase64Text(userPart, false);
        decoded = fromBase64 ? *std::move(fromBase64) : percentDecodedText(userPart);
        userInfo = decoded;
        hostAndPort = rest.sliced(at + 1);
    } else {
        std::optional<QString> fromBase64 = decodeBase64Text(rest, false);
        if (!fromBase64)
            throw FormatError(QStringLiteral("Invalid Base64 in ss link"));
        decoded = *std::move(fromBase64);
        const qsizetype innerAt = findChar(decoded, u'@');
        if (innerAt < 0)
            throw FormatError(QStringLiteral("Missing @ in ss link"));
        userInfo = QStringView(decoded).first(innerAt);
        hostAndPort = QStringView(decoded).sliced(innerAt + 1);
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

    const qsizetype methodEnd = findChar(userInfo, u':');
    if (methodEnd < 0)
        throw FormatError(QStringLiteral("Missing method in ss link"));
    node.cipher = sharedText(userInfo.first(methodEnd));
    node.userId = userInfo.sliced(methodEnd + 1).toString();
}

// ---------------------------------------------------------------- lines

// Fills `node` from a link of one of the four kinds; false for any other
// line. Throws on a malformed link.
bool readLink(QStringView link, ProxyNode &node)
{
    if (hasPrefix(link, vmessPrefix))
        readVmess(link, node);
    else if (hasPrefix(link, vlessPrefix))
        readGenericUri(link, vlessPrefix, QStringLiteral("vless"), node);
    else if (hasPrefix(link, trojanPrefix))
        readGenericUri(link, trojanPrefix, QStringLiteral("trojan"), node);
    else if (hasPrefix(link, shadowsocksPrefix))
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

} // namespace

QList<ProxyNode> LinkParser::parseAll(const QString &text)
{
    std::vector<QStringView> lines;
    const QStringView all(text);
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = findChar(all, u'\n', start);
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
        // Trimming takes "\r" as white space, so trimming first and then
        // skipping every line break decodes what removing "\r", trimming and
        // removing "\n" leaves. Base64 has no ":", so a body that decodes
        // holds no "://" either; only a body that does not decode needs the
        // steps one by one.
        if (std::optional<QString> decoded = decodeBase64Text(trimmedView(body), true))
            return *std::move(decoded);
        QString withoutCarriageReturns = body;
        if (body.contains(u'\r'))
            withoutCarriageReturns.remove(u'\r');
        const QStringView trimmed = trimmedView(withoutCarriageReturns);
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
    const QueryParams params(query);
    Json object = Json::object();
    Json::object_t &members = object.get_ref<Json::object_t &>();
    members.reserve(size_t(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i)
        members.emplace_back(std::string(params.key(i)), std::string(params.value(i)));
    return object;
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
