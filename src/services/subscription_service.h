#pragma once

#include "common/http.h"
#include "models/node.h"
#include "models/subscription_usage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

// Downloads one subscription URL and turns the answer into nodes. Three shapes
// of answer are understood: the backend's JSON envelope
// ({"success":true,"data":{"content":"..."}}), an HTML page wrapping the links,
// and a plain body of share links, Base64-wrapped or not. Every step leaves a
// "[订阅]" line in the debug log; no line shows a credential, a link or any of
// the body, and the URL only as scheme, host and port.
class SubscriptionService {
public:
    struct Fetched {
        QList<ProxyNode> nodes;
        // What the server's headers say of the subscription.
        SubscriptionUsage usage;
    };

    explicit SubscriptionService(std::chrono::milliseconds deadline = HttpClient::defaultDeadline,
                                 qint64 bodyLimit = subscriptionBodyLimit);
    Q_DISABLE_COPY_MOVE(SubscriptionService)

    // Never empty. Throws PlatformError for a transport failure, the time-out,
    // a body over the limit and a URL that is not http or https (the client's
    // own text);
    // AppException "订阅请求失败: HTTP <status>" for a status other than 200,
    // "订阅内容为空" when the answer holds no content and
    // "订阅解析为空，请检查订阅地址或格式" when no line of it is a node.
    QCoro::Task<QList<ProxyNode>> fetch(QString url);
    // The same with what the answer's headers say of the subscription.
    QCoro::Task<Fetched> fetchWithUsage(QString url);

    // What fetch does with the body once it is downloaded, from the UTF-8
    // decoding to the node list; throws the two AppExceptions above.
    static QList<ProxyNode> nodesFromBody(const QByteArray &body);

    // The first group of the first pattern that matches: <pre>…</pre>, then
    // <code>…</code> (both as they are, inner tags kept), then <body>…</body>
    // with every tag removed; the text unchanged when none matches.
    static QString _extractTextFromHtml(const QString &html);
    // One pass per escape, in a fixed order, each over the previous result:
    // &lt; &gt; &amp; &quot; &#039;, then <p> removed and </p>, <br>, <br/>,
    // <br /> turned into line breaks. "&amp;lt;" therefore ends as "&lt;".
    static QString _decodeHtmlEntities(const QString &text);
    // The parse result, one line per node, credentials masked.
    static void _debugPrintNodes(const QList<ProxyNode> &nodes);

private:
    HttpClient http_;
    qint64 bodyLimit_;
};
