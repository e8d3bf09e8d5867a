#include "services/node_cache_codec.h"

#include "common/json.h"
#include "common/utf8.h"
#include "models/node_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The direct way of reading a node cache.

namespace node_cache_detail {

namespace {

void appendUtf8(std::string &out, char32_t codePoint)
{
    char bytes[4];
    out.append(bytes, size_t(encodeUtf8(bytes, codePoint) - bytes));
}

// The bit of each required member, by its place in the list.
constexpr unsigned requiredMembers = [] {
    unsigned bits = 0;
    unsigned bit = 1;
    forEachNodeField([&](const auto &field) {
        if (field.required)
            bits |= bit;
        bit <<= 1;
    });
    return bits;
}();
static_assert(nodeFieldCount <= 32);

// Reads the cache text straight into nodes with the rules of
// ProxyNode::fromJson. Every method returns false where the text leaves its
// well-trodden path; the caller then asks the document way.
class DirectReader {
public:
    explicit DirectReader(QByteArrayView text) : at_(text.data()), end_(text.data() + text.size())
    {
        members_.resize(maxDepth + 2);
    }

    std::optional<QList<ProxyNode>> list()
    {
        QList<ProxyNode> nodes;
        if (!take('['))
            return std::nullopt;
        if (!take(']')) {
            do {
                ProxyNode node;
                if (!readNode(node))
                    return std::nullopt;
                nodes.append(std::move(node));
            } while (take(','));
            if (!take(']'))
                return std::nullopt;
        }
        skipSpace();
        if (at_ != end_)
            return std::nullopt;
        return nodes;
    }

private:
    static constexpr int maxDepth = maxJsonNesting;
    static constexpr size_t maxSharedValues = 32;

