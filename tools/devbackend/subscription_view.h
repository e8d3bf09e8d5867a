#pragma once

#include "backend_errors.h"

struct DemoData;
struct DeviceSession;
struct UserRecord;

// How an account looks from outside: the user object, the subscription
// summary, the subscriber link and the device records of the answers.
namespace subscription_view {

bool isActive(const UserRecord &user, qint64 now);
// {"id", "login", "email", "display_name"}
Json userObject(const UserRecord &user);
// {"active", "status", "expires_at", "plan"}; status is "active", "expired"
// or "none" (never subscribed); expires_at and plan are null when never subscribed.
Json summaryObject(const UserRecord &user, qint64 now);
// The user's own subscription link on this server.
QString subscriptionUrl(const UserRecord &user, const QString &origin);
Json deviceObject(const DeviceSession &session, bool isCurrent);
int deviceLimit(const UserRecord &user, const DemoData &demo);

} // namespace subscription_view
