/*
 * Talks to the account backend's JSON service under a fixed path prefix on the configured origin.
 * Every request goes through call, which sends it without following redirects. _decode then reads
 * the body in the charset the Content-Type names, wraps it into an envelope object, and throws an
 * ApiException carrying the backend's message for any status of 400 or more. Authenticated
 * requests carry the bearer token plus the device headers that setDeviceInfo fills in; until that
 * runs, no device header is sent. Device listings from several possible key spellings are
 * normalized into one snake_case shape, and orders, plans and payment codes are read from "data".
 * Premium nodes may arrive as subscription text, a link to one, inline content or node objects;
 * each form is parsed and logged with credentials masked.
 */
#include "services/account_service.h"

#include "common/credential_mask.h"
#include "common/errors.h"
#include "common/html_entities.h"
#include "common/json.h"
#include "common/json_members.h"
#include "common/text.h"
#include "models/node_log.h"
#include "services/debug_log_service.h"
#include "services/link_parser.h"

#include <QRegularExpression>
#include <QSet>

#include <initializer_list>

namespace {

// Every endpoint path is appended to the origin after this prefix.
const QString servicePrefix = QStringLiteral("/wp-json/zelk-sub/v1");
const QByteArray jsonMediaType = QByteArrayLiteral("application/json");
// A POST without a body still sends "Content-Length: 0".
const QByteArray emptyBody("", 0);

QByteArray jsonBody(const Json &object)
{
    return QByteArray::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A shared null value lets member() hand back a reference for an absent key; the function-local
// static lives for the whole program.
const Json &nullJson()
{
    static const Json value;
    return value;
}

// Never throws: a non-object or a missing key both yield null, so callers test is_null or the
// expected type instead of checking for presence.
const Json &member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

// "data" when it is an object; nothing when absent or null.
const Json *optionalObjectData(const Json &envelope)
{
    const Json &data = member(envelope, "data");
    if (data.is_null())
        return nullptr;
    // A "data" that is present but not an object is a format error rather than being ignored.
    if (!data.is_object())
        throw FormatError(Message(MessageKind::memberNotObject, {QStringLiteral("data")}));
    return &data;
}

enum class Charset { utf8, latin1, ascii };

// Surrounding whitespace and one pair of quotes are stripped before a case-insensitive lookup, so
// `"UTF-8"` matches utf8. An unlisted name gives nothing, which the caller treats as ISO-8859-1.
std::optional<Charset> knownCharset(QByteArray name)
{
    name = name.trimmed();
    // The size check keeps a lone `"` from counting as both the opening and the closing quote.
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
        name = name.sliced(1, name.size() - 2).trimmed();
    name = name.toLower();
    static const QSet<QByteArray> utf8{"utf-8", "utf8", "csutf8"};
    static const QSet<QByteArray> latin1{"iso-8859-1", "iso_8859-1", "iso8859-1", "iso_8859-1:1987", "latin1",
                                         "latin-1", "l1", "iso-ir-100", "ibm819", "cp819", "csisolatin1"};
    static const QSet<QByteArray> ascii{"us-ascii", "ascii", "us", "iso646-us", "iso-ir-6", "ansi_x3.4-1968",
                                        "ansi_x3.4-1986", "iso_646.irv:1991", "ibm367", "cp367", "csascii"};
    if (utf8.contains(name))
        return Charset::utf8;
    if (latin1.contains(name))
        return Charset::latin1;
    if (ascii.contains(name))
        return Charset::ascii;
    return std::nullopt;
}

// The charset a "Content-Type" names; JSON without one is UTF-8, anything
// else ISO-8859-1.
Charset responseCharset(const QByteArray &contentType)
{
    // Part 0 is the media type, so the search for parameters starts at 1, and only the first
    // charset parameter counts. Example: "application/json; charset=UTF-8" gives utf8, a bare
    // "application/json" gives utf8, and "text/html" gives latin1.
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals < 0 || parts[i].left(equals).trimmed().toLower() != "charset")
            continue;
        return knownCharset(parts[i].mid(equals + 1)).value_or(Charset::latin1);
    }
    return parts.value(0).trimmed().toLower() == jsonMediaType ? Charset::utf8 : Charset::latin1;
}

