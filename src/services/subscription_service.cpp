/*
 * Downloads a subscription through HttpClient and turns the body into ProxyNodes in a fixed chain.
 * The chain is: UTF-8 decoding, picking the content (JSON envelope, else HTML extraction, else the
 * whole text), entity decoding, LinkParser's subscription-body decoding, then
 * LinkParser::parseAll. Each stage logs a prefixed line with lengths, plus maskedCredential()'s
 * result in place of any text. A status other than 200, an envelope with no content, empty content
 * or no parsed node end in AppException. A body that is not an envelope is no error and falls to
 * the next shape. fetch is fetchWithUsage without the header-derived SubscriptionUsage.
 */
#include "services/subscription_service.h"

#include "common/credential_mask.h"
#include "common/errors.h"
#include "common/html_entities.h"
#include "common/json.h"
#include "common/json_text.h"
#include "models/node_log.h"
#include "services/debug_log_service.h"
#include "services/link_parser.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>
#include <utility>

namespace {

// Label heading the node dump written by _debugPrintNodes.
const QString dumpLabel = QStringLiteral("免费/订阅节点");

void logStep(const QString &message)
{
    DebugLogService::log(QStringLiteral("[订阅] ") + message);
}

// Builds "[a, b]" from the object's keys in the object's own iteration order.
QString keyList(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(fromJsonString(it.key()));
    return u'[' + keys.join(QStringLiteral(", ")) + u']';
}

// The body is not the backend's envelope. `reason` names the parse or type
// error by position and kind only: the parser's own messages quote the
// offending token, which is part of the body.
struct NotAnEnvelope {
    QString reason;
};

// The message names only the member and the kinds from type_name(), never the value, so no body
// text reaches the log.
NotAnEnvelope wrongKind(const QString &what, const Json &value, const char *expected)
{
    return {QStringLiteral("type error: %1 is %2, not %3")
                .arg(what, QLatin1String(value.type_name()), QLatin1String(expected))};
}

Json parseEnvelope(const QString &text)
{
    try {
        // The specific errors are caught before the general exception base they derive from; only
        // the byte offset or the error id is kept.
        return Json::parse(text.toStdString());
    } catch (const Json::parse_error &error) {
        throw NotAnEnvelope{QStringLiteral("syntax error at byte %1").arg(error.byte)};
    } catch (const Json::out_of_range &) {
        throw NotAnEnvelope{QStringLiteral("number out of range")};
    } catch (const Json::exception &error) {
        throw NotAnEnvelope{QStringLiteral("invalid JSON (error %1)").arg(error.id)};
    }
}

// The content the envelope holds; nothing when it says there is none.
// Throws NotAnEnvelope when the text is not JSON or a member has the wrong kind.
std::optional<QString> envelopeContent(const QString &text)
{
    const Json document = parseEnvelope(text);
    // Any JSON object counts as an envelope. An object without a true "success" returns nothing
    // rather than falling through to HTML or raw handling.
    if (!document.is_object())
        throw wrongKind(QStringLiteral("the document"), document, "object");
    logStep(QStringLiteral("JSON解析成功, keys: ") + keyList(document));

    const auto success = document.find("success");
    const auto data = document.find("data");
    // "success" must be a JSON boolean true. A string "true", false, or no member all mean no
    // content, as does a missing or null "data".
    const bool succeeded = success != document.end() && success->is_boolean() && success->get<bool>();
    if (!succeeded || data == document.end() || data->is_null())
        return std::nullopt;
    if (!data->is_object())
        throw wrongKind(QStringLiteral("\"data\""), *data, "object");
    logStep(QStringLiteral("data keys: ") + keyList(*data));

    std::optional<QString> content;
    // An absent or null "content" returns nothing. A non-string throws NotAnEnvelope, which
    // contentOf catches, so the body is then tried as HTML or raw text.
    if (const auto member = data->find("content"); member != data->end() && !member->is_null()) {
        if (!member->is_string())
            throw wrongKind(QStringLiteral("\"data\".\"content\""), *member, "string");
        content = fromJsonString(member->get_ref<const std::string &>());
    }
    logStep(QStringLiteral("content 长度: ") + QString::number(content ? content->size() : 0));
    // The head line is written only when there is content to stand for.
    if (content && !content->isEmpty())
        logStep(QStringLiteral("content 前200字符: ") + maskedCredential());
    return content;
}

bool looksLikeHtml(const QString &text)
{
    // Both checks are case-sensitive substring tests, so a page starting with "<HTML>" is used as
    // raw text.
    return text.contains(QLatin1String("<!DOCTYPE html>")) || text.contains(QLatin1String("<html"));
}

// The subscription content of a downloaded text: the envelope's content, else
// what an HTML page wraps, else the whole text. Nothing when the envelope has none.
std::optional<QString> contentOf(const QString &text)
{
    try {
        // Only NotAnEnvelope is caught. An envelope that parsed and said there is nothing returns
        // nothing here without trying the other shapes.
        return envelopeContent(text);
    } catch (const NotAnEnvelope &notEnvelope) {
        logStep(QStringLiteral("JSON解析失败: ") + notEnvelope.reason);
    }
    if (looksLikeHtml(text)) {
        logStep(QStringLiteral("检测到 HTML 响应，尝试提取内容"));
        QString extracted = SubscriptionService::_extractTextFromHtml(text);
        logStep(QStringLiteral("从HTML提取的内容长度: ") + QString::number(extracted.size()));
        // The extraction may be empty, which nodesFromBody then reports as subscriptionEmpty.
        return extracted;
    }
    logStep(QStringLiteral("使用原始body"));
    return text;
}

void logLengthAndMaskedHead(const QString &stage, const QString &text)
{
    logStep(stage + QStringLiteral("长度: ") + QString::number(text.size()));
    logStep(stage + QStringLiteral("前200字符: ") + maskedCredential());
}

} // namespace

