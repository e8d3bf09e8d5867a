#include "subscription_view.h"

#include "account_store.h"
#include "backend.h"
#include "demo_data.h"
#include "time_text.h"

#include <QUrl>

namespace subscription_view {

bool isActive(const UserRecord &user, qint64 now)
{
    return user.subscription.expiresAt > now;
}

Json userObject(const UserRecord &user)
{
    return Json{{"id", user.id},
                {"login", user.login.toStdString()},
                {"email", user.email.toStdString()},
                {"display_name", user.displayName.toStdString()}};
}

Json summaryObject(const UserRecord &user, qint64 now)
{
    const bool everSubscribed = user.subscription.expiresAt > 0;
    const bool active = isActive(user, now);
    return Json{{"active", active},
                {"status", active ? "active" : everSubscribed ? "expired" : "none"},
                {"expires_at", everSubscribed ? Json(user.subscription.expiresAt) : Json()},
                {"plan", everSubscribed ? Json(user.subscription.plan.toStdString()) : Json()}};
}

QString subscriptionUrl(const UserRecord &user, const QString &origin)
{
    return origin + QLatin1String(servicePrefix) + QStringLiteral("/subscription/")
           + QString::fromLatin1(QUrl::toPercentEncoding(user.subscriberToken));
}

Json deviceObject(const DeviceSession &session, bool isCurrent)
{
    return Json{{"device_id", session.deviceId.toStdString()},
                {"device_name", session.deviceName.toStdString()},
                {"device_type", session.deviceType.toStdString()},
                {"login_time", localTimeText(session.loginTime).toStdString()},
                {"last_active", localTimeText(session.lastActive).toStdString()},
                {"ip_address", session.ipAddress.toStdString()},
                {"is_current", isCurrent}};
}

int deviceLimit(const UserRecord &user, const DemoData &demo)
{
    return user.maxDevices.value_or(demo.maxDevices);
}

} // namespace subscription_view
