#include "services/vmess_payload.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "models/raw_params.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The place in `word` (eight bytes read from memory) of the first byte that
// ends a plain run of a JSON string: the closing quote, an escape, a control
// character or a byte of a multi-byte sequence; 8 when there is none.
int firstRunEnd(quint64 word)
{
    const quint64 marks = jsonEscapeMarks(word) | (word & 0x8080808080808080ull);
    if (marks == 0)
        return 8;
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(marks) / 8;
    else
        return std::countl_zero(marks) / 8;
}

using Member = VmessPayload::Member;
using Kind = VmessValue::Kind;

// Reads exactly a flat object of strings without escapes, integers,
// booleans and nulls, with the members a JSON reader would keep, and
// declines everything else.
class FlatObjectReader {
public:
    explicit FlatObjectReader(QByteArrayView bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) { }

    // Whether the bytes read are already the object's compact JSON text, as
    // nlohmann's dump would write it: no white space, no repeated key and no
    // "-0" (strings without escapes never need any).
    bool wasCompact() const { return compact_; }

    template<typename Members> bool read(Members &members)
    {
        skipSpace();
        if (!consume('{'))
            return false;
        skipSpace();
        if (!consume('}')) {
            do {
                skipSpace();
                std::string_view key;
                if (!readString(key))
                    return false;
                skipSpace();
                if (!consume(':'))
                    return false;
                skipSpace();
                VmessValue value;
                if (!readScalar(value))
                    return false;
                store(members, key, value);
                skipSpace();
            } while (consume(','));
            if (!consume('}'))
                return false;
        }
        skipSpace();
        return at_ == end_;
    }

private:
    void skipSpace()
    {
        if (at_ != end_ && static_cast<unsigned char>(*at_) > ' ')
            return; // the usual case: nothing to skip
        const char *at = at_;
        while (at != end_ && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
        compact_ = compact_ && at == at_;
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
    Q_ALWAYS_INLINE bool readString(std::string_view &text)
    {
        if (!consume('"'))
            return false;
        const char *const start = at_;
        const char *at = start;
        bool highBytes = false;
        for (;;) {
            if (end_ - at >= 8) {
                quint64 word;
                std::memcpy(&word, at, sizeof word);
                const int plain = firstRunEnd(word);
                at += plain;
                if (plain == 8)
                    continue;
            } else if (at == end_) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*at);
            if (c == '"')
                break;
            if (c >= 0x80)
                highBytes = true;
            else if (jsonNeedsEscape(c))
                return false;
            ++at;
        }
        text = std::string_view(start, size_t(at - start));
        at_ = at + 1;
        return !highBytes || isValidUtf8(text);
    }

    bool readScalar(VmessValue &value)
    {
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '"':
            value.kind = Kind::text;
            return readString(value.text);
        case 't':
            value.kind = Kind::boolean;
            value.flag = true;
            return consumeWord("true");
        case 'f':
            value.kind = Kind::boolean;
            return consumeWord("false");
        case 'n':
            return consumeWord("null");
        default:
            return readInteger(value);
        }
    }