// Case-insensitive: a key matches if it is one of the exact names, or if it contains token,
// password or secret anywhere. So "access_token" and "Content" are both masked.
bool isCredentialKey(std::string_view key)
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size())).toLower();
    static const QSet<QString> exact{QStringLiteral("jwt"),     QStringLiteral("uid"),
                                     QStringLiteral("user_id"), QStringLiteral("userid"),
                                     QStringLiteral("url"),     QStringLiteral("subscribe_url"),
                                     QStringLiteral("link"),    QStringLiteral("content")};
    return exact.contains(name) || name.contains(QLatin1String("token")) || name.contains(QLatin1String("password"))
        || name.contains(QLatin1String("secret"));
}

// A backend answer as a log line may show it: members that may carry a
// credential (tokens, passwords, user ids, links, bodies) and any text with
// a "://" in it are masked.
const CredentialRule backendCredentials{isCredentialKey, true, true};

// Non-object elements are skipped without error, and the order of the rest is kept.
QList<ProxyNode> nodesFromObjects(const Json &array)
{
    QList<ProxyNode> nodes;
    for (const Json &element : array)
        if (element.is_object())
            nodes.append(ProxyNode::fromJson(element));
    return nodes;
}

} // namespace

AccountService::AccountService(std::chrono::milliseconds deadline, QString origin)
    : http_(deadline), origin_(std::move(origin))
{
}

// Once this has run, every authenticated request carries all three X-Device headers. The type is
// always "desktop".
void AccountService::setDeviceInfo(QString deviceId, QString deviceName)
{
    deviceId_ = std::move(deviceId);
    deviceName_ = std::move(deviceName);
    deviceType_ = QStringLiteral("desktop");
}

// ---- Conventions ---------------------------------------------------------

HttpHeaders AccountService::_auth(const QString &token, const std::optional<QString> &deviceId) const
{
    // The token is sent as its UTF-8 bytes. The device name goes through _encodeHeaderValue, so it
    // reaches toLatin1 as plain ASCII and nothing is lost, even for non-Latin names.
    HttpHeaders headers{{"User-Agent", clientUserAgent()},
                        {"Authorization", "Bearer " + token.toUtf8()},
                        {"Accept", jsonMediaType}};
    if (deviceId)
        headers.append({"X-Device-ID", deviceId->toUtf8()});
    if (deviceName_)
        headers.append({"X-Device-Name", _encodeHeaderValue(*deviceName_).toLatin1()});
    if (deviceType_)
        headers.append({"X-Device-Type", deviceType_->toUtf8()});
    return headers;
}

HttpHeaders AccountService::authenticated(const QString &token) const
{
    return _auth(token, deviceId_);
}

HttpHeaders AccountService::authenticatedWithBody(const QString &token) const
{
    HttpHeaders headers = authenticated(token);
    headers.append({"Content-Type", jsonMediaType});
    return headers;
}

// Control characters (below 0x20) and DEL are dropped and spaces become underscores before
// percent-encoding. Example: "My PC\n" becomes "My_PC", and non-ASCII letters become UTF-8 percent
// escapes.
QString AccountService::_encodeHeaderValue(const QString &value)
{
    QString cleaned;
    cleaned.reserve(value.size());
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            continue;
        cleaned += c == u' ' ? QChar(u'_') : c;
    }
    return _encodeUriComponent(cleaned);
}

QString AccountService::_encodeUriComponent(const QString &value)
{
    // Letters, digits and -_.!~*'() stay.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!~*'()"));
}

// An empty id, "." or ".." would make the path resolve to a different route, so each is rejected.
// Anything else is encoded, so "a/b" stays the single segment "a%2Fb".
QString AccountService::_pathSegment(const QString &value)
{
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String(".."))
        throw FormatError(MessageKind::idUnusable);
    return _encodeUriComponent(value);
}

// UTF-8 is decoded strictly and throws on invalid bytes rather than replacing them. ASCII rejects
// any byte of 0x80 or above. Latin-1 maps each byte to one character and cannot fail.
QString AccountService::_bodyText(const HttpResponse &response)
{
    switch (responseCharset(response.header("Content-Type"))) {
    case Charset::utf8:
        if (std::optional<QString> text = decodeUtf8Strict(response.body))
            return *text;
        throw FormatError(MessageKind::answerNotUtf8);
    case Charset::ascii:
        for (char byte : response.body)
            if (static_cast<unsigned char>(byte) >= 0x80)
                throw FormatError(MessageKind::answerNotAscii);
        return QString::fromLatin1(response.body);
    case Charset::latin1:
        break;
    }
    return QString::fromLatin1(response.body);
}

