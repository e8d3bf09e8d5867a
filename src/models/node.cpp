#include "models/node.h"

#include "common/errors.h"
#include "common/json.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>
#include <limits>

namespace {

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(toJsonString(*value)) : Json(nullptr);
}

Json optionalInt(const std::optional<int> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

QString requiredString(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw FormatError(QStringLiteral("\"%1\" 缺失或不是文本").arg(QLatin1String(key)));
    return fromJsonString(it->get_ref<const std::string &>());
}

std::optional<int> optionalInt32(const Json &object, const char *key)
{
    const std::optional<qint64> value = optionalInteger(object, key);
    if (!value)
        return std::nullopt;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw FormatError(QStringLiteral("\"%1\" 超出范围").arg(QLatin1String(key)));
    return int(*value);
}

bool optionalBool(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw FormatError(QStringLiteral("\"%1\" 应为布尔值").arg(QLatin1String(key)));
    return it->get<bool>();
}

// Each byte's two lower-case hexadecimal digits.
constexpr auto hexPairs = [] {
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
    out["id"] = toJsonString(id);
    out["name"] = toJsonString(name);
    out["protocol"] = toJsonString(protocol);
    out["address"] = toJsonString(address);
    out["port"] = port;
    out["userId"] = optionalText(userId);
    out["cipher"] = optionalText(cipher);
    out["alterId"] = optionalInt(alterId);
    out["network"] = optionalText(network);
    out["security"] = optionalText(security);
    out["sni"] = optionalText(sni);
    out["path"] = optionalText(path);
    out["host"] = optionalText(host);
    out["flow"] = optionalText(flow);
    out["raw"] = raw();
    out["latencyMs"] = optionalInt(latencyMs);
    out["isPremium"] = isPremium;
    out["isCustomSubscription"] = isCustomSubscription;
    return out;
}

ProxyNode ProxyNode::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(QStringLiteral("节点记录不是对象"));
    ProxyNode node;
    node.id = requiredString(object, "id");
    node.name = optionalString(object, "name").value_or(QString());
    node.protocol = requiredString(object, "protocol");
    node.address = requiredString(object, "address");
    const std::optional<int> port = optionalInt32(object, "port");
    if (!port)
        throw FormatError(QStringLiteral("\"port\" 缺失或不是整数"));
    node.port = *port;
    node.userId = optionalString(object, "userId");
    node.cipher = optionalString(object, "cipher");
    node.alterId = optionalInt32(object, "alterId");
    node.network = optionalString(object, "network");
    node.security = optionalString(object, "security");
    node.sni = optionalString(object, "sni");
    node.path = optionalString(object, "path");
    node.host = optionalString(object, "host");
    node.flow = optionalString(object, "flow");
    if (auto raw = object.find("raw"); raw != object.end() && !raw->is_null()) {
        if (!raw->is_object())
            throw FormatError(QStringLiteral("\"raw\" 应为对象"));
        if (!raw->empty())
            node.setRaw(*raw);
    }
    node.latencyMs = optionalInt32(object, "latencyMs");
    node.isPremium = optionalBool(object, "isPremium");
    node.isCustomSubscription = optionalBool(object, "isCustomSubscription");
    return node;
}

ProxyNode ProxyNode::copyWith(const Changes &changes) const
{
    ProxyNode copy = *this;
    if (changes.latencyMs)
        copy.latencyMs = changes.latencyMs;
    if (changes.isPremium)
        copy.isPremium = *changes.isPremium;
    if (changes.isCustomSubscription)
        copy.isCustomSubscription = *changes.isCustomSubscription;
    if (changes.isManualImport)
        copy.isManualImport = *changes.isManualImport;
    return copy;
}

QString ProxyNode::summary() const
{
    return QStringLiteral("%1  (%2 %3:%4)").arg(name, protocol, address).arg(port);
}

bool ProxyNode::operator==(const ProxyNode &other) const
{
    return id == other.id && name == other.name && protocol == other.protocol
        && address == other.address && port == other.port && userId == other.userId
        && cipher == other.cipher && alterId == other.alterId && network == other.network
        && security == other.security && sni == other.sni && path == other.path
        && host == other.host && flow == other.flow && rawParams == other.rawParams
        && latencyMs == other.latencyMs && isPremium == other.isPremium
        && isCustomSubscription == other.isCustomSubscription && isManualImport == other.isManualImport;
}

QString newNodeId()
{
    // A parse draws thousands of ids: the shared generator is asked for the
    // bytes of many at a time.
    constexpr int wordsPerId = 2;
    constexpr int pooledWords = 64 * wordsPerId;
    thread_local quint64 pool[pooledWords];
    thread_local int used = pooledWords;
    if (used == pooledWords) {
        QRandomGenerator::global()->fillRange(pool, pooledWords);
        used = 0;
    }
    unsigned char bytes[16];
    std::memcpy(bytes, pool + used, sizeof bytes);
    used += wordsPerId;
    bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    QString id(36, Qt::Uninitialized);
    char16_t *text = reinterpret_cast<char16_t *>(id.data());
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *text++ = u'-';
        std::memcpy(text, hexPairs[bytes[i]].data(), 2 * sizeof(char16_t));
        text += 2;
    }
    return id;
}