    // Integers only; decimals and out-of-range values go to the general reader.
    bool readInteger(VmessValue &value)
    {
        value.kind = consume('-') ? Kind::negative : Kind::nonNegative;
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
        if (value.kind == Kind::negative && magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return false;
        compact_ = compact_ && !(value.kind == Kind::negative && magnitude == 0);
        value.magnitude = magnitude;
        return true;
    }

    // A repeated key keeps its first place and takes the later value.
    template<typename Members> void store(Members &members, std::string_view key, const VmessValue &value)
    {
        // Keys seldom repeat: a bit per key rules out most of them without
        // comparing (the usual fifteen vmess keys all get bits of their own).
        const unsigned hash = key.empty()
            ? 0
            : unsigned(key.front()) + unsigned(key[key.size() / 2]) + unsigned(key.back()) + 2 * unsigned(key.size());
        const quint64 bit = quint64(1) << (hash % 64);
        if (seenKeys_ & bit) {
            for (Member &member : members) {
                if (member.key == key) {
                    member.value = value;
                    compact_ = false;
                    return;
                }
            }
        }
        seenKeys_ |= bit;
        members.append(Member { key, value });
    }

    const char *at_;
    const char *end_;
    quint64 seenKeys_ = 0;
    bool compact_ = true;
};

// A value of the general reader's document as the link parser reads it.
VmessValue valueOf(const Json &json)
{
    VmessValue value;
    switch (json.type()) {
    case Json::value_t::null:
        break;
    case Json::value_t::string:
        value.kind = Kind::text;
        value.text = json.get_ref<const std::string &>();
        break;
    case Json::value_t::boolean:
        value.kind = Kind::boolean;
        value.flag = json.get<bool>();
        break;
    case Json::value_t::number_unsigned:
        value.kind = Kind::nonNegative;
        value.magnitude = json.get<std::uint64_t>();
        break;
    case Json::value_t::number_integer: {
        const auto integer = json.get<std::int64_t>();
        value.kind = integer < 0 ? Kind::negative : Kind::nonNegative;
        value.magnitude = integer < 0 ? 0 - quint64(integer) : quint64(integer);
        break;
    }
    default:
        value.kind = Kind::other;
        value.json = &json;
        break;
    }
    return value;
}

// The most bytes a flat member takes as compact JSON, separator included.
size_t compactRoom(const Member &member)
{
    const size_t valueRoom = member.value.kind == Kind::text ? jsonStringRoom(member.value.text.size()) : 24;
    return jsonStringRoom(member.key.size()) + 1 + valueRoom + 1;
}

// A flat value as nlohmann's dump writes it.
char *writeCompact(char *to, const VmessValue &value)
{
    const auto word = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        return to + text.size();
    };
    switch (value.kind) {
    case Kind::text:
        return writeJsonString(to, value.text);
    case Kind::boolean:
        return word(value.flag ? "true" : "false");
    case Kind::nonNegative:
        return std::to_chars(to, to + 24, value.magnitude).ptr;
    case Kind::negative:
        return std::to_chars(to, to + 24, std::int64_t(0 - value.magnitude)).ptr;
    case Kind::null:
    case Kind::other:
        break;
    }
    return word("null");
}

} // namespace

VmessPayload::VmessPayload(QByteArrayView bytes)
{
    // The general reader would skip a byte order mark; as text it is not JSON.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw FormatError(QStringLiteral("vmess payload is not a JSON object"));
    if (!readFlat(bytes))
        readDocument(bytes);
}

VmessPayload::~VmessPayload() = default;

bool VmessPayload::readFlat(QByteArrayView bytes)
{
    FlatObjectReader reader(bytes);
    if (!reader.read(members_)) {
        members_.clear();
        return false;
    }
    if (reader.wasCompact())
        compactJson_ = std::string_view(bytes.data(), size_t(bytes.size()));
    return true;
}

void VmessPayload::readDocument(QByteArrayView bytes)
{
    if (jsonNestsDeeperThan(std::string_view(bytes.data(), size_t(bytes.size())), maxNesting))
        throw FormatError(QStringLiteral("vmess payload nests deeper than %1 levels").arg(maxNesting));
    // The general reader also rejects bytes that are not UTF-8.
    auto document = std::make_unique<const Json>(Json::parse(bytes.begin(), bytes.end(), nullptr, false));
    if (!document->is_object())
        throw FormatError(QStringLiteral("vmess payload is not a JSON object"));
    for (const auto &[key, value] : document->get_ref<const Json::object_t &>())
        members_.append(Member { key, valueOf(value) });
    document_ = std::move(document);
}

RawParams VmessPayload::raw() const
{
    if (document_)
        return RawParams::fromDocument(*document_);
    if (members_.isEmpty())
        return {};
    if (!compactJson_.empty())
        return RawParams::fromCompactJson(compactJson_);
    size_t room = 2;
    for (const Member &member : members_)
        room += compactRoom(member);
    QVarLengthArray<char, 4096> text(static_cast<qsizetype>(room));
    char *to = text.data();
    *to++ = '{';
    for (const Member &member : members_) {
        if (&member != members_.constData())
            *to++ = ',';
        to = writeJsonString(to, member.key);
        *to++ = ':';
        to = writeCompact(to, member.value);
    }
    *to++ = '}';
    return RawParams::fromCompactJson(std::string_view(text.constData(), size_t(to - text.constData())));
}