// The body is decoded before the status is checked, so an error answer that is not valid text
// throws FormatError rather than ApiException.
Json AccountService::_decode(const HttpResponse &response)
{
    const QString text = _bodyText(response);
    Json envelope = Json::object();
    if (std::optional<Json> parsed = parseJson(text)) {
        // A JSON array or scalar is wrapped as "data". Text that is not JSON, such as an HTML
        // error page, becomes "message", so an error status can still report it.
        if (parsed->is_object())
            envelope = std::move(*parsed);
        else
            envelope["data"] = std::move(*parsed);
    } else {
        envelope["message"] = toJsonString(text);
    }
    // Statuses below 400 pass, including 3xx, since call never follows redirects. Without a usable
    // message, a 404 reads "HTTP 404".
    if (response.status < 400)
        return envelope;
    throw ApiException(response.status,
                       _readMessage(envelope).value_or(QStringLiteral("HTTP %1").arg(response.status)));
}

// A non-string or blank message gives nothing. Otherwise HTML tags are removed and the text is
// trimmed, so "<p>Token expired</p>" becomes "Token expired".
std::optional<QString> AccountService::_readMessage(const Json &envelope)
{
    const Json &message = member(envelope, "message");
    if (!message.is_string())
        return std::nullopt;
    QString text = fromJsonString(message.get_ref<const std::string &>());
    if (trimUnicode(text).isEmpty())
        return std::nullopt;
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    return trimUnicode(text.remove(tag));
}

// The keys are tried in order, and the first one that lenientInteger accepts wins. With none of
// them, the default limit applies.
qint64 AccountService::_readInt(const Json &object)
{
    for (const char *key : {"max_devices", "maxDevices", "device_limit", "deviceLimit", "limit"})
        if (const std::optional<qint64> limit = lenientInteger(member(object, key)))
            return *limit;
    return defaultDeviceLimit;
}

// The first key holding an array wins. With none, the result is an empty array, so the caller's
// loop runs zero times.
Json AccountService::_readList(const Json &object)
{
    for (const char *key : {"devices", "items", "list", "online_devices", "onlineDevices", "sessions"})
        if (const Json &list = member(object, key); list.is_array())
            return list;
    return Json::array();
}

// The result keeps every member of the record and adds the canonical snake_case members, which
// overwrite any of the same name. getDevices relies on "device_id" being a string.
Json AccountService::_normalizeDevice(const Json &record) const
{
    // Null values and values whose trimmed text form is empty are skipped, and the next key is
    // tried. If all are skipped, the fallback is used, so a blank "name" falls through to "title"
    // and then to the fixed fallback name.
    const auto readString = [&](std::initializer_list<const char *> keys, const QString &fallback) {
        for (const char *key : keys) {
            const Json &value = member(record, key);
            if (value.is_null())
                continue;
            const QString text = trimUnicode(jsonTextForm(value));
            if (!text.isEmpty())
                return text;
        }
        return fallback;
    };
    Json device = record;
    const QString id = readString({"device_id", "deviceId", "id", "uuid"}, QString());
    device["device_id"] = toJsonString(id);
    device["device_name"] = toJsonString(readString({"device_name", "deviceName", "name", "title"},
                                                    QStringLiteral("未知设备")));
    device["device_type"] = toJsonString(readString({"device_type", "deviceType", "type", "platform"},
                                                    QStringLiteral("desktop")));
    device["login_time"] = toJsonString(readString({"login_time", "loginTime", "created_at"}, QString()));
    device["last_active"] = toJsonString(readString({"last_active", "lastActive", "updated_at", "active_at"},
                                                    QString()));
    device["ip_address"] = toJsonString(readString({"ip_address", "ipAddress", "ip"}, QString()));

    // The first non-null key decides, and the loop stops there. Only boolean true, the number 1 or
    // the text form "1" count, so false or 0 under "is_current" ends the search even if "current"
    // is true.
    bool current = false;
    for (const char *key : {"is_current", "isCurrent", "current"}) {
        const Json &value = member(record, key);
        if (value.is_null())
            continue;
        current = value == Json(true) || (value.is_number() && value.get<double>() == 1.0)
            || jsonTextForm(value) == QLatin1String("1");
        break;
    }
    // The record is also current when its id equals this client's device id, whatever the backend
    // said.
    device["is_current"] = current || (deviceId_ && id == *deviceId_);
    return device;
}

