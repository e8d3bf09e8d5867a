#include "models/subscription_info.h"

#include "common/errors.h"
#include "common/iso_time.h"
#include "common/json.h"
#include "common/json_members.h"
#include "common/text.h"
#include "models/plan.h"

#include <QTimeZone>

#include <limits>

namespace {

qint64 saturatedMilliseconds(qint64 seconds)
{
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    if (seconds > limit)
        return std::numeric_limits<qint64>::max();
    if (seconds < -limit)
        return std::numeric_limits<qint64>::min();
    return seconds * 1000;
}

std::optional<qint64> readExpiry(const Json &object)
{
    for (const char *key : {"expires_at", "expire_at", "expire_ts", "expire", "expired_at"}) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            continue;
        // Numbers are always seconds.
        if (const std::optional<qint64> seconds = lenientInteger(*it))
            return seconds;
        if (it->is_string())
            return SubscriptionSummary::parseIsoSeconds(fromJsonString(it->get_ref<const std::string &>()));
        return std::nullopt;
    }
    return std::nullopt;
}

// A member that must be an object: absent or null read as the empty object.
const Json &objectMember(const Json &root, const char *key)
{
    static const Json empty = Json::object();
    const auto it = root.find(key);
    if (it == root.end() || it->is_null())
        return empty;
    if (!it->is_object())
        throw FormatError(Message(MessageKind::memberNotObject, {QString::fromLatin1(key)}));
    return *it;
}

} // namespace

std::optional<QDateTime> SubscriptionSummary::expiresAtDate() const
{
    if (!expiresAt)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(saturatedMilliseconds(*expiresAt));
}

SubscriptionSummary SubscriptionSummary::fromJson(const Json &object)
{
    return fromJson(object, QDateTime::currentMSecsSinceEpoch());
}

SubscriptionSummary SubscriptionSummary::fromJson(const Json &object, qint64 nowMs)
{
    if (!object.is_object())
        return {};
    try {
        SubscriptionSummary summary;
        summary.expiresAt = readExpiry(object);
        summary.status = memberText(object, "status");
        summary.plan = memberText(object, "plan");
        if (auto active = object.find("active"); active != object.end() && active->is_boolean())
            summary.active = active->get<bool>();
        else if (summary.status == QLatin1String("active"))
            summary.active = true;
        else if (summary.expiresAt)
            summary.active = nowMs < saturatedMilliseconds(*summary.expiresAt);
        return summary;
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<qint64> SubscriptionSummary::parseIsoSeconds(const QString &text)
{
    const std::optional<IsoDateTime> read = readIsoDateTime(trimUnicode(text));
    if (!read)
        return std::nullopt;
    const QDateTime instant = read->offsetSeconds ? QDateTime(read->date, read->time, QTimeZone(*read->offsetSeconds))
                                                  : QDateTime(read->date, read->time); // local time
    if (!instant.isValid())
        return std::nullopt;
    // Whole seconds: the fraction never changes the second rounded down.
    return instant.toSecsSinceEpoch();
}

SubscriberInfo SubscriberInfo::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(Message(MessageKind::memberNotObject, {QStringLiteral("subscriber")}));
    return SubscriberInfo{optionalString(object, "url"), optionalString(object, "token")};
}

SubscriptionInfo SubscriptionInfo::fromJson(const Json &root)
{
    if (!root.is_object())
        throw FormatError(MessageKind::accountInfoNotObject);
    SubscriptionInfo info;
    info.user = authUserFromMe(objectMember(root, "user"));
    info.summary = SubscriptionSummary::fromJson(objectMember(root, "summary"));
    if (auto subscriber = root.find("subscriber"); subscriber != root.end() && !subscriber->is_null())
        info.subscriber = SubscriberInfo::fromJson(*subscriber);
    return info;
}

AuthUser authUserFromMe(const Json &object)
{
    return AuthUser::fromJson(object);
}
