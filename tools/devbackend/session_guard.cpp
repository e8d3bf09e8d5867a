#include "session_guard.h"

#include "account_store.h"
#include "backend.h"
#include "time_text.h"
#include "token_signer.h"

#include <QTextStream>

namespace {

// Activity is written to the state file at most once a minute per device.
constexpr qint64 activitySaveInterval = 60;

LoginRefusal invalidToken()
{
    return {"jwt_auth_invalid_token", QStringLiteral("登录凭证无效，请重新登录。")};
}

void markActive(Backend &backend, DeviceSession &session, const ApiRequest &request)
{
    const qint64 now = nowSeconds();
    const bool due = now - session.lastActive >= activitySaveInterval || session.ipAddress != request.peerAddress;
    session.lastActive = now;
    session.ipAddress = request.peerAddress;
    if (!due)
        return;
    try {
        backend.store.save();
    } catch (const BackendError &error) {
        QTextStream(stderr) << "[store] " << error.message() << Qt::endl;
    }
}

struct VerifiedToken {
    UserRecord *user;
    TokenClaims claims;
};

std::variant<VerifiedToken, LoginRefusal> verifiedToken(Backend &backend, const ApiRequest &request)
{
    const QByteArray authorization = request.header("Authorization").trimmed();
    if (authorization.isEmpty())
        return LoginRefusal{"jwt_auth_no_auth_header", QStringLiteral("未提供登录凭证（Authorization 请求头）。")};
    if (!authorization.startsWith("Bearer ") && !authorization.startsWith("bearer "))
        return LoginRefusal{"jwt_auth_bad_auth_header", QStringLiteral("Authorization 请求头格式不正确。")};

    const auto verified = backend.signer.verify(QString::fromLatin1(authorization.mid(7).trimmed()), nowSeconds());
    if (const auto *rejection = std::get_if<TokenRejection>(&verified))
        return *rejection == TokenRejection::expired
                   ? LoginRefusal{"jwt_auth_invalid_token", QStringLiteral("登录已过期，请重新登录。")}
                   : invalidToken();
    const TokenClaims &claims = std::get<TokenClaims>(verified);
    UserRecord *user = backend.store.user(claims.userId);
    if (!user)
        return invalidToken();
    return VerifiedToken{user, claims};
}

} // namespace

std::variant<UserRecord *, LoginRefusal> verifyToken(Backend &backend, const ApiRequest &request)
{
    auto verified = verifiedToken(backend, request);
    if (auto *refusal = std::get_if<LoginRefusal>(&verified))
        return std::move(*refusal);
    return std::get<VerifiedToken>(verified).user;
}

Caller requireLogin(Backend &backend, const ApiRequest &request)
{
    const auto verified = verifiedToken(backend, request);
    if (const auto *refusal = std::get_if<LoginRefusal>(&verified))
        throw ApiError(401, refusal->code, refusal->message);
    const auto &[user, claims] = std::get<VerifiedToken>(verified);
    DeviceSession *session = backend.store.session(claims.sessionId);
    if (!session || session->userId != user->id || session->deviceId != claims.deviceId)
        throw ApiError(401, "zelk_device_logged_out", QStringLiteral("当前设备已下线或已被踢出，请重新登录。"));
    markActive(backend, *session, request);
    return Caller{*user, *session};
}