// Runs before the subscription decoder, so entity-escaped characters in a premium body are plain
// text by the time links are parsed.
QString AccountService::_decodeHtmlEntities(const QString &text)
{
    return decodeHtmlEntities(text, HtmlDecoding{.spacesAndCarriageReturns = true, .nestedEscapes = true});
}

// ---- Requests ------------------------------------------------------------

QUrl AccountService::endpoint(const QString &path) const
{
    // The origin is joined as given, so an origin that ends with "/" puts a double slash before
    // the prefix.
    return QUrl(origin_ + servicePrefix + path);
}

// Callers always get an object envelope back. Every status of 400 or more surfaces as an
// ApiException thrown by _decode.
QCoro::Task<Json> AccountService::call(QByteArray method, QString path, HttpHeaders headers, QByteArray body)
{
    // Never redirected: the token must not reach another origin.
    HttpRequest request{std::move(method), endpoint(path), std::move(headers), std::move(body), false};
    const HttpResponse response = co_await http_.send(std::move(request));
    co_return _decode(response);
}

QCoro::Task<SubscriptionInfo> AccountService::getMe(QString token)
{
    // A backend that does not wrap its answer in "data" is read from the envelope itself.
    const Json envelope = co_await call("GET", QStringLiteral("/me"), authenticated(token));
    const Json *data = optionalObjectData(envelope);
    co_return SubscriptionInfo::fromJson(data ? *data : envelope);
}

QCoro::Task<Json> AccountService::getDevices(QString token)
{
    const Json envelope = co_await call("GET", QStringLiteral("/devices"), authenticated(token));
    // The whole answer is logged only after credential masking.
    DebugLogService::log(QStringLiteral("[设备管理] /devices 返回: ") + dumpCompact(withCredentialsMasked(envelope, backendCredentials)));

    const Json &data = member(envelope, "data");
    const Json &response = data.is_object() ? data : envelope;
    Json devices = Json::array();
    // "data" may itself be the device array. Otherwise the list is looked up in the "data" object,
    // or in the envelope when "data" is not an object. Records whose normalized id is empty are
    // dropped.
    for (const Json &record : data.is_array() ? data : _readList(response)) {
        if (!record.is_object())
            continue;
        Json device = _normalizeDevice(record);
        if (!device["device_id"].get_ref<const std::string &>().empty())
            devices.push_back(std::move(device));
    }

    Json result = response;
    result["devices"] = std::move(devices);
    result["max_devices"] = _readInt(response);
    // A non-null id named by the backend wins. Otherwise this client's own id is used, and with
    // neither the member is null.
    Json currentId = deviceId_ ? Json(toJsonString(*deviceId_)) : Json();
    for (const char *key : {"current_device_id", "currentDeviceId"}) {
        if (const Json &value = member(response, key); !value.is_null()) {
            currentId = value;
            break;
        }
    }
    result["current_device_id"] = std::move(currentId);
    co_return result;
}

QCoro::Task<DeviceList> AccountService::listDevices(QString token)
{
    const Json listing = co_await getDevices(std::move(token));
    DeviceList list;
    // at() cannot miss here, because getDevices always writes "devices" and an integer
    // "max_devices".
    for (const Json &record : listing.at("devices"))
        list.devices.append(Device::fromJson(record));
    list.limit = listing.at("max_devices").get<qint64>();
    co_return list;
}

QCoro::Task<void> AccountService::removeDevice(QString token, QString deviceId)
{
    // The id goes through _pathSegment, so an id like "../x" throws instead of reaching another
    // route. The answer is used only for its error status.
    const QString path = QStringLiteral("/devices/") + _pathSegment(deviceId) + QStringLiteral("/remove");
    co_await call("POST", path, authenticated(token), emptyBody);
}

QCoro::Task<qint64> AccountService::removeAllOthers(QString token)
{
    const Json envelope = co_await call("POST", QStringLiteral("/devices/remove-all-others"), authenticated(token),
                                        emptyBody);
    const Json *data = optionalObjectData(envelope);
    // A missing "data", or "data" without "removed", counts as zero removed.
    co_return data ? optionalInteger(*data, "removed").value_or(0) : 0;
}

