#include "services/node_cache_codec.h"

#include "common/json.h"
#include "common/json_text.h"
#include "common/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace node_cache_detail {

namespace {

void appendUtf8(std::string &out, char32_t codePoint)
{
    char bytes[4];
    out.append(bytes, size_t(encodeUtf8(bytes, codePoint) - bytes));
}

// The members of a node in the order toJson writes them.
enum class Member {
    id, name, protocol, address, port, userId, cipher, alterId, network, security,
    sni, path, host, flow, raw, latencyMs, isPremium, isCustomSubscription, count
};

constexpr std::array<std::string_view, size_t(Member::count)> memberNames = {
    "id", "name", "protocol", "address", "port", "userId", "cipher", "alterId", "network", "security",
    "sni", "path", "host", "flow", "raw", "latencyMs", "isPremium", "isCustomSubscription"};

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
    static constexpr int maxDepth = 64;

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

    bool memberFor(std::string_view key, size_t expected, Member &member)
    {
        if (expected < memberNames.size() && memberNames[expected] == key) {
            member = Member(expected);
            return true;
        }
        for (size_t i = 0; i < memberNames.size(); ++i) {
            if (memberNames[i] == key) {
                member = Member(i);
                return true;
            }
        }
        return false;
    }

    bool readNode(ProxyNode &node)
    {
        if (!take('{'))
            return false;
        constexpr unsigned required = 1u << int(Member::id) | 1u << int(Member::protocol)
                                    | 1u << int(Member::address) | 1u << int(Member::port);
        unsigned seen = 0;
        Json raw;
        size_t expected = 0;
        if (!take('}')) {
            do {
                std::string_view key;
                Member member{};
                if (!readString(key) || !memberFor(key, expected, member) || !take(':'))
                    return false;
                expected = size_t(member) + 1;
                seen |= 1u << int(member);
                if (!readMember(node, member, raw))
                    return false;
            } while (take(','));
            if (!take('}'))
                return false;
        }
        if ((seen & required) != required)
            return false;
        if (raw.is_object() && !raw.empty())
            node.setRaw(std::move(raw));
        return true;
    }

    bool readMember(ProxyNode &node, Member member, Json &raw)
    {
        switch (member) {
        case Member::id: return readText(node.id);
        case Member::protocol: return readText(node.protocol);
        case Member::address: return readText(node.address);
        case Member::name: {
            std::optional<QString> name;
            if (!readOptionalText(name))
                return false;
            node.name = name.value_or(QString());
            return true;
        }
        case Member::port: return readInt32(node.port);
        case Member::userId: return readOptionalText(node.userId);
        case Member::cipher: return readOptionalText(node.cipher);
        case Member::alterId: return readOptionalInt32(node.alterId);
        case Member::network: return readOptionalText(node.network);
        case Member::security: return readOptionalText(node.security);
        case Member::sni: return readOptionalText(node.sni);
        case Member::path: return readOptionalText(node.path);
        case Member::host: return readOptionalText(node.host);
        case Member::flow: return readOptionalText(node.flow);
        case Member::raw:
            if (startsWith('n')) {
                raw = Json();
                return takeWord("null");
            }
            return readObject(raw, 1);
        case Member::latencyMs: return readOptionalInt32(node.latencyMs);
        case Member::isPremium: return readFlag(node.isPremium);
        case Member::isCustomSubscription: return readFlag(node.isCustomSubscription);
        case Member::count: break;
        }
        return false;
    }

    const char *at_;
    const char *end_;
    std::string scratch_;
    std::vector<std::vector<std::pair<std::string, Json>>> members_;
};

// A growing byte buffer that is written through a plain pointer.
class Output {
public:
    // Where to write at most `count` more bytes; finish() with the end.
    char *room(size_t count)
    {
        if (size_ + count > size_t(bytes_.size()))
            bytes_.resize(qsizetype(std::max(size_t(bytes_.size()) * 2, size_ + count + 4096)));
        return bytes_.data() + size_;
    }
    void finish(const char *end) { size_ = size_t(end - bytes_.constData()); }

    void append(std::string_view text)
    {
        char *to = room(text.size());
        std::memcpy(to, text.data(), text.size());
        finish(to + text.size());
    }
    void append(char c)
    {
        char *to = room(1);
        *to = c;
        finish(to + 1);
    }

    QByteArray take()
    {
        bytes_.truncate(qsizetype(size_));
        return std::move(bytes_);
    }

private:
    QByteArray bytes_;
    size_t size_ = 0;
};

// Writes the compact JSON text of the nodes exactly as nlohmann's dump does
// with non-ASCII text written as is.
class DirectWriter {
public:
    std::optional<QByteArray> list(const QList<ProxyNode> &nodes)
    {
        out_.room(size_t(nodes.size()) * 768 + 2);
        out_.append('[');
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (i > 0)
                out_.append(',');
            writeNode(nodes[i]);
        }
        out_.append(']');
        if (!ok_)
            return std::nullopt;
        return out_.take();
    }

