#include "models/user.h"

#include "common/errors.h"
#include "common/json.h"

#include <cmath>
#include <limits>

Json AuthUser::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    out["login"] = toJsonString(login);
    out["email"] = toJsonString(email);
    out["display_name"] = toJsonString(displayName);
    return out;
}

AuthUser AuthUser::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(MessageKind::userRecordNotObject);
    AuthUser user;
    if (auto id = object.find("id"); id != object.end() && !id->is_null()) {
        // 2^63 is the first double past the range of qint64.
        constexpr double pastLargest = 9223372036854775808.0;
        if (id->is_number_unsigned()) {
            if (id->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
                throw FormatError(Message(MessageKind::memberOutOfRange, {QStringLiteral("id")}));
            user.id = qint64(id->get<quint64>());
        } else if (id->is_number_integer()) {
            user.id = id->get<qint64>();
        } else if (id->is_number_float() && std::isfinite(id->get<double>())) {
            const double value = std::trunc(id->get<double>());
            if (value >= pastLargest || value < -pastLargest)
                throw FormatError(Message(MessageKind::memberOutOfRange, {QStringLiteral("id")}));
            user.id = qint64(value);
        } else {
            throw FormatError(Message(MessageKind::memberNotNumber, {QStringLiteral("id")}));
        }
    }
    user.login = optionalString(object, "login").value_or(QString());
    user.email = optionalString(object, "email").value_or(QString());
    user.displayName = optionalString(object, "display_name").value_or(QString());
    return user;
}
