#include "services/link_parser.h"

#include "common/base64.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/percent_decoding.h"
#include "common/text_scan.h"
#include "services/link_query.h"
#include "services/vmess_payload.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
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
QString sharedText(std::string_view utf8)
{
    // Most candidates differ in length or first letter.
    for (const CommonValue &common : commonValues())
        if (common.utf8.size() == utf8.size() && !utf8.empty() && common.utf8.front() == utf8.front()
            && common.utf8 == utf8)
            return common.text;
    return textFromUtf8(utf8);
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
    return textFromUtf8(utf8);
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

// Where the value of a known key goes.
template <typename Slot>
struct KeyedSlot {
    std::string_view key;
    Slot *slot;
};

// Stores `value` in the slot named `key`; other keys are skipped. Most keys
// differ in length or first letter, which are compared first.
template <typename Slot, typename Value, size_t count>
void storeByKey(std::string_view key, const Value &value, const std::array<KeyedSlot<Slot>, count> &slots)
{
    for (const KeyedSlot<Slot> &each : slots) {
        if (each.key.size() == key.size() && each.key.front() == key.front()
            && std::memcmp(each.key.data(), key.data(), key.size()) == 0) {
            *each.slot = value;
            return;
        }
    }
}

// ---------------------------------------------------------------- vmess

using VmessKind = VmessValue::Kind;

// A member's text: strings as they are, numbers and booleans spelled out;
// nothing when missing or null. Arrays and objects cannot stand for text.
std::optional<QString> vmessText(const VmessValue *member, bool mayBeShared = false)
{
    if (!member)
        return std::nullopt;
    switch (member->kind) {
    case VmessKind::null:
        return std::nullopt;
    case VmessKind::text:
        return mayBeShared ? sharedText(member->text) : textFromUtf8(member->text);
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

// vmessText, sharing the data of `known` when the texts are equal.
std::optional<QString> vmessTextSharing(const VmessValue *member, const QString &known)
{
    if (member && member->kind == VmessKind::text)
        return textSharing(member->text, known);
    return vmessText(member);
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
        return parseDecimal(textFromUtf8(text));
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
    const std::array<KeyedSlot<const VmessValue *>, 11> slots = { {
        { "ps", &found.ps }, { "add", &found.add }, { "port", &found.port }, { "id", &found.id },
        { "aid", &found.aid }, { "scy", &found.scy }, { "net", &found.net }, { "tls", &found.tls },
        { "sni", &found.sni }, { "path", &found.path }, { "host", &found.host },
    } };
    for (const VmessPayload::Member &each : payload.members())
        storeByKey(each.key, &each.value, slots);
    return found;
}

QString vmessSecurity(const VmessValue *tls)
{
    const std::optional<QString> value = vmessText(tls, true);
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
    std::optional<QString> address = vmessText(members.add);
    std::optional<QString> name = vmessText(members.ps);
    node.name = name ? *std::move(name) : address.value_or(QStringLiteral("vmess"));
    node.address = address ? *std::move(address) : QString();
    node.port = *port;
    node.userId = vmessText(members.id);
    node.alterId = toInt(memberInteger(members.aid)).value_or(0);
    node.cipher = vmessText(members.scy, true).value_or(QStringLiteral("auto"));
    node.network = vmessText(members.net, true).value_or(QStringLiteral("tcp"));
    node.security = vmessSecurity(members.tls);
    node.sni = vmessTextSharing(members.sni, node.address);
    node.path = vmessText(members.path);
    node.host = vmessTextSharing(members.host, node.address);
    node.rawParams = payload.raw();
}

// ---------------------------------------------------------------- vless, trojan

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
    const std::array<KeyedSlot<std::optional<std::string_view>>, 7> slots = { {
        { "type", &found.type }, { "security", &found.security }, { "sni", &found.sni }, { "peer", &found.peer },
        { "path", &found.path }, { "host", &found.host }, { "flow", &found.flow },
    } };
    for (qsizetype i = 0; i < query.size(); ++i)
        storeByKey(query.key(i), query.value(i), slots);
    return found;
}

std::optional<QString> optionalText(std::optional<std::string_view> text, bool mayBeShared = false)
{
    if (!text)
        return std::nullopt;
    return mayBeShared ? sharedText(*text) : textFromUtf8(*text);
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

// A node filled by `read`, with an id of its own.
template <typename Read>
ProxyNode freshNode(Read read)
{
    ProxyNode node;
    read(node);
    node.id = newNodeId();
    return node;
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
        const QStringView line = trimmedUnicodeView(all.sliced(start, end - start));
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
        if (std::optional<QString> decoded = decodeBase64Text(trimmedUnicodeView(body), true))
            return *std::move(decoded);
        QString withoutCarriageReturns = body;
        if (body.contains(u'\r'))
            withoutCarriageReturns.remove(u'\r');
        const QStringView trimmed = trimmedUnicodeView(withoutCarriageReturns);
        return trimmed.size() == withoutCarriageReturns.size() ? withoutCarriageReturns : trimmed.toString();
    } catch (...) {
        return body;
    }
}

ProxyNode LinkParser::_parseVmess(QStringView link)
{
    return freshNode([link](ProxyNode &node) { readVmess(link, node); });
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
    return freshNode([&](ProxyNode &node) { readGenericUri(link, prefix, protocolName, node); });
}

ProxyNode LinkParser::_parseShadowsocks(QStringView link)
{
    return freshNode([link](ProxyNode &node) { readShadowsocks(link, node); });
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
