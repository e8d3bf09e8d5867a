#include "routes.h"

#include "account_store.h"
#include "backend.h"
#include "crypto_util.h"
#include "order_desk.h"
#include "request_body.h"
#include "router.h"

namespace {

constexpr int longestAutoPayDelay = 86400;

QString adminPath(const char *path)
{
    return QLatin1String(adminPrefix) + QLatin1String(path);
}

void requireAdmin(const Backend &backend, const ApiRequest &request)
{
    if (!crypto::constantTimeEquals(request.header("X-Admin-Key"), backend.adminKey))
        throw ApiError(401, "zelk_dev_admin_key", QStringLiteral("缺少或错误的管理密钥（X-Admin-Key 请求头）。"));
}

Json settingsObject(const RuntimeSettings &settings)
{
    Json shapes = Json::array();
    for (const QString &name : premiumShapeNames())
        shapes.push_back(name.toStdString());
    return Json{{"premium_shape", premiumShapeName(settings.premiumShape).toStdString()},
                {"premium_shapes", shapes},
                {"auto_pay_after", settings.autoPayAfterSeconds}};
}

ApiResponse index()
{
    return ApiResponse::json(Json{{"name", "Tarvo devbackend"},
                                  {"description", "A local account backend for development"},
                                  {"namespaces", {"jwt-auth/v1", "zelk-sub/v1", "zelk-dev/v1"}}});
}

ApiResponse readSettings(Backend &backend, const ApiRequest &request)
{
    requireAdmin(backend, request);
    return ApiResponse::json(Json{{"data", settingsObject(backend.settings)}});
}

// Every member is checked before any is applied, so a refused change changes nothing.
ApiResponse changeSettings(Backend &backend, const ApiRequest &request)
{
    requireAdmin(backend, request);
    const Json body = request_body::object(request);
    RuntimeSettings changed = backend.settings;
    if (const std::optional<QString> name = request_body::text(body, "premium_shape")) {
        const std::optional<PremiumShape> shape = premiumShapeFromName(*name);
        if (!shape)
            throw ApiError(400, "rest_invalid_param",
                           QStringLiteral("无效参数: premium_shape 只能是 %1。").arg(premiumShapeNames().join(QStringLiteral(", "))),
                           Json{{"params", {"premium_shape"}}});
        changed.premiumShape = *shape;
    }
    if (const auto found = body.find("auto_pay_after"); found != body.end() && !found->is_null()) {
        if (!found->is_number_integer() || found->get<qint64>() < 0 || found->get<qint64>() > longestAutoPayDelay)
            throw ApiError(400, "rest_invalid_param",
                           QStringLiteral("无效参数: auto_pay_after 必须是 0 到 %1 之间的整数（秒）。").arg(longestAutoPayDelay),
                           Json{{"params", {"auto_pay_after"}}});
        changed.autoPayAfterSeconds = found->get<int>();
    }
    backend.settings = changed;
    return ApiResponse::json(Json{{"data", settingsObject(backend.settings)}});
}

ApiResponse payOrder(Backend &backend, const ApiRequest &request)
{
    requireAdmin(backend, request);
    OrderRecord *order = backend.store.order(request.param(QStringLiteral("order_no")));
    if (!order)
        throw ApiError(404, "zelk_order_not_found", QStringLiteral("订单不存在。"));
    backend.orders.pay(*order);
    return ApiResponse::json(Json{{"message", "订单已支付"}, {"data", OrderDesk::toJson(*order)}});
}

} // namespace

void addAdminRoutes(Router &router, Backend &backend)
{
    router.add("GET", QStringLiteral("/wp-json"), [](const ApiRequest &) { return index(); });
    router.add("GET", adminPath("/settings"), [&](const ApiRequest &request) { return readSettings(backend, request); });
    router.add("POST", adminPath("/settings"), [&](const ApiRequest &request) { return changeSettings(backend, request); });
    router.add("POST", adminPath("/orders/{order_no}/pay"),
               [&](const ApiRequest &request) { return payOrder(backend, request); });
}