    void skipSpace()
    {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    bool take(char c)
    {
        skipSpace();
        if (at_ < end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool takeWord(std::string_view word)
    {
        if (size_t(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
            return false;
        at_ += word.size();
        return true;
    }

    bool startsWith(char c)
    {
        skipSpace();
        return at_ < end_ && *at_ == c;
    }

    // A JSON string; the view points into the text or into scratch_, so it
    // is valid until the next string is read.
    Q_ALWAYS_INLINE bool readString(std::string_view &out)
    {
        if (!startsWith('"'))
            return false;
        const char *begin = ++at_;
        const char *p = begin;
        while (p < end_) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p;
                continue;
            }
            if (c == '"') {
                out = std::string_view(begin, size_t(p - begin));
                at_ = p + 1;
                return true;
            }
            if (c == '\\')
                return readEscapedString(begin, p, out);
            if (c < 0x20)
                return false;
            const int length = utf8SequenceLength(reinterpret_cast<const unsigned char *>(p),
                                                  reinterpret_cast<const unsigned char *>(end_));
            if (length == 0)
                return false;
            p += length;
        }
        return false;
    }

    bool readEscapedString(const char *begin, const char *p, std::string_view &out)
    {
        scratch_.assign(begin, p);
        while (p < end_) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                out = scratch_;
                at_ = p + 1;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                const int length = utf8SequenceLength(reinterpret_cast<const unsigned char *>(p),
                                                      reinterpret_cast<const unsigned char *>(end_));
                if (length == 0)
                    return false;
                scratch_.append(p, size_t(length));
                p += length;
                continue;
            }
            if (++p >= end_)
                return false;
            switch (*p++) {
            case '"': scratch_.push_back('"'); break;
            case '\\': scratch_.push_back('\\'); break;
            case '/': scratch_.push_back('/'); break;
            case 'b': scratch_.push_back('\b'); break;
            case 'f': scratch_.push_back('\f'); break;
            case 'n': scratch_.push_back('\n'); break;
            case 'r': scratch_.push_back('\r'); break;
            case 't': scratch_.push_back('\t'); break;
            case 'u': {
                char32_t codePoint = 0;
                if (!readHex4(p, codePoint))
                    return false;
                if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
                    return false;
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    char32_t low = 0;
                    if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u')
                        return false;
                    p += 2;
                    if (!readHex4(p, low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(scratch_, codePoint);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool readHex4(const char *&p, char32_t &value)
    {
        if (end_ - p < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(static_cast<unsigned char>(p[i]));
            if (digit < 0)
                return false;
            value = value * 16 + char32_t(digit);
        }
        p += 4;
        return true;
    }

    // An integer as the parser keeps it: unsigned when not negative, signed
    // otherwise. Decimals and integers beyond 64 bits (which the parser turns
    // into decimals) are left to the document way.
    bool readInteger(Json &value)
    {
        skipSpace();
        const char *p = at_;
        const bool negative = p < end_ && *p == '-';
        if (negative)
            ++p;
        const char *digits = p;
        if (p < end_ && *p == '0') {
            ++p;
        } else {
            while (p < end_ && *p >= '0' && *p <= '9')
                ++p;
        }
        if (p == digits)
            return false;
        if (p < end_ && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')))
            return false;
        std::uint64_t magnitude = 0;
        if (std::from_chars(digits, p, magnitude).ec != std::errc())
            return false;
        if (!negative) {
            value = magnitude;
        } else {
            constexpr std::uint64_t lowest = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
            if (magnitude > lowest)
                return false;
            value = magnitude == lowest ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
        }
        at_ = p;
        return true;
    }

    bool readInt32(int &value)
    {
        Json number;
        if (!readInteger(number))
            return false;
        if (number.is_number_unsigned()) {
            if (number.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
                return false;
        } else if (number.get<std::int64_t>() < std::numeric_limits<int>::min()) {
            return false;
        }
        value = number.get<int>();
        return true;
    }

    bool readText(QString &out)
    {
        std::string_view text;
        if (!readString(text))
            return false;
        out = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return true;
    }

    bool readOptionalText(std::optional<QString> &out)
    {
        if (startsWith('n')) {
            out.reset();
            return takeWord("null");
        }
        QString text;
        if (!readText(text))
            return false;
        out = std::move(text);
        return true;
    }

    bool readOptionalInt32(std::optional<int> &out)
    {
        if (startsWith('n')) {
            out.reset();
            return takeWord("null");
        }
        int value = 0;
        if (!readInt32(value))
            return false;
        out = value;
        return true;
    }

    bool readFlag(bool &out)
    {
        skipSpace();
        if (takeWord("true"))
            out = true;
        else if (takeWord("false") || takeWord("null"))
            out = false;
        else
            return false;
        return true;
    }

    // Any JSON value without decimals, as nlohmann's parser would build it.
    bool readValue(Json &out, int depth)
    {
        if (depth > maxDepth)
            return false;
        skipSpace();
        if (at_ >= end_)
            return false;
        switch (*at_) {
        case '{':
            return readObject(out, depth + 1);
        case '[': {
            ++at_;
            out = Json::array();
            if (take(']'))
                return true;
            do {
                Json element;
                if (!readValue(element, depth + 1))
                    return false;
                out.push_back(std::move(element));
            } while (take(','));
            return take(']');
        }
        case '"': {
            std::string_view text;
            if (!readString(text))
                return false;
            out = std::string(text);
            return true;
        }
        case 't':
            out = true;
            return takeWord("true");
        case 'f':
            out = false;
            return takeWord("false");
        case 'n':
            out = nullptr;
            return takeWord("null");
        default:
            // The parser keeps "-0" as a signed zero, which the compact text
            // of the kept parameters cannot tell from an unsigned one; the
            // program never writes it.
            if (size_t(end_ - at_) >= 2 && at_[0] == '-' && at_[1] == '0')
                return false;
            return readInteger(out);
        }
    }

    bool readObject(Json &out, int depth)
    {
        if (!take('{'))
            return false;
        out = Json::object();
        if (take('}'))
            return true;
        // Members are gathered first so the object is allocated once.
        std::vector<std::pair<std::string, Json>> &members = members_[size_t(depth)];
        members.clear();
        do {
            std::string_view keyView;
            if (!readString(keyView))
                return false;
            std::string key(keyView);
            if (!take(':'))
                return false;
            Json value;
            if (!readValue(value, depth))
                return false;
            // A repeated key replaces the value in its first place, as the parser does.
            auto same = std::find_if(members.begin(), members.end(),
                                     [&](const auto &member) { return member.first == key; });
            if (same != members.end())
                same->second = std::move(value);
            else
                members.emplace_back(std::move(key), std::move(value));
        } while (take(','));
        if (!take('}'))
            return false;
        Json::object_t &object = out.get_ref<Json::object_t &>();
        object.reserve(members.size());
        for (auto &[key, value] : members)
            object.emplace_back(std::move(key), std::move(value));
        members.clear();
        return true;
    }

    // The place of `key` in the member list; members usually come in order,
    // so the one after the last is tried first.
    static bool memberFor(std::string_view key, size_t expected, size_t &member)
    {
        if (expected < nodeFieldKeys.size() && nodeFieldKeys[expected] == key) {
            member = expected;
            return true;
        }
        for (size_t i = 0; i < nodeFieldKeys.size(); ++i) {
            if (nodeFieldKeys[i] == key) {
                member = i;
                return true;
            }
        }
        return false;
    }

    bool readNode(ProxyNode &node)
    {
        if (!take('{'))
            return false;
        unsigned seen = 0;
        size_t expected = 0;
        if (!take('}')) {
            do {
                std::string_view key;
                size_t member = 0;
                if (!readString(key) || !memberFor(key, expected, member) || !take(':'))
                    return false;
                expected = member + 1;
                seen |= 1u << member;
                if (!(this->*memberReaders()[member])(node))
                    return false;
            } while (take(','));
            if (!take('}'))
                return false;
        }
        return (seen & requiredMembers) == requiredMembers;
    }

    // Each kind of member, read with the rules of ProxyNode::fromJson.
    bool readMember(QString &out, bool required)
    {
        if (required)
            return readText(out);
        std::optional<QString> text;
        if (!readOptionalText(text))
            return false;
        out = text.value_or(QString());
        return true;
    }
    bool readMember(int &out, bool) { return readInt32(out); }
    bool readMember(std::optional<QString> &out, bool) { return readOptionalText(out); }
    bool readMember(std::optional<int> &out, bool) { return readOptionalInt32(out); }
    bool readMember(bool &out, bool) { return readFlag(out); }
    bool readMember(RawParams &out, bool)
    {
        Json raw;
        if (startsWith('n')) {
            if (!takeWord("null"))
                return false;
        } else if (!readObject(raw, 1)) {
            return false;
        }
        out = raw.is_object() && !raw.empty() ? compactParams(std::move(raw)) : RawParams();
        return true;
    }

    // Kept as text, a fraction of the document's size; a document whose text
    // would not read back the same stays a document.
    static RawParams compactParams(Json raw)
    {
        try {
            return RawParams::fromCompactJson(raw.dump());
        } catch (const Json::exception &) {
            return RawParams::fromDocument(std::move(raw));
        }
    }

    // Takes the value read before from the same text when there is one, so
    // that the nodes share it.
    void share(QString &value, std::string_view json)
    {
        for (const auto &[text, known] : sharedValues_) {
            if (text == json) {
                value = known;
                return;
            }
        }
        if (sharedValues_.size() < maxSharedValues)
            sharedValues_.emplace_back(std::string(json), value);
    }
    void share(std::optional<QString> &value, std::string_view json)
    {
        if (value)
            share(*value, json);
    }

    template <size_t I>
    bool readMemberAt(ProxyNode &node)
    {
        constexpr const auto &field = std::get<I>(nodeFields);
        const char *start = at_;
        if (!readMember(node.*field.member, field.required))
            return false;
        if constexpr (field.fewValues)
            share(node.*field.member, std::string_view(start, size_t(at_ - start)));
        return true;
    }

    using MemberReader = bool (DirectReader::*)(ProxyNode &);
    template <size_t... I>
    static constexpr std::array<MemberReader, sizeof...(I)> readersOf(std::index_sequence<I...>)
    {
        return { &DirectReader::readMemberAt<I>... };
    }
    // The reader of each member, by its place in the list.
    static const std::array<MemberReader, nodeFieldCount> &memberReaders()
    {
        static constexpr std::array<MemberReader, nodeFieldCount> readers
            = readersOf(std::make_index_sequence<nodeFieldCount>());
        return readers;
    }

    const char *at_;
    const char *end_;
    std::string scratch_;
    std::vector<std::vector<std::pair<std::string, Json>>> members_;
    std::vector<std::pair<std::string, QString>> sharedValues_; // text as read -> value
};

} // namespace

std::optional<QList<ProxyNode>> readDirect(QByteArrayView utf8)
{
    return DirectReader(utf8).list();
}

} // namespace node_cache_detail
