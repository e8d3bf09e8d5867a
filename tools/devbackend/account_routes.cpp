#include "routes.h"

#include "account_store.h"
#include "backend.h"
#include "request_body.h"
#include "router.h"
#include "session_guard.h"
#include "subscription_view.h"
#include "time_text.h"

namespace {

QString servicePath(const char *path)
{
    return QLatin1String(servicePrefix) + QLatin1String(path);
}

ApiResponse me(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    const qint64 now = nowSeconds();
    const bool active = subscription_view::isActive(caller.user, now);
    const Json subscriber = active ? Json{{"url", subscription_view::subscriptionUrl(caller.user, request.origin).toStdString()},
                                          {"token", caller.user.subscriberToken.toStdString()}}
                                   : Json();
    return ApiResponse::json(Json{{"data",
                                   {{"user", subscription_view::userObject(caller.user)},
                                    {"summary", subscription_view::summaryObject(caller.user, now)},
                                    {"subscriber", subscriber}}}});
}

ApiResponse devices(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    Json list = Json::array();
    for (const DeviceSession *session : backend.store.sessionsOf(caller.user.id))
        list.push_back(subscription_view::deviceObject(*session, session == &caller.session));
    return ApiResponse::json(Json{{"data",
                                   {{"devices", list},
                                    {"max_devices", subscription_view::deviceLimit(caller.user, backend.demo)},
                                    {"current_device_id", caller.session.deviceId.toStdString()}}}});
}

ApiResponse removeDevice(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    const QString deviceId = request.param(QStringLiteral("device_id"));
    const DeviceSession *target = backend.store.sessionOfDevice(caller.user.id, deviceId);
    if (!target)
        throw ApiError(404, "zelk_device_not_found", QStringLiteral("设备不存在或已下线。"));
    if (target == &caller.session)
        throw ApiError(400, "zelk_cannot_remove_current", QStringLiteral("不能踢出当前设备，请使用退出登录。"));
    const QString sessionId = target->sessionId;
    backend.store.removeSessions([&](const DeviceSession &session) { return session.sessionId == sessionId; });
    backend.store.save();
    return ApiResponse::json(Json{{"message", "设备已踢出"}, {"data", {{"removed", true}, {"device_id", deviceId.toStdString()}}}});
}

ApiResponse removeAllOthers(Backend &backend, const ApiRequest &request)
{
    const Caller caller = requireLogin(backend, request);
    const qint64 userId = caller.user.id;
    const QString keep = caller.session.sessionId;
    const int removed = backend.store.removeSessions(
        [&](const DeviceSession &session) { return session.userId == userId && session.sessionId != keep; });
    backend.store.save();
    return ApiResponse::json(Json{{"message", QStringLiteral("已踢出 %1 个设备").arg(removed).toStdString()},
                                  {"data", {{"removed", removed}}}});
}

// The token decides which device logs out; a "device_id" in the body is
// read only so that a malformed body is refused like everywhere else.
ApiResponse logoutCurrentDevice(Backend &backend, const ApiRequest &request)
{
    const Json body = request_body::object(request);
    request_body::text(body, "device_id");
    const Caller caller = requireLogin(backend, request);
    const QString deviceId = caller.session.deviceId;
    const QString sessionId = caller.session.sessionId;
    backend.store.removeSessions([&](const DeviceSession &session) { return session.sessionId == sessionId; });
    backend.store.save();
    return ApiResponse::json(
        Json{{"message", "已退出登录"}, {"data", {{"logged_out", true}, {"device_id", deviceId.toStdString()}}}});
}

} // namespace

void addAccountRoutes(Router &router, Backend &backend)
{
    router.add("GET", servicePath("/me"), [&](const ApiRequest &request) { return me(backend, request); });
    router.add("GET", servicePath("/devices"), [&](const ApiRequest &request) { return devices(backend, request); });
    router.add("POST", servicePath("/devices/remove-all-others"),
               [&](const ApiRequest &request) { return removeAllOthers(backend, request); });
    router.add("POST", servicePath("/devices/logout"),
               [&](const ApiRequest &request) { return logoutCurrentDevice(backend, request); });
    router.add("POST", servicePath("/devices/{device_id}/remove"),
               [&](const ApiRequest &request) { return removeDevice(backend, request); });
}
