#include "services/xray_config_builder.h"

#include "common/credential_mask.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "models/node.h"
#include "services/routing_config.h"

#include <QStringList>

#include <initializer_list>
#include <optional>

namespace {

// --- Reading the node ----------------------------------------------------

bool hasText(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// A member of the link's parameters exactly as stored; nothing when it is
// missing or null.
const Json *rawMember(const Json &raw, const char *key)
{
    const auto it = raw.find(key);
    if (it == raw.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A member of the link's parameters as text (numbers are accepted too);
// nothing when it is missing or holds no scalar.
std::optional<QString> rawText(const Json &raw, const char *key)
{
    const Json *member = rawMember(raw, key);
    return member ? scalarText(*member) : std::nullopt;
}

std::optional<QString> rawText(const Json &raw, const char *key, const char *fallbackKey)
{
    if (std::optional<QString> text = rawText(raw, key))
        return text;
    return rawText(raw, fallbackKey);
}

Json rawValueOr(const Json &raw, const char *key, const char *fallbackKey, const char *otherwise)
{
    if (const Json *member = rawMember(raw, key))
        return *member;
    if (const Json *member = rawMember(raw, fallbackKey))
        return *member;
    return otherwise;
}

Json jsonText(const QString &text)
{
    return toJsonString(text);
}

Json jsonText(const std::optional<QString> &text)
{
    return text ? jsonText(*text) : Json(nullptr);
}

QString networkName(const ProxyNode &node)
{
    return trimUnicode(node.network.value_or(QStringLiteral("tcp")).toLower());
}

// Trojan runs over TLS; a trojan node names its security only to change that.
QString securityName(const ProxyNode &node)
{
    const QString fallback = node.protocol == u"trojan" ? QStringLiteral("tls") : QStringLiteral("none");
    const QString name = trimUnicode(node.security.value_or(fallback).toLower());
    return name.isEmpty() ? fallback : name;
}

QString fingerprint(const Json &raw)
{
    const QString text = trimUnicode(rawText(raw, "fp", "fingerprint").value_or(QString()));
    return text.isEmpty() ? QStringLiteral("chrome") : text;
}

std::optional<QStringList> alpnList(const Json &raw)
{
    const std::optional<QString> text = rawText(raw, "alpn");
    if (!hasText(text))
        return std::nullopt;
    QStringList protocols;
    for (const QString &piece : text->split(u',')) {
        QString protocol = trimUnicode(piece);
        if (!protocol.isEmpty())
            protocols.append(protocol);
    }
    return protocols;
}

// The header type of HTTP-disguised TCP. vless and trojan links carry the
// network in their "type" parameter ("tcp"), so the header type can only be
// their "headerType"; reading "type" first would never find "http" there and
// the server would miss the header it expects. vmess links name the header
// type in "type" itself.
QString tcpHeaderType(const ProxyNode &node)
{
    const Json &raw = node.raw();
    if (node.protocol == u"vless" || node.protocol == u"trojan")
        return rawText(raw, "headerType").value_or(QString()).toLower();
    return rawText(raw, "type", "headerType").value_or(QString()).toLower();
}

// --- Security settings ---------------------------------------------------

void addServerName(Json &settings, const std::optional<QString> &name)
{
    if (hasText(name))
        settings["serverName"] = jsonText(*name);
}

// The link's sni; without one, the Host that ws and h2 send, so that a node
// given by its IP address still names the site (CDN fronts refuse a
// handshake without a name).
std::optional<QString> tlsServerName(const ProxyNode &node)
{
    if (hasText(node.sni))
        return node.sni;
    const QString network = networkName(node);
    if (network == u"ws" || network == u"h2" || network == u"http")
        return node.host;
    return std::nullopt;
}

void addAlpn(Json &settings, const Json &raw)
{
    if (const std::optional<QStringList> alpn = alpnList(raw)) {
        Json list = Json::array();
        for (const QString &protocol : *alpn)
            list.push_back(jsonText(protocol));
        settings["alpn"] = std::move(list);
    }
}

// Certificate checks stay on whatever the link says.
Json tlsSettings(const ProxyNode &node)
{
    Json settings = Json::object();
    addServerName(settings, tlsServerName(node));
    settings["allowInsecure"] = false;
    settings["fingerprint"] = jsonText(fingerprint(node.raw()));
    addAlpn(settings, node.raw());
    return settings;
}

Json xtlsSettings(const ProxyNode &node)
{
    Json settings = Json::object();
    addServerName(settings, node.sni);
    settings["allowInsecure"] = false;
    addAlpn(settings, node.raw());
    return settings;
}

Json realitySettings(const ProxyNode &node)
{
    const Json &raw = node.raw();
    const QString publicKey = trimUnicode(rawText(raw, "pbk", "publicKey").value_or(QString()));
    if (publicKey.isEmpty())
        throw AppException(MessageKind::realityKeyMissing);
    Json settings = Json::object();
    addServerName(settings, node.sni);
    settings["fingerprint"] = jsonText(fingerprint(raw));
    settings["publicKey"] = jsonText(publicKey);
    settings["shortId"] = rawValueOr(raw, "sid", "shortId", "");
    settings["spiderX"] = rawValueOr(raw, "spx", "spiderX", "");
    return settings;
}

void addSecuritySettings(Json &stream, const QString &security, const ProxyNode &node)
{
    if (security == u"tls")
        stream["tlsSettings"] = tlsSettings(node);
    else if (security == u"xtls")
        stream["xtlsSettings"] = xtlsSettings(node);
    else if (security == u"reality")
        stream["realitySettings"] = realitySettings(node);
}

// --- Transport settings --------------------------------------------------

Json wsSettings(const ProxyNode &node)
{
    Json settings = Json::object();
    if (hasText(node.path))
        settings["path"] = jsonText(*node.path);
    if (hasText(node.host))
        settings["headers"] = {{"Host", jsonText(*node.host)}};
    return settings;
}

Json grpcSettings(const ProxyNode &node)
{
    const Json &raw = node.raw();
    const bool named = rawMember(raw, "serviceName") || rawMember(raw, "servicename");
    const std::optional<QString> serviceName = named ? rawText(raw, "serviceName", "servicename") : node.path;
    const QString mode = rawText(raw, "mode").value_or(QString()).toLower();
    Json settings = Json::object();
    if (hasText(serviceName))
        settings["serviceName"] = jsonText(*serviceName);
    if (mode == u"multi")
        settings["multiMode"] = true;
    return settings;
}

Json oneValue(const QString &text)
{
    return Json::array({jsonText(text)});
}

Json httpHeaderTcpSettings(const ProxyNode &node)
{
    const QString path = hasText(node.path) ? *node.path : QStringLiteral("/");
    const QString host
        = hasText(node.host) ? *node.host : QString::fromLatin1(xray_config::defaultHeaderHost);
    Json headers = Json::object();
    headers["Host"] = oneValue(host);
    headers["User-Agent"]
        = oneValue(QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"));
    headers["Accept-Encoding"] = oneValue(QStringLiteral("gzip, deflate"));
    headers["Connection"] = oneValue(QStringLiteral("keep-alive"));
    Json request = Json::object();
    request["version"] = "1.1";
    request["method"] = "GET";
    request["path"] = oneValue(path);
    request["headers"] = std::move(headers);
    Json header = Json::object();
    header["type"] = "http";
    header["request"] = std::move(request);
    header["response"] = Json::object();
    return {{"header", std::move(header)}};
}

Json httpSettings(const ProxyNode &node)
{
    Json settings = Json::object();
    if (hasText(node.host))
        settings["host"] = oneValue(*node.host);
    if (hasText(node.path))
        settings["path"] = jsonText(*node.path);
    return settings;
}

// The first of the members named that holds something; blank text counts
// as nothing.
const Json *firstGiven(const Json &raw, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const Json *member = rawMember(raw, key);
        const std::optional<QString> text = member ? scalarText(*member) : std::nullopt;
        if (member && !(text && trimUnicode(*text).isEmpty()))
            return member;
    }
    return nullptr;
}

// The packet header type of mKCP and QUIC: "header", else "headerType" (as
// vless and trojan links name it), else the "type" of a vmess link (in the
// other links "type" names the network). Nothing for "none".
const Json *packetHeaderType(const ProxyNode &node)
{
    const Json &raw = node.raw();
    const Json *type = node.protocol == u"vmess" ? firstGiven(raw, {"header", "headerType", "type"})
                                                 : firstGiven(raw, {"header", "headerType"});
    const std::optional<QString> text = type ? scalarText(*type) : std::nullopt;
    if (text && trimUnicode(*text).toLower() == u"none")
        return nullptr;
    return type;
}

void addHeaderType(Json &settings, const ProxyNode &node)
{
    if (const Json *type = packetHeaderType(node))
        settings["header"] = {{"type", *type}};
}

Json quicSettings(const ProxyNode &node)
{
    const Json &raw = node.raw();
    Json settings = Json::object();
    const Json *security = rawMember(raw, "quicSecurity");
    settings["security"] = security ? *security : Json("none");
    const Json *key = rawMember(raw, "key");
    settings["key"] = key ? *key : Json("");
    addHeaderType(settings, node);
    return settings;
}

Json kcpSettings(const ProxyNode &node)
{
    Json settings = Json::object();
    addHeaderType(settings, node);
    if (hasText(node.path))
        settings["seed"] = jsonText(*node.path);
    return settings;
}

void addTransportSettings(Json &stream, const QString &network, const ProxyNode &node)
{
    if (network == u"ws") {
        stream["wsSettings"] = wsSettings(node);
    } else if (network == u"grpc") {
        stream["grpcSettings"] = grpcSettings(node);
    } else if (network == u"tcp") {
        if (tcpHeaderType(node) == u"http")
            stream["tcpSettings"] = httpHeaderTcpSettings(node);
    } else if (network == u"h2" || network == u"http") {
        stream["httpSettings"] = httpSettings(node);
    } else if (network == u"quic") {
        stream["quicSettings"] = quicSettings(node);
    } else if (network == u"kcp" || network == u"mkcp") {
        stream["kcpSettings"] = kcpSettings(node);
    }
}

// --- Outbounds -----------------------------------------------------------

Json server(const ProxyNode &node)
{
    Json entry = Json::object();
    entry["address"] = jsonText(node.address);
    entry["port"] = node.port;
    return entry;
}

Json vmessSettings(const ProxyNode &node)
{
    Json user = Json::object();
    user["id"] = jsonText(node.userId);
    user["alterId"] = node.alterId.value_or(0);
    user["security"] = jsonText(node.cipher.value_or(QStringLiteral("auto")));
    Json entry = server(node);
    entry["users"] = Json::array({std::move(user)});
    return {{"vnext", Json::array({std::move(entry)})}};
}

Json vlessSettings(const ProxyNode &node)
{
    Json user = Json::object();
    user["id"] = jsonText(node.userId);
    user["encryption"] = "none";
    if (hasText(node.flow))
        user["flow"] = jsonText(*node.flow);
    Json entry = server(node);
    entry["users"] = Json::array({std::move(user)});
    return {{"vnext", Json::array({std::move(entry)})}};
}

Json trojanSettings(const ProxyNode &node)
{
    Json entry = server(node);
    entry["password"] = jsonText(node.userId);
    return {{"servers", Json::array({std::move(entry)})}};
}

Json shadowsocksSettings(const ProxyNode &node)
{
    Json entry = server(node);
    entry["method"] = jsonText(node.cipher);
    entry["password"] = jsonText(node.userId);
    return {{"servers", Json::array({std::move(entry)})}};
}

Json outbound(const char *protocol, Json settings)
{
    Json out = Json::object();
    out["tag"] = "proxy";
    out["protocol"] = protocol;
    out["settings"] = std::move(settings);
    return out;
}

// --- The fixed parts of the document ---------------------------------------

Json sniffing()
{
    Json out = Json::object();
    out["enabled"] = true;
    out["destOverride"] = Json::array({"http", "tls"});
    return out;
}

Json socksInbound()
{
    Json settings = Json::object();
    settings["auth"] = "noauth";
    settings["udp"] = true;
    settings["ip"] = "127.0.0.1";
    Json inbound = Json::object();
    inbound["tag"] = "socks-in";
    inbound["port"] = xray_config::socksInboundPort;
    inbound["listen"] = "127.0.0.1";
    inbound["protocol"] = "socks";
    inbound["settings"] = std::move(settings);
    inbound["sniffing"] = sniffing();
    return inbound;
}

Json httpInbound()
{
    Json inbound = Json::object();
    inbound["tag"] = "http-in";
    inbound["port"] = xray_config::httpInboundPort;
    inbound["listen"] = "127.0.0.1";
    inbound["protocol"] = "http";
    inbound["sniffing"] = sniffing();
    return inbound;
}

Json taggedOutbound(const char *tag, const char *protocol)
{
    Json out = Json::object();
    out["tag"] = tag;
    out["protocol"] = protocol;
    return out;
}

Json routing()
{
    Json rule = Json::object();
    rule["type"] = "field";
    rule["ip"] = Json::array({"geoip:private"});
    rule["outboundTag"] = "direct";
    Json out = Json::object();
    out["domainStrategy"] = "IPIfNonMatch";
    out["rules"] = Json::array({std::move(rule)});
    return out;
}

// --- The statistics service ------------------------------------------------

// Counts the bytes of every outbound, served over gRPC on a loopback
// inbound whose traffic the routing hands to the service.
void addStatsApi(Json &config, quint16 port)
{
    Json inbound = Json::object();
    inbound["tag"] = xray_config::statsApiInboundTag;
    inbound["port"] = port;
    inbound["listen"] = "127.0.0.1";
    inbound["protocol"] = "dokodemo-door";
    inbound["settings"] = {{"address", "127.0.0.1"}};
    config["inbounds"].push_back(std::move(inbound));

    Json rule = Json::object();
    rule["type"] = "field";
    rule["inboundTag"] = Json::array({xray_config::statsApiInboundTag});
    rule["outboundTag"] = "api";
    // First: the private-address rule would send it direct.
    Json &rules = config["routing"]["rules"];
    rules.insert(rules.begin(), std::move(rule));

    config["stats"] = Json::object();
    config["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    Json system = Json::object();
    system["statsOutboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    config["policy"] = {{"system", std::move(system)}};
}

// --- TUN mode's transparent inbounds (Linux) ---------------------------------

// TCP that the rules redirected to the core keeps its original destination
// (read back with SO_ORIGINAL_DST, which needs no privilege); redirected DNS
// queries go to one resolver through the node.
void addTransparentInbounds(Json &config, const xray_config::TransparentInbounds &ports)
{
    Json redirect = Json::object();
    redirect["tag"] = "redirect-in";
    redirect["port"] = ports.tcpPort;
    redirect["listen"] = "127.0.0.1";
    redirect["protocol"] = "dokodemo-door";
    redirect["settings"] = {{"network", "tcp"}, {"followRedirect", true}};
    redirect["streamSettings"] = {{"sockopt", {{"tproxy", "redirect"}}}};
    config["inbounds"].push_back(std::move(redirect));

    Json dns = Json::object();
    dns["tag"] = "dns-in";
    dns["port"] = ports.dnsPort;
    dns["listen"] = "127.0.0.1";
    dns["protocol"] = "dokodemo-door";
    dns["settings"] = {{"address", xray_config::transparentDnsServer}, {"port", 53}, {"network", "tcp,udp"}};
    config["inbounds"].push_back(std::move(dns));
}

} // namespace

namespace xray_config {

Json nodeStreamSettings(const ProxyNode &node)
{
    const QString network = networkName(node);
    const QString security = securityName(node);
    Json stream = Json::object();
    stream["network"] = jsonText(network);
    stream["security"] = jsonText(security);
    addSecuritySettings(stream, security, node);
    addTransportSettings(stream, network, node);
    return stream;
}

Json nodeOutbound(const ProxyNode &node)
{
    // Built before the protocol is looked at, so an incomplete Reality node
    // reports that first.
    Json stream = nodeStreamSettings(node);
    Json out;
    if (node.protocol == u"vmess")
        out = outbound("vmess", vmessSettings(node));
    else if (node.protocol == u"vless")
        out = outbound("vless", vlessSettings(node));
    else if (node.protocol == u"trojan")
        out = outbound("trojan", trojanSettings(node));
    else if (node.protocol == u"ss")
        return outbound("shadowsocks", shadowsocksSettings(node));
    else
        throw AppException(Message(MessageKind::protocolUnsupported, {node.protocol}));
    out["streamSettings"] = std::move(stream);
    return out;
}

Json oneNodeConfig(const ProxyNode &node, std::optional<quint16> statsApiPort,
                   std::optional<TransparentInbounds> transparent, const routing_config::Choices *choices)
{
    Json config = Json::object();
    config["log"] = {{"loglevel", "debug"}};
    config["inbounds"] = Json::array({socksInbound(), httpInbound()});
    config["outbounds"] = Json::array(
        {nodeOutbound(node), taggedOutbound("direct", "freedom"), taggedOutbound("block", "blackhole")});
    config["routing"] = routing();
    if (transparent)
        addTransparentInbounds(config, *transparent);
    if (choices)
        routing_config::applyTo(config, *choices);
    if (statsApiPort)
        addStatsApi(config, *statsApiPort);
    return config;
}

QString configText(const ProxyNode &node)
{
    return dumpPretty(oneNodeConfig(node));
}

} // namespace xray_config

namespace {

// The user's id and password, and what many providers hand out per user as
// well: the QUIC key, the mKCP seed, the WebSocket or HTTP/2 path, the gRPC
// service name and the REALITY short id. The REALITY public key is public by
// design and stays: a wrong one is a common fault to look for.
bool isCoreConfigSecret(std::string_view key)
{
    static constexpr std::string_view names[] = {"id", "password", "key", "seed", "path", "serviceName", "shortId"};
    for (const std::string_view name : names)
        if (key == name)
            return true;
    return false;
}

const CredentialRule coreConfigCredentials{isCoreConfigSecret};

} // namespace

QString xray_config::maskedConfigText(const Json &config)
{
    return dumpPretty(withCredentialsMasked(config, coreConfigCredentials));
}