private:
    void writeNode(const ProxyNode &node)
    {
        out_.append("{\"id\":");
        writeText(node.id);
        out_.append(",\"name\":");
        writeText(node.name);
        out_.append(",\"protocol\":");
        writeText(node.protocol);
        out_.append(",\"address\":");
        writeText(node.address);
        out_.append(",\"port\":");
        writeInteger(node.port);
        out_.append(",\"userId\":");
        writeOptionalText(node.userId);
        out_.append(",\"cipher\":");
        writeOptionalText(node.cipher);
        out_.append(",\"alterId\":");
        writeOptionalInteger(node.alterId);
        out_.append(",\"network\":");
        writeOptionalText(node.network);
        out_.append(",\"security\":");
        writeOptionalText(node.security);
        out_.append(",\"sni\":");
        writeOptionalText(node.sni);
        out_.append(",\"path\":");
        writeOptionalText(node.path);
        out_.append(",\"host\":");
        writeOptionalText(node.host);
        out_.append(",\"flow\":");
        writeOptionalText(node.flow);
        out_.append(",\"raw\":");
        writeRaw(node.rawParams);
        out_.append(",\"latencyMs\":");
        writeOptionalInteger(node.latencyMs);
        out_.append(node.isPremium ? ",\"isPremium\":true" : ",\"isPremium\":false");
        out_.append(node.isCustomSubscription ? ",\"isCustomSubscription\":true}" : ",\"isCustomSubscription\":false}");
    }

    template <typename Integer>
    void writeInteger(Integer value)
    {
        char *to = out_.room(24);
        out_.finish(std::to_chars(to, to + 24, value).ptr);
    }

    void writeOptionalInteger(const std::optional<int> &value)
    {
        if (value)
            writeInteger(*value);
        else
            out_.append("null");
    }

    void writeOptionalText(const std::optional<QString> &text)
    {
        if (text)
            writeText(*text);
        else
            out_.append("null");
    }

    // A QString as UTF-8; a lone surrogate is left to the document way.
    void writeText(const QString &text)
    {
        const char16_t *from = reinterpret_cast<const char16_t *>(text.utf16());
        const char16_t *end = from + text.size();
        char *to = out_.room(size_t(text.size()) * 6 + 2);
        *to++ = '"';
        for (; from < end; ++from) {
            const char16_t c = *from;
            if (c < 0x80) {
                to = writeJsonAscii(to, static_cast<unsigned char>(c));
            } else if (c < 0xD800 || c > 0xDFFF) {
                to = encodeUtf8(to, c);
            } else if (c <= 0xDBFF && from + 1 < end && from[1] >= 0xDC00 && from[1] <= 0xDFFF) {
                to = encodeUtf8(to, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(from[1]) - 0xDC00));
                ++from;
            } else {
                ok_ = false;
            }
        }
        *to++ = '"';
        out_.finish(to);
    }

    // The UTF-8 text of a JSON value; invalid UTF-8 is left to the document way.
    void writeUtf8(const std::string &text)
    {
        const auto *from = reinterpret_cast<const unsigned char *>(text.data());
        const auto *end = from + text.size();
        char *to = out_.room(text.size() * 6 + 2);
        *to++ = '"';
        while (from < end) {
            if (*from < 0x80) {
                to = writeJsonAscii(to, *from++);
                continue;
            }
            const int length = utf8SequenceLength(from, end);
            if (length == 0) {
                ok_ = false;
                break;
            }
            std::memcpy(to, from, size_t(length));
            to += length;
            from += length;
        }
        *to++ = '"';
        out_.finish(to);
    }

    // Parameters kept as compact JSON text are that text already.
    void writeRaw(const RawParams &raw)
    {
        if (const std::string_view text = raw.compactJson(); !text.empty())
            out_.append(text);
        else
            writeValue(raw.document());
    }

    void writeValue(const Json &value)
    {
        switch (value.type()) {
        case Json::value_t::null:
            out_.append("null");
            return;
        case Json::value_t::boolean:
            out_.append(value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::number_integer:
            writeInteger(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            writeInteger(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            out_.append(value.dump());
            return;
        case Json::value_t::string:
            writeUtf8(value.get_ref<const std::string &>());
            return;
        case Json::value_t::array: {
            out_.append('[');
            bool first = true;
            for (const Json &element : value) {
                if (!std::exchange(first, false))
                    out_.append(',');
                writeValue(element);
            }
            out_.append(']');
            return;
        }
        case Json::value_t::object: {
            out_.append('{');
            bool first = true;
            for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
                if (!std::exchange(first, false))
                    out_.append(',');
                writeUtf8(key);
                out_.append(':');
                writeValue(member);
            }
            out_.append('}');
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
        }
        ok_ = false;
    }

    Output out_;
    bool ok_ = true;
};

} // namespace

std::optional<QList<ProxyNode>> readDirect(QByteArrayView utf8)
{
    return DirectReader(utf8).list();
}

QList<ProxyNode> readThroughDocument(QByteArrayView utf8)
{
    const Json document = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (document.is_discarded() || !document.is_array())
        return {};
    QList<ProxyNode> nodes;
    nodes.reserve(qsizetype(document.size()));
    try {
        for (const Json &element : document)
            nodes.append(ProxyNode::fromJson(element));
    } catch (const std::exception &) {
        return {};
    }
    return nodes;
}

std::optional<QByteArray> writeDirect(const QList<ProxyNode> &nodes)
{
    return DirectWriter().list(nodes);
}

QByteArray writeThroughDocument(const QList<ProxyNode> &nodes)
{
    Json array = Json::array();
    for (const ProxyNode &node : nodes)
        array.push_back(node.toJson());
    return QByteArray::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace node_cache_detail

QList<ProxyNode> readNodeCache(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return {};
    if (std::optional<QList<ProxyNode>> nodes = node_cache_detail::readDirect(utf8))
        return std::move(*nodes);
    return node_cache_detail::readThroughDocument(utf8);
}

QByteArray writeNodeCache(const QList<ProxyNode> &nodes)
{
    if (std::optional<QByteArray> text = node_cache_detail::writeDirect(nodes))
        return std::move(*text);
    return node_cache_detail::writeThroughDocument(nodes);
}
