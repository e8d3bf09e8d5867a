/*
 * Converts ProxyNode to and from its cache JSON by walking the shared field list. Each field's C++
 * type selects a jsonValue overload for writing and a readMember overload for reading. Reading
 * throws FormatError on the first member of the wrong kind, so the whole record is dropped. The
 * file also holds copyWith, equality, a one-line summary, and a fast UUID generator that draws its
 * random bytes from a per-thread pool.
 */
#include "models/node.h"

#include "common/errors.h"
#include "common/json.h"
#include "models/node_fields.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>
#include <limits>

namespace {

// The JSON value of each kind of member.
Json jsonValue(const QString &text)
{
    return toJsonString(text);
}

Json jsonValue(const std::optional<QString> &text)
{
    return text ? Json(toJsonString(*text)) : Json(nullptr);
}

Json jsonValue(int number)
{
    return number;
}

Json jsonValue(const std::optional<int> &number)
{
    return number ? Json(*number) : Json(nullptr);
}

Json jsonValue(bool flag)
{
    return flag;
}

Json jsonValue(const RawParams &raw)
{
    return raw.document();
}

// Narrows the parsed 64-bit integer to int; 3000000000 is outside int's range and is refused
// rather than wrapped.
std::optional<int> optionalInt32(const Json &object, const char *key)
{
    const std::optional<qint64> value = optionalInteger(object, key);
    if (!value)
        return std::nullopt;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw FormatError(Message(MessageKind::memberOutOfRange, {QString::fromLatin1(key)}));
    return int(*value);
}

// Each kind of member read from a record; `required` members must be there
// and not null. Throws FormatError when a member has the wrong kind.
void readMember(const Json &object, const char *key, bool required, QString &out)
{
    // An optional text member that is absent or null becomes an empty string. A required one must
    // be present as a JSON string.
    if (!required) {
        out = optionalString(object, key).value_or(QString());
        return;
    }
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw FormatError(Message(MessageKind::memberMissingOrNotText, {QString::fromLatin1(key)}));
    out = fromJsonString(it->get_ref<const std::string &>());
}

void readMember(const Json &object, const char *key, bool, std::optional<QString> &out)
{
    out = optionalString(object, key);
}

void readMember(const Json &object, const char *key, bool required, int &out)
{
    const std::optional<int> number = optionalInt32(object, key);
    // A required integer that is missing or null throws, while an optional one reads as 0.
    if (!number && required)
        throw FormatError(Message(MessageKind::memberMissingOrNotInteger, {QString::fromLatin1(key)}));
    out = number.value_or(0);
}

void readMember(const Json &object, const char *key, bool, std::optional<int> &out)
{
    out = optionalInt32(object, key);
}

void readMember(const Json &object, const char *key, bool, bool &out)
{
    auto it = object.find(key);
    // A missing or null flag reads false; any other non-boolean, such as "true", throws.
    if (it == object.end() || it->is_null()) {
        out = false;
        return;
    }
    if (!it->is_boolean())
        throw FormatError(Message(MessageKind::memberNotBoolean, {QString::fromLatin1(key)}));
    out = it->get<bool>();
}

void readMember(const Json &object, const char *key, bool, RawParams &out)
{
    auto raw = object.find(key);
    if (raw == object.end() || raw->is_null())
        return;
    if (!raw->is_object())
        throw FormatError(Message(MessageKind::memberNotObject, {QString::fromLatin1(key)}));
    // An empty object leaves out at its default, so {} and a missing member read the same.
    if (!raw->empty())
        out = RawParams::fromDocument(*raw);
}

// Each byte's two lower-case hexadecimal digits.
constexpr auto hexPairs = [] {
    // Computed at compile time: each index holds two lowercase hex digits, so 0xA7 maps to
    // 'a','7'. This lets the id writer copy two characters per byte.
    std::array<std::array<char16_t, 2>, 256> pairs {};
    constexpr char digits[] = "0123456789abcdef";
    for (size_t byte = 0; byte < 256; ++byte)
        pairs[byte] = { char16_t(digits[byte >> 4]), char16_t(digits[byte & 0x0F]) };
    return pairs;
}();

} // namespace

const Json &ProxyNode::raw() const
{
    return rawParams.document();
}

void ProxyNode::setRaw(Json raw)
{
    rawParams = RawParams::fromDocument(std::move(raw));
}

Json ProxyNode::toJson() const
{
    Json out = Json::object();
    // ordered_json keeps insertion order, so the keys come out in the field list's fixed order.
    forEachNodeField([&](const auto &field) { out[std::string(field.key)] = jsonValue(this->*field.member); });
    return out;
}

ProxyNode ProxyNode::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(MessageKind::nodeRecordNotObject);
    ProxyNode node;
    // The keys are string literals, so their views end in a NUL.
    forEachNodeField([&](const auto &field) { readMember(object, field.key.data(), field.required, node.*field.member); });
    return node;
}

ProxyNode ProxyNode::copyWith(const Changes &changes) const
{
    ProxyNode copy = *this;
    // The failure reset happens before the explicit latencyFailure check, so {latencyMs=-1,
    // latencyFailure=timedOut} still ends with timedOut.
    if (changes.latencyMs) {
        copy.latencyMs = changes.latencyMs;
        copy.latencyFailure = LatencyFailure::none; // a new result forgets the old reason
    }
    if (changes.isPremium)
        copy.isPremium = *changes.isPremium;
    if (changes.isCustomSubscription)
        copy.isCustomSubscription = *changes.isCustomSubscription;
    if (changes.isManualImport)
        copy.isManualImport = *changes.isManualImport;
    if (changes.latencyKind)
        copy.latencyKind = *changes.latencyKind;
    if (changes.latencyFailure)
        copy.latencyFailure = *changes.latencyFailure;
    return copy;
}

QString ProxyNode::summary() const
{
    return QStringLiteral("%1  (%2 %3:%4)").arg(name, protocol, address).arg(port);
}

bool ProxyNode::operator==(const ProxyNode &other) const
{
    // These three members are outside the field list, so they are compared here before the listed
    // ones.
    bool same = isManualImport == other.isManualImport && latencyKind == other.latencyKind
        && latencyFailure == other.latencyFailure;
    forEachNodeField([&](const auto &field) { same = same && this->*field.member == other.*field.member; });
    return same;
}

QString newNodeId()
{
    // A parse draws thousands of ids: the shared generator is asked for the
    // bytes of many at a time.
    constexpr int wordsPerId = 2;
    // Each id takes 16 bytes, which is two 64-bit words, so one fill of 128 words serves 64 ids.
    constexpr int pooledWords = 64 * wordsPerId;
    thread_local quint64 pool[pooledWords];
    // Starting at the full count forces a fill on a thread's first call. Being thread_local, each
    // thread draws from its own pool without locking.
    thread_local int used = pooledWords;
    if (used == pooledWords) {
        QRandomGenerator::global()->fillRange(pool, pooledWords);
        used = 0;
    }
    unsigned char bytes[16];
    // Copies the next two words as raw bytes; their byte order does not matter, since all of them
    // are random.
    std::memcpy(bytes, pool + used, sizeof bytes);
    used += wordsPerId;
    bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    // 32 hex digits plus 4 dashes make 36 characters. The buffer is written directly, so it needs
    // no initial fill.
    QString id(36, Qt::Uninitialized);
    char16_t *text = reinterpret_cast<char16_t *>(id.data());
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *text++ = u'-';
        std::memcpy(text, hexPairs[bytes[i]].data(), 2 * sizeof(char16_t));
        text += 2;
    }
    return id;
}
