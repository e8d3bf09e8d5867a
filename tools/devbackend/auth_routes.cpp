#include "routes.h"

#include "account_store.h"
#include "backend.h"
#include "crypto_util.h"
#include "demo_data.h"
#include "mail_outbox.h"
#include "password_hash.h"
#include "request_body.h"
#include "router.h"
#include "session_guard.h"
#include "subscription_view.h"
#include "time_text.h"
#include "token_signer.h"

#include <QRegularExpression>
#include <QTextStream>

namespace {

constexpr int minimumPasswordLength = 6;
constexpr qint64 resetKeyLifetime = 3600;

QString tokenPath(const char *path)
{
    return QLatin1String(tokenPrefix) + QLatin1String(path);
}

QString servicePath(const char *path)
{
    return QLatin1String(servicePrefix) + QLatin1String(path);
}

ApiError wrongCredentials()
{
    return ApiError(403, "[jwt_auth] incorrect_password", QStringLiteral("<strong>错误：</strong>用户名或密码不正确。"));
}

void requireStrongEnough(const QString &password)
{
    if (password.size() < minimumPasswordLength)
        throw ApiError(400, "weak_password", QStringLiteral("密码至少需要 %1 个字符。").arg(minimumPasswordLength));
}

// A device field from the login body: trimmed, a fallback when blank, 400 when too long.
QString deviceField(const Json &body, const char *name, const QString &fallback)
{
    const QString value = request_body::text(body, name).value_or(QString()).trimmed();
    if (value.size() > 200)
        throw ApiError(400, "rest_invalid_param", QStringLiteral("无效参数: %1 过长。").arg(QLatin1String(name)));
    return value.isEmpty() ? fallback : value;
}

// A login opens a session for the device, or renews the one the device had.
DeviceSession &openSession(Backend &backend, const UserRecord &user, const Json &body, const ApiRequest &request)
{
    const QString deviceId = deviceField(body, "device_id", QStringLiteral("web-") + crypto::randomHex(16));
    const QString deviceName = deviceField(body, "device_name", QStringLiteral("未知设备"));
    const QString deviceType = deviceField(body, "device_type", QStringLiteral("desktop"));
    const qint64 now = nowSeconds();

    DeviceSession *session = backend.store.sessionOfDevice(user.id, deviceId);
    if (!session) {
        const int limit = subscription_view::deviceLimit(user, backend.demo);
        if (int(backend.store.sessionsOf(user.id).size()) >= limit)
            throw ApiError(403, "zelk_device_limit",
                           QStringLiteral("登录设备已达上限（%1 台），请先在已登录的设备上退出登录或踢出其他设备。").arg(limit),
                           Json{{"max_devices", limit}});
        session = &backend.store.addSession(DeviceSession{{}, user.id, deviceId, {}, {}, {}, 0, 0});
    }
    session->sessionId = crypto::randomHex(32);
    session->deviceName = deviceName;
    session->deviceType = deviceType;
    session->ipAddress = request.peerAddress;
    session->loginTime = now;
    session->lastActive = now;
    backend.store.save();
    return *session;
}

ApiResponse login(Backend &backend, const ApiRequest &request)
{
    const Json body = request_body::object(request);
    const QString username = request_body::text(body, "username").value_or(QString()).trimmed();
    const QString password = request_body::text(body, "password").value_or(QString());
    if (username.isEmpty())
        throw ApiError(403, "[jwt_auth] empty_username", QStringLiteral("<strong>错误：</strong>用户名不能为空。"));
    if (password.isEmpty())
        throw ApiError(403, "[jwt_auth] empty_password", QStringLiteral("<strong>错误：</strong>密码不能为空。"));

    UserRecord *user = backend.store.userByLoginOrEmail(username);
    if (!user || !password_hash::matches(password, user->passwordHash))
        throw wrongCredentials();
    const DeviceSession &session = openSession(backend, *user, body, request);

    const qint64 now = nowSeconds();
    const QString token = backend.signer.sign(
        {user->id, session.deviceId, session.sessionId, now, now + qint64(backend.demo.tokenTtlDays) * 86400});
    return ApiResponse::json(Json{{"token", token.toStdString()},
                                  {"user_email", user->email.toStdString()},
                                  {"user_nicename", user->login.toStdString()},
                                  {"user_display_name", user->displayName.toStdString()}});
}

// Like the JWT plug-in, this looks at the token only: a device that was
// kicked out still validates and learns of it from the 401 of its next call.
ApiResponse validate(Backend &backend, const ApiRequest &request)
{
    const auto verified = verifyToken(backend, request);
    if (const auto *refusal = std::get_if<LoginRefusal>(&verified))
        throw ApiError(403, refusal->code, refusal->message);
    return ApiResponse::json(Json{{"code", "jwt_auth_valid_token"}, {"data", {{"status", 200}}}});
}

ApiResponse registerUser(Backend &backend, const ApiRequest &request)
{
    static const QRegularExpression validLogin(QStringLiteral(R"(^[A-Za-z0-9_.@-]{3,60}$)"));
    static const QRegularExpression validEmail(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));

