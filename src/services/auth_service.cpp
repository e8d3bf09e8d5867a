#include "services/auth_service.h"

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "services/account_service.h"
#include "services/device_service.h"
#include "services/settings_service.h"

namespace {

const QString tokenPrefix = QStringLiteral("/wp-json/jwt-auth/v1");
const QString servicePrefix = QStringLiteral("/wp-json/zelk-sub/v1");

QByteArray jsonBody(const Json &object)
{
    return QByteArray::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The backend's own message (shown as it is), else `fallback`.
Message refusal(const std::optional<QString> &backendMessage, MessageKind fallback)
{
    return backendMessage ? Message(*backendMessage) : Message(fallback);
}

} // namespace

AuthService::AuthService(SettingsService &settings, DeviceService &devices, std::chrono::milliseconds deadline,
                         QString origin)
    : settings_(settings), devices_(devices), http_(deadline), origin_(std::move(origin))
{
}

Json AuthService::_decode(const HttpResponse &response)
{
    const QString text = AccountService::_bodyText(response);
    if (text.isEmpty())
        return Json::object();
    Json envelope = Json::object();
    if (std::optional<Json> parsed = parseJson(text)) {
        if (parsed->is_object())
            return std::move(*parsed);
        envelope["data"] = std::move(*parsed);
    } else {
        envelope["message"] = toJsonString(text);
    }
    return envelope;
}

std::optional<QString> AuthService::_msg(const Json &envelope)
{
    return AccountService::_readMessage(envelope);
}

AuthUser AuthService::_userFromToken(const Json &envelope)
{
    AuthUser user;
    user.login = optionalString(envelope, "user_nicename").value_or(QString());
    user.email = optionalString(envelope, "user_email").value_or(QString());
    user.displayName = optionalString(envelope, "user_display_name").value_or(QString());
    return user;
}

QCoro::Task<std::pair<int, Json>> AuthService::postJson(QString path, QByteArray body)
{
    // Never redirected: the password stays with the backend's origin.
    HttpRequest request{"POST",
                        QUrl(origin_ + path),
                        {{"Content-Type", "application/json"}, {"User-Agent", clientUserAgent()}},
                        std::move(body),
                        false};
    const HttpResponse response = co_await http_.send(std::move(request));
    co_return std::pair{response.status, _decode(response)};
}

QCoro::Task<AuthUser> AuthService::login(QString username, QString password)
{
    const QString deviceId = co_await devices_.getDeviceId();
    const QString deviceName = co_await devices_.getDeviceName();
    Json body = Json::object();
    body["username"] = toJsonString(username);
    body["password"] = toJsonString(password);
    body["device_id"] = toJsonString(deviceId);
    body["device_name"] = toJsonString(deviceName);
    body["device_type"] = "desktop";
    const auto [status, envelope] = co_await postJson(tokenPrefix + QStringLiteral("/token"), jsonBody(body));
    if (status != 200)
        throw ApiException(status, refusal(_msg(envelope), MessageKind::loginFailed));
    const std::optional<QString> token = optionalString(envelope, "token");
    if (!token || token->isEmpty())
        throw ApiException(500, MessageKind::loginTokenEmpty);
    // Built before anything is stored, so a malformed answer stores nothing.
    const AuthUser user = _userFromToken(envelope);
    co_await settings_.setAuthToken(*token);
    co_await settings_.setAuthUser(user);
    co_return user;
}

QCoro::Task<void> AuthService::registerAccount(QString email, QString password, QString username)
{
    Json body = Json::object();
    body["username"] = toJsonString(username);
    body["email"] = toJsonString(email);
    body["password"] = toJsonString(password);
    const auto [status, envelope] = co_await postJson(servicePrefix + QStringLiteral("/register"), jsonBody(body));
    if (status != 200 && status != 201)
        throw ApiException(status, refusal(_msg(envelope), MessageKind::registrationFailed));
}

QCoro::Task<void> AuthService::requestPasswordReset(QString login)
{
    Json body = Json::object();
    body["login"] = toJsonString(trimUnicode(login));
    const auto [status, envelope] = co_await postJson(servicePrefix + QStringLiteral("/password-reset"),
                                                      jsonBody(body));
    if (status != 200)
        throw ApiException(status, refusal(_msg(envelope), MessageKind::passwordResetFailed));
}

QCoro::Task<AuthService::TokenCheck> AuthService::checkToken(QString token)
{
    try {
        HttpRequest request{"POST",
                            QUrl(origin_ + tokenPrefix + QStringLiteral("/token/validate")),
                            {{"User-Agent", clientUserAgent()}, {"Authorization", "Bearer " + token.toUtf8()}},
                            QByteArray("", 0),
                            false};
        const HttpResponse response = co_await http_.send(std::move(request));
        if (response.status == 200)
            co_return TokenCheck::accepted;
        if (response.status == 401 || response.status == 403)
            co_return TokenCheck::rejected;
        co_return TokenCheck::unknown;
    } catch (...) {
        co_return TokenCheck::unknown;
    }
}

QCoro::Task<void> AuthService::logout()
{
    co_await settings_.clearAuth();
}
