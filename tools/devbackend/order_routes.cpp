#include "routes.h"

#include "account_store.h"
#include "backend.h"
#include "demo_data.h"
#include "order_desk.h"
#include "request_body.h"
#include "router.h"
#include "session_guard.h"

namespace {

QString servicePath(const char *path)
{
    return QLatin1String(servicePrefix) + QLatin1String(path);
}

Json planObject(const DemoPlan &plan)
{
    return Json{{"key", plan.key.toStdString()},
                {"label", plan.label.toStdString()},
                {"price", plan.price},
                {"duration", plan.days},
                {"description", plan.description.toStdString()}};
}

// The caller's own order named in the path; 404 for any other.
OrderRecord &callersOrder(Backend &backend, const Caller &caller, const ApiRequest &request)
{
    OrderRecord *order = backend.store.order(request.param(QStringLiteral("order_no")));
    if (!order || order->userId != caller.user.id)
        throw ApiError(404, "zelk_order_not_found", QStringLiteral("订单不存在。"));
    return *order;
}

ApiResponse plans(Backend &backend)
{
    Json list = Json::array();
    for (const DemoPlan &plan : backend.demo.plans)
        list.push_back(planObject(plan));
    return ApiResponse::json(Json{{"data", list}});
}

ApiResponse createOrder(Backend &backend, const ApiRequest &request)
{
    const Json body = request_body::object(request);
    const Caller caller = requireLogin(backend, request);
    const QString planKey = request_body::requiredText(body, "plan").trimmed();
    const DemoPlan *plan = backend.demo.findPlan(planKey);
    if (!plan)
        throw ApiError(400, "zelk_invalid_plan", QStringLiteral("套餐不存在。"), Json{{"params", {"plan"}}});
    const OrderRecord &order = backend.orders.create(caller.user, *plan);
    return ApiResponse::json(Json{{"message", "订单已创建"}, {"data", OrderDesk::toJson(order)}}, 201);
}

ApiResponse getOrder(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    return ApiResponse::json(Json{{"data", OrderDesk::toJson(callersOrder(backend, caller, request))}});
}

ApiResponse cancelOrder(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    OrderRecord &order = callersOrder(backend, caller, request);
    const bool cancelled = backend.orders.cancel(order);
    return ApiResponse::json(Json{{"message", cancelled ? "订单已取消" : "订单已支付，无法取消"},
                                  {"data",
                                   {{"cancelled", cancelled},
                                    {"order_no", order.orderNo.toStdString()},
                                    {"status", order.status.toStdString()}}}});
}

ApiResponse wechatPay(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    OrderRecord &order = callersOrder(backend, caller, request);
    const QString link = backend.orders.payLink(order);
    return ApiResponse::json(Json{{"data",
                                   {{"code_url", link.toStdString()},
                                    {"order_no", order.orderNo.toStdString()},
                                    {"amount", order.amount}}}});
}

} // namespace

void addOrderRoutes(Router &router, Backend &backend)
{
    router.add("GET", servicePath("/plans"), [&](const ApiRequest &) { return plans(backend); });
    router.add("POST", servicePath("/orders"), [&](const ApiRequest &request) { return createOrder(backend, request); });
    router.add("GET", servicePath("/orders/{order_no}"),
               [&](const ApiRequest &request) { return getOrder(backend, request); });
    router.add("POST", servicePath("/orders/{order_no}/cancel"),
               [&](const ApiRequest &request) { return cancelOrder(backend, request); });
    router.add("POST", servicePath("/orders/{order_no}/wechat-pay"),
               [&](const ApiRequest &request) { return wechatPay(backend, request); });
}