    const Json body = request_body::object(request);
    const QString username = request_body::requiredText(body, "username").trimmed();
    const QString email = request_body::requiredText(body, "email").trimmed();
    const QString password = request_body::requiredText(body, "password");
    if (!validLogin.match(username).hasMatch())
        throw ApiError(400, "invalid_username",
                       QStringLiteral("用户名只能包含字母、数字和 _ . @ -，长度为 3 到 60 个字符。"));
    if (email.size() > 100 || !validEmail.match(email).hasMatch())
        throw ApiError(400, "invalid_email", QStringLiteral("邮箱地址格式不正确。"));
    requireStrongEnough(password);
    if (backend.store.loginTaken(username))
        throw ApiError(400, "existing_user_login", QStringLiteral("该用户名已被注册。"));
    if (backend.store.emailTaken(email))
        throw ApiError(400, "existing_user_email", QStringLiteral("该邮箱已被注册。"));

    UserRecord user;
    user.login = username;
    user.email = email;
    user.displayName = username;
    user.passwordHash = password_hash::make(password);
    user.subscriberToken = crypto::randomHex(32);
    user.registeredAt = nowSeconds();
    const UserRecord &added = backend.store.addUser(std::move(user));
    backend.store.save();
    return ApiResponse::json(
        Json{{"message", "注册成功"},
             {"data", {{"id", added.id}, {"username", added.login.toStdString()}, {"email", added.email.toStdString()}}}},
        201);
}

QString resetMailBody(const UserRecord &user, const QString &key, const QString &origin)
{
    return QStringLiteral("你好，%1：\n\n"
                          "有人请求重置你在 Tarvo 的账户密码。如果这不是你本人的操作，请忽略这封邮件。\n\n"
                          "重置密码的验证码（1 小时内有效）：%2\n\n"
                          "在开发环境中可以这样设置新密码：\n"
                          "curl -X POST %3%4/password-reset/confirm -H 'Content-Type: application/json' "
                          "-d '{\"login\": \"%5\", \"key\": \"%2\", \"password\": \"新密码\"}'\n")
        .arg(user.displayName, key, origin, QLatin1String(servicePrefix), user.login);
}

ApiResponse requestPasswordReset(Backend &backend, const ApiRequest &request)
{
    const Json body = request_body::object(request);
    const QString login = request_body::requiredText(body, "login").trimmed();
    if (UserRecord *user = backend.store.userByLoginOrEmail(login)) {
        const QString key = crypto::randomAlphanumeric(24);
        backend.outbox.record(user->email, QStringLiteral("[Tarvo] 重置密码"), resetMailBody(*user, key, request.origin));
        backend.store.putResetTicket({user->id, crypto::sha256Hex(key.toLatin1()), nowSeconds() + resetKeyLifetime});
        backend.store.save();
    } else {
        QTextStream(stdout) << "[mail] a reset was asked for an unknown account: no mail recorded" << Qt::endl;
    }
    // The same answer either way, so the endpoint does not tell who has an account.
    return ApiResponse::json(Json{{"message", "如果该账户存在，重置密码的邮件已发送，请查收。"}});
}

ApiResponse confirmPasswordReset(Backend &backend, const ApiRequest &request)
{
    const Json body = request_body::object(request);
    const QString login = request_body::requiredText(body, "login").trimmed();
    const QString key = request_body::requiredText(body, "key").trimmed();
    const QString password = request_body::requiredText(body, "password");
    requireStrongEnough(password);

    UserRecord *user = backend.store.userByLoginOrEmail(login);
    const std::optional<ResetTicket> ticket = user ? backend.store.resetTicketOf(user->id) : std::nullopt;
    if (!ticket || ticket->expiresAt <= nowSeconds()
        || !crypto::constantTimeEquals(crypto::sha256Hex(key.toLatin1()), ticket->keyHash))
        throw ApiError(400, "invalid_key", QStringLiteral("重置密码的验证码无效或已过期。"));

    user->passwordHash = password_hash::make(password);
    backend.store.dropResetTicket(user->id);
    // A new password logs every device out.
    backend.store.removeSessions([id = user->id](const DeviceSession &session) { return session.userId == id; });
    backend.store.save();
    return ApiResponse::json(Json{{"message", "密码已重置，请使用新密码登录。"}});
}

} // namespace

void addAuthRoutes(Router &router, Backend &backend)
{
    router.add("POST", tokenPath("/token"), [&](const ApiRequest &request) { return login(backend, request); });
    router.add("POST", tokenPath("/token/validate"), [&](const ApiRequest &request) { return validate(backend, request); });
    router.add("POST", servicePath("/register"), [&](const ApiRequest &request) { return registerUser(backend, request); });
    router.add("POST", servicePath("/password-reset"),
               [&](const ApiRequest &request) { return requestPasswordReset(backend, request); });
    router.add("POST", servicePath("/password-reset/confirm"),
               [&](const ApiRequest &request) { return confirmPasswordReset(backend, request); });
}
