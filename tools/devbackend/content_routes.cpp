#include "routes.h"

#include "account_store.h"
#include "backend.h"
#include "demo_data.h"
#include "router.h"
#include "session_guard.h"
#include "share_links.h"
#include "subscription_view.h"
#include "time_text.h"

namespace {

QString servicePath(const char *path)
{
    return QLatin1String(servicePrefix) + QLatin1String(path);
}

std::string base64Of(const QString &text)
{
    return text.toUtf8().toBase64().toStdString();
}

// The links as the content of a WordPress page: one paragraph, a line break
// between links, "&" and angle brackets escaped.
std::string htmlOf(const QString &links)
{
    return (QStringLiteral("<p>") + links.toHtmlEscaped().replace(u'\n', QLatin1String("<br />\n"))
            + QStringLiteral("</p>"))
        .toStdString();
}

Json nodeObjects(const QList<DemoNode> &nodes)
{
    Json list = Json::array();
    for (const DemoNode &node : nodes)
        list.push_back(share_links::nodeObjectOf(node));
    return list;
}

Json premiumData(Backend &backend, const UserRecord &user, const QString &origin)
{
    const QList<DemoNode> nodes = backend.demo.nodesOfTier(QStringLiteral("premium"));
    const QString links = share_links::linksOf(nodes);
    const std::string ownLink = subscription_view::subscriptionUrl(user, origin).toStdString();
    switch (backend.settings.premiumShape) {
    case PremiumShape::text: return links.toStdString();
    case PremiumShape::base64: return base64Of(links);
    case PremiumShape::html: return htmlOf(links);
    case PremiumShape::subscribeUrl: return Json{{"subscribe_url", ownLink}};
    case PremiumShape::url: return Json{{"url", ownLink}};
    case PremiumShape::content: return Json{{"content", links.toStdString()}};
    case PremiumShape::nodes: return Json{{"nodes", nodeObjects(nodes)}};
    case PremiumShape::list: return nodeObjects(nodes);
    }
    return Json();
}

ApiError inactive()
{
    return ApiError(403, "zelk_subscription_inactive", QStringLiteral("当前账户没有生效中的订阅。"));
}

ApiResponse premiumContent(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    if (!subscription_view::isActive(caller.user, nowSeconds()))
        throw inactive();
    return ApiResponse::json(Json{{"data", premiumData(backend, caller.user, request.origin)}});
}

ApiResponse freeContent(Backend &backend)
{
    const QString links = share_links::linksOf(backend.demo.nodesOfTier(QStringLiteral("free")));
    return ApiResponse::json(Json{{"success", true}, {"data", {{"content", base64Of(links)}}}});
}

// The subscriber's own link: a plain Base64 body of the premium links.
ApiResponse subscription(Backend &backend, const ApiRequest &request)
{
    const UserRecord *user = backend.store.userBySubscriberToken(request.param(QStringLiteral("token")));
    if (!user)
        throw ApiError(404, "zelk_invalid_subscription", QStringLiteral("订阅链接无效。"));
    if (!subscription_view::isActive(*user, nowSeconds()))
        throw inactive();
    const QString links = share_links::linksOf(backend.demo.nodesOfTier(QStringLiteral("premium")));
    ApiResponse response = ApiResponse::text(QByteArray::fromStdString(base64Of(links)));
    // What subscription servers say of the subscription, as clients read it:
    // a demo share of a 100 GiB plan, until the subscription ends.
    constexpr qint64 total = 100LL << 30;
    response.headers = {
        {"Subscription-Userinfo", "upload=" + QByteArray::number(total / 40) + "; download="
                                      + QByteArray::number(total / 8) + "; total=" + QByteArray::number(total)
                                      + "; expire=" + QByteArray::number(user->subscription.expiresAt)},
        {"Profile-Title", "base64:" + QStringLiteral("Tarvo 会员订阅").toUtf8().toBase64()},
        {"Profile-Update-Interval", "12"},
    };
    return response;
}

} // namespace

void addContentRoutes(Router &router, Backend &backend)
{
    router.add("GET", servicePath("/premium-content"),
               [&](const ApiRequest &request) { return premiumContent(backend, request); });
    router.add("GET", servicePath("/free-content"), [&](const ApiRequest &) { return freeContent(backend); });
    router.add("GET", servicePath("/subscription/{token}"),
               [&](const ApiRequest &request) { return subscription(backend, request); });
}