QCoro::Task<void> AccountService::logoutCurrentDevice(QString token)
{
    Json body = Json::object();
    // With no device id set, or an empty one, the body is the empty object {}.
    if (deviceId_ && !deviceId_->isEmpty())
        body["device_id"] = toJsonString(*deviceId_);
    const Json envelope = co_await call("POST", QStringLiteral("/devices/logout"), authenticatedWithBody(token),
                                        jsonBody(body));
    DebugLogService::log(QStringLiteral("[设备管理] /devices/logout 返回: ") + dumpCompact(withCredentialsMasked(envelope, backendCredentials)));
}

QCoro::Task<QList<Plan>> AccountService::getPlans()
{
    // Plans are public: only the User-Agent is sent, with no token and no device headers.
    HttpHeaders anonymous{{"User-Agent", clientUserAgent()}};
    const Json envelope = co_await call("GET", QStringLiteral("/plans"), std::move(anonymous));
    const Json &data = member(envelope, "data");
    // A null or absent "data" gives an empty list, but any other non-array value is a format
    // error. Non-object plan entries are skipped.
    if (!data.is_null() && !data.is_array())
        throw FormatError(Message(MessageKind::memberNotArray, {QStringLiteral("data")}));
    QList<Plan> plans;
    if (data.is_array())
        for (const Json &element : data)
            if (element.is_object())
                plans.append(Plan::fromJson(element));
    co_return plans;
}

QCoro::Task<Order> AccountService::createOrder(QString token, QString planKey)
{
    Json body = Json::object();
    body["plan"] = toJsonString(planKey);
    const Json envelope = co_await call("POST", QStringLiteral("/orders"), authenticatedWithBody(token), jsonBody(body));
    const Json &data = member(envelope, "data");
    // A 2xx answer without an order object is reported as a 500, so callers handle it like any
    // server failure.
    if (!data.is_object())
        throw ApiException(500, MessageKind::orderCreationAnswerBad);
    co_return Order::fromJson(data);
}

QCoro::Task<Order> AccountService::getOrder(QString token, QString orderNo)
{
    const Json envelope = co_await call("GET", QStringLiteral("/orders/") + _pathSegment(orderNo),
                                        authenticated(token));
    const Json &data = member(envelope, "data");
    if (!data.is_object())
        throw ApiException(500, MessageKind::orderAnswerBad);
    co_return Order::fromJson(data);
}

QCoro::Task<bool> AccountService::cancelOrder(QString token, QString orderNo)
{
    const QString path = QStringLiteral("/orders/") + _pathSegment(orderNo) + QStringLiteral("/cancel");
    const Json envelope = co_await call("POST", path, authenticated(token), emptyBody);
    const Json *data = optionalObjectData(envelope);
    // Only the boolean true under "cancelled" counts. A missing "data", or values such as 1 or
    // "true", give false.
    co_return data && member(*data, "cancelled") == Json(true);
}

QCoro::Task<QString> AccountService::wechatPay(QString token, QString orderNo)
{
    const QString path = QStringLiteral("/orders/") + _pathSegment(orderNo) + QStringLiteral("/wechat-pay");
    const Json envelope = co_await call("POST", path, authenticated(token), emptyBody);
    const Json *data = optionalObjectData(envelope);
    const std::optional<QString> link = data ? optionalString(*data, "code_url") : std::nullopt;
    // A missing or empty "code_url" is reported as a 500 rather than handing back an empty link.
    if (!link || link->isEmpty())
        throw ApiException(500, MessageKind::paymentCodeMissing);
    co_return *link;
}

// ---- Premium nodes -------------------------------------------------------