SubscriptionService::SubscriptionService(std::chrono::milliseconds deadline, qint64 bodyLimit)
    : http_(deadline), bodyLimit_(bodyLimit)
{
}

QCoro::Task<QList<ProxyNode>> SubscriptionService::fetch(QString url)
{
    Fetched fetched = co_await fetchWithUsage(std::move(url));
    co_return std::move(fetched.nodes);
}

QCoro::Task<SubscriptionService::Fetched> SubscriptionService::fetchWithUsage(QString url)
{
    const QUrl target(url);
    // Only the masked form of the URL is logged.
    logStep(QStringLiteral("请求URL: ") + maskedUrl(target));

    HttpRequest request;
    request.url = target;
    request.headers = {{"User-Agent", clientUserAgent()}};
    // A subscription URL carries no token of ours, so following a redirect
    // (never from https down to http) cannot leak one.
    request.followRedirects = true;
    // The client enforces the limit on the body while downloading.
    request.maxBodyBytes = bodyLimit_;
    const HttpResponse response = co_await http_.send(std::move(request));
    // Only exactly 200 is accepted, so 204 or 206 also fail, with the status in the message.
    if (response.status != 200)
        throw AppException(Message(MessageKind::subscriptionHttpFailed, {QString::number(response.status)}));
    SubscriptionUsage usage = SubscriptionUsage::fromHeaders(response.header("subscription-userinfo"),
                                                             response.header("profile-title"),
                                                             response.header("profile-update-interval"));
    // nodesFromBody may still throw here, in which case no Fetched is returned despite the usage
    // being read.
    co_return Fetched{nodesFromBody(response.body), std::move(usage)};
}

QList<ProxyNode> SubscriptionService::nodesFromBody(const QByteArray &body)
{
    // Invalid UTF-8 sequences become replacement characters rather than failing.
    const QString text = QString::fromUtf8(body);
    logStep(QStringLiteral("原始响应长度: ") + QString::number(text.size()));
    logStep(QStringLiteral("原始响应前200字符: ") + maskedCredential());

    const std::optional<QString> content = contentOf(text);
    // Both "no content" from the envelope and an empty string end in the same error.
    if (!content || content->isEmpty())
        throw AppException(MessageKind::subscriptionEmpty);

    // Entities are decoded before the Base64 step, so links escaped in an HTML page are plain by
    // then.
    const QString unescaped = _decodeHtmlEntities(*content);
    logLengthAndMaskedHead(QStringLiteral("HTML解码后"), unescaped);
    const QString links = LinkParser::decodeSubscriptionBody(unescaped);
    logLengthAndMaskedHead(QStringLiteral("Base64解码后"), links);

    QList<ProxyNode> nodes = LinkParser::parseAll(links);
    logStep(QStringLiteral("解析节点数: ") + QString::number(nodes.size()));
    _debugPrintNodes(nodes);
    if (nodes.isEmpty())
        throw AppException(MessageKind::subscriptionParsedEmpty);
    return nodes;
}

QString SubscriptionService::_extractTextFromHtml(const QString &html)
{
    // The patterns are compiled once. The lazy (.*?) stops at the first closing tag, and
    // DotMatchesEverythingOption lets the content span lines. Tag matching is case-sensitive.
    static const QRegularExpression pre(QStringLiteral("<pre[^>]*>(.*?)</pre>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression code(QStringLiteral("<code[^>]*>(.*?)</code>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*?)</body>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]+>"));

    // <pre> is tried first, so "<pre><code>x</code></pre>" yields "<code>x</code>" with the inner
    // tags kept.
    for (const QRegularExpression *wrapper : {&pre, &code}) {
        const QRegularExpressionMatch match = wrapper->match(html);
        if (match.hasMatch())
            return match.captured(1);
    }
    if (const QRegularExpressionMatch match = body.match(html); match.hasMatch())
        return match.captured(1).remove(anyTag);
    return html;
}

QString SubscriptionService::_decodeHtmlEntities(const QString &text)
{
    return decodeHtmlEntities(text, HtmlDecoding {});
}

void SubscriptionService::_debugPrintNodes(const QList<ProxyNode> &nodes)
{
    DebugLogService::logLines(nodeLogLines(dumpLabel, nodes, NodeCredentials::masked));
}
