#pragma once

#include "common/api_origin.h"
#include "common/http.h"
#include "models/user.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <utility>

class DeviceService;
class SettingsService;

// Logs in (storing the token and the user), registers, asks for a password
// reset, checks a token and forgets the login locally. No state of its own.
//
// Errors: a failed call is an ApiException; time-outs and transport failures
// are the HttpClient's PlatformError; a member of the wrong kind in the login
// answer, or a body not valid in its charset, is a FormatError.
class AuthService {
public:
    AuthService(SettingsService &settings, DeviceService &devices,
                std::chrono::milliseconds deadline = HttpClient::defaultDeadline, QString origin = apiOrigin());
    Q_DISABLE_COPY_MOVE(AuthService)

    std::chrono::milliseconds deadline() const { return http_.deadline(); }

    // Status 200 with a token: stores the token, then the user, and gives
    // the user. Sends this installation's device id and name.
    QCoro::Task<AuthUser> login(QString username, QString password);
    // ("register" is a reserved word.) Succeeds on status 200 or 201.
    QCoro::Task<void> registerAccount(QString email, QString password, QString username);
    // `login` (a user name or an e-mail address) is sent trimmed.
    QCoro::Task<void> requestPasswordReset(QString login);
    enum class TokenCheck {
        accepted, // 200
        rejected, // 401 or 403: the session is over
        unknown,  // no answer, a time-out or any other status: ask again later
    };
    // What the backend says of the token; never throws.
    QCoro::Task<TokenCheck> checkToken(QString token);
    // Forgets the token, the user and the premium cache; the backend is not told.
    QCoro::Task<void> logout();

    // The body as an envelope: {} when empty, {"data": v} for a JSON value
    // that is not an object, {"message": text} for text that is not JSON.
    static nlohmann::ordered_json _decode(const HttpResponse &response);
    // The cleaned "message" of such an envelope.
    static std::optional<QString> _msg(const nlohmann::ordered_json &envelope);
    // The user of a login answer: "user_nicename", "user_email" and
    // "user_display_name"; the id is always 0. Throws FormatError for a
    // member that is not text.
    static AuthUser _userFromToken(const nlohmann::ordered_json &envelope);

private:
    QCoro::Task<std::pair<int, nlohmann::ordered_json>> postJson(QString path, QByteArray body);

    SettingsService &settings_;
    DeviceService &devices_;
    HttpClient http_;
    QString origin_;
};