QCoro::Task<QList<ProxyNode>> AccountService::getPremiumNodes(QString token)
{
    // The forms are tried in this order: a string body; an object's link, then its "content", then
    // its "nodes" array; and a top-level array. A blank string, or an object with none of these
    // usable, falls through to the final throw.
    const Json envelope = co_await call("GET", QStringLiteral("/premium-content"), authenticated(token));
    const Json &data = member(envelope, "data");

    if (data.is_string()) {
        const QString body = fromJsonString(data.get_ref<const std::string &>());
        if (!trimUnicode(body).isEmpty()) {
            const QList<ProxyNode> nodes = _parseSubscriptionBody(body);
            _logNodes(QStringLiteral("付费节点(data string)"), nodes);
            co_return nodes;
        }
    } else if (data.is_object()) {
        // A blank "subscribe_url" does not fall back to "url".
        const std::optional<QString> link = member(data, "subscribe_url").is_null()
            ? optionalString(data, "url")
            : optionalString(data, "subscribe_url");
        // A blank link does not end the search: "content" and "nodes" are still tried.
        if (link && !trimUnicode(*link).isEmpty())
            co_return co_await fetchPremiumLink(*link);

        if (const std::optional<QString> content = optionalString(data, "content");
            content && !trimUnicode(*content).isEmpty()) {
            DebugLogService::log(QStringLiteral("[付费接口] content 原始长度: ") + QString::number(content->size()));
            // Only the length is logged in clear; the text itself is replaced by the masked
            // placeholder.
            DebugLogService::log(QStringLiteral("[付费接口] content 原文:\n") + maskedCredential());
            const QList<ProxyNode> nodes = _parseSubscriptionBody(*content);
            _logNodes(QStringLiteral("付费节点(data.content)"), nodes);
            co_return nodes;
        }

        if (const Json &objects = member(data, "nodes"); objects.is_array()) {
            const QList<ProxyNode> nodes = nodesFromObjects(objects);
            _logNodes(QStringLiteral("付费节点(data.nodes)"), nodes);
            co_return nodes;
        }
    } else if (data.is_array()) {
        const QList<ProxyNode> nodes = nodesFromObjects(data);
        _logNodes(QStringLiteral("付费节点(data list)"), nodes);
        co_return nodes;
    }
    throw ApiException(500, MessageKind::premiumAnswerUnknown);
}

QCoro::Task<QList<ProxyNode>> AccountService::fetchPremiumLink(QString link)
{
    // Only the User-Agent goes with it, never the token. HttpClient refuses
    // every scheme but http and https (a "file:" link handed over by the
    // backend is not read).
    HttpRequest request{"GET", QUrl(link), {{"User-Agent", clientUserAgent()}}, {}, true, subscriptionBodyLimit};
    // Unlike call, redirects are followed here, since no token is attached, and the body is capped
    // at the subscription limit.
    const HttpResponse response = co_await http_.send(std::move(request));
    // Any status other than exactly 200, including other 2xx codes, throws with that status.
    if (response.status != 200)
        throw ApiException(response.status, Message(MessageKind::premiumHttpFailed, {QString::number(response.status)}));
    // The body is read as UTF-8 whatever Content-Type says; invalid bytes become replacement
    // characters instead of failing.
    const QList<ProxyNode> nodes = _parseSubscriptionBody(QString::fromUtf8(response.body));
    _logNodes(QStringLiteral("付费节点(subscribe_url)"), nodes);
    co_return nodes;
}

// Three stages: HTML entities are decoded, the subscription body is decoded, and every link is
// parsed into a node. Each stage's length is logged in clear, but its text only as the masked
// placeholder.
QList<ProxyNode> AccountService::_parseSubscriptionBody(const QString &body)
{
    DebugLogService::log(QStringLiteral("[付费解析] 订阅体长度: ") + QString::number(body.size()));
    DebugLogService::log(QStringLiteral("[付费解析] 订阅体原文:\n") + maskedCredential());
    const QString unescaped = _decodeHtmlEntities(body);
    DebugLogService::log(QStringLiteral("[付费解析] HTML实体解码后长度: ") + QString::number(unescaped.size()));
    DebugLogService::log(QStringLiteral("[付费解析] HTML实体解码后原文:\n") + maskedCredential());
    const QString decoded = LinkParser::decodeSubscriptionBody(unescaped);
    DebugLogService::log(QStringLiteral("[付费解析] decodeSubscriptionBody 后长度: ")
                         + QString::number(decoded.size()));
    DebugLogService::log(QStringLiteral("[付费解析] decodeSubscriptionBody 后原文:\n") + maskedCredential());
    return LinkParser::parseAll(decoded);
}

// Node credentials are hidden in every logged line.
void AccountService::_logNodes(const QString &label, const QList<ProxyNode> &nodes)
{
    DebugLogService::logLines(nodeLogLines(label, nodes, NodeCredentials::hidden));
}
