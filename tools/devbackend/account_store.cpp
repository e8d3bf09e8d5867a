#include "account_store.h"

#include "data_folder.h"

#include <QFile>

namespace {

constexpr int stateVersion = 1;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString text(const Json &object, const char *key)
{
    return QString::fromStdString(object.at(key).get<std::string>());
}

Json userToJson(const UserRecord &user)
{
    return Json{{"id", user.id},
                {"login", utf8(user.login)},
                {"email", utf8(user.email)},
                {"display_name", utf8(user.displayName)},
                {"password_hash", utf8(user.passwordHash)},
                {"subscriber_token", utf8(user.subscriberToken)},
                {"max_devices", user.maxDevices ? Json(*user.maxDevices) : Json()},
                {"subscription", {{"plan", utf8(user.subscription.plan)}, {"expires_at", user.subscription.expiresAt}}},
                {"registered_at", user.registeredAt}};
}

UserRecord userFromJson(const Json &object)
{
    UserRecord user;
    user.id = object.at("id").get<qint64>();
    user.login = text(object, "login");
    user.email = text(object, "email");
    user.displayName = text(object, "display_name");
    user.passwordHash = text(object, "password_hash");
    user.subscriberToken = text(object, "subscriber_token");
    if (!object.at("max_devices").is_null())
        user.maxDevices = object.at("max_devices").get<int>();
    user.subscription.plan = text(object.at("subscription"), "plan");
    user.subscription.expiresAt = object.at("subscription").at("expires_at").get<qint64>();
    user.registeredAt = object.at("registered_at").get<qint64>();
    return user;
}

Json sessionToJson(const DeviceSession &session)
{
    return Json{{"session_id", utf8(session.sessionId)},   {"user_id", session.userId},
                {"device_id", utf8(session.deviceId)},     {"device_name", utf8(session.deviceName)},
                {"device_type", utf8(session.deviceType)}, {"ip_address", utf8(session.ipAddress)},
                {"login_time", session.loginTime},         {"last_active", session.lastActive}};
}

DeviceSession sessionFromJson(const Json &object)
{
    return DeviceSession{text(object, "session_id"),  object.at("user_id").get<qint64>(),
                         text(object, "device_id"),   text(object, "device_name"),
                         text(object, "device_type"), text(object, "ip_address"),
                         object.at("login_time").get<qint64>(), object.at("last_active").get<qint64>()};
}

Json orderToJson(const OrderRecord &order)
{
    return Json{{"order_no", utf8(order.orderNo)}, {"user_id", order.userId},       {"plan_key", utf8(order.planKey)},
                {"plan_label", utf8(order.planLabel)}, {"days", order.days},        {"amount", order.amount},
                {"status", utf8(order.status)},    {"pay_code", utf8(order.payCode)}, {"created_at", order.createdAt},
                {"paid_at", order.paidAt}};
}

OrderRecord orderFromJson(const Json &object)
{
    OrderRecord order;
    order.orderNo = text(object, "order_no");
    order.userId = object.at("user_id").get<qint64>();
    order.planKey = text(object, "plan_key");
    order.planLabel = text(object, "plan_label");
    order.days = object.at("days").get<int>();
    order.amount = object.at("amount");
    if (!order.amount.is_number())
        throw BackendError(QStringLiteral("an order amount is not a number"));
    order.status = text(object, "status");
    order.payCode = text(object, "pay_code");
    order.createdAt = object.at("created_at").get<qint64>();
    order.paidAt = object.at("paid_at").get<qint64>();
    return order;
}

} // namespace

AccountStore::AccountStore(QString stateFile) : stateFile_(std::move(stateFile)) {}

void AccountStore::load()
{
    if (!QFile::exists(stateFile_))
        return;
    const QByteArray content = data_folder::readFile(stateFile_);
    try {
        fromJson(Json::parse(content.toStdString()));
    } catch (const Json::parse_error &error) {
        throw BackendError(QStringLiteral("the state file %1 is not JSON (error at byte %2); it is left as it is: "
                                          "move it away to start with an empty state")
                               .arg(stateFile_)
                               .arg(error.byte));
    } catch (const std::exception &error) {
        throw BackendError(QStringLiteral("the state file %1 does not read (%2); it is left as it is: "
                                          "move it away to start with an empty state")
                               .arg(stateFile_, QString::fromUtf8(error.what())));
    }
}

void AccountStore::fromJson(const Json &document)
{
    if (document.at("version").get<int>() != stateVersion)
        throw BackendError(QStringLiteral("unknown version"));
    std::map<qint64, UserRecord> users;
    for (const Json &object : document.at("users")) {
        UserRecord user = userFromJson(object);
        users[user.id] = std::move(user);
    }
    std::map<qint64, DeviceSession> sessions;
    qint64 sequence = 1;
    for (const Json &object : document.at("sessions"))
        sessions[sequence++] = sessionFromJson(object);
    std::map<qint64, OrderRecord> orders;
    for (const Json &object : document.at("orders"))
        orders[sequence++] = orderFromJson(object);
    std::map<qint64, ResetTicket> tickets;
    for (const Json &object : document.at("reset_tickets")) {
        const qint64 userId = object.at("user_id").get<qint64>();
        tickets[userId] = ResetTicket{userId, QByteArray::fromStdString(object.at("key_hash").get<std::string>()),
                                      object.at("expires_at").get<qint64>()};
    }
    // Only a state that read completely replaces the current one.
    users_ = std::move(users);
    sessions_ = std::move(sessions);
    orders_ = std::move(orders);
    resetTickets_ = std::move(tickets);
    nextSequence_ = sequence;
    nextUserId_ = std::max(document.at("next_user_id").get<qint64>(), users_.empty() ? 1 : users_.rbegin()->first + 1);
}

Json AccountStore::toJson() const
{
    Json users = Json::array();
    for (const auto &[id, user] : users_)
        users.push_back(userToJson(user));
    Json sessions = Json::array();
    for (const auto &[sequence, session] : sessions_)
        sessions.push_back(sessionToJson(session));
    Json orders = Json::array();
    for (const auto &[sequence, order] : orders_)
        orders.push_back(orderToJson(order));
    Json tickets = Json::array();
    for (const auto &[userId, ticket] : resetTickets_)
        tickets.push_back({{"user_id", userId}, {"key_hash", ticket.keyHash.toStdString()}, {"expires_at", ticket.expiresAt}});
    return Json{{"version", stateVersion}, {"next_user_id", nextUserId_}, {"users", users},
                {"sessions", sessions},    {"orders", orders},            {"reset_tickets", tickets}};
}

void AccountStore::save() const
{
    data_folder::writePrivateFile(stateFile_, QByteArray::fromStdString(toJson().dump(2, ' ', false)) + '\n');
}

UserRecord *AccountStore::user(qint64 id)
{
    const auto found = users_.find(id);
    return found == users_.end() ? nullptr : &found->second;
}

UserRecord *AccountStore::userByLoginOrEmail(const QString &name)
{
    for (auto &[id, user] : users_)
        if (user.login.compare(name, Qt::CaseInsensitive) == 0 || user.email.compare(name, Qt::CaseInsensitive) == 0)
            return &user;
    return nullptr;
}

UserRecord *AccountStore::userBySubscriberToken(const QString &token)
{
    for (auto &[id, user] : users_)
        if (!user.subscriberToken.isEmpty() && user.subscriberToken == token)
            return &user;
    return nullptr;
}

bool AccountStore::loginTaken(const QString &login) const
{
    for (const auto &[id, user] : users_)
        if (user.login.compare(login, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool AccountStore::emailTaken(const QString &email) const
{
    for (const auto &[id, user] : users_)
        if (user.email.compare(email, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

UserRecord &AccountStore::addUser(UserRecord user)
{
    user.id = nextUserId_++;
    return users_[user.id] = std::move(user);
}

std::vector<DeviceSession *> AccountStore::sessionsOf(qint64 userId)
{
    std::vector<DeviceSession *> result;
    for (auto &[sequence, session] : sessions_)
        if (session.userId == userId)
            result.push_back(&session);
    return result;
}

DeviceSession *AccountStore::session(const QString &sessionId)
{
    for (auto &[sequence, session] : sessions_)
        if (session.sessionId == sessionId)
            return &session;
    return nullptr;
}

DeviceSession *AccountStore::sessionOfDevice(qint64 userId, const QString &deviceId)
{
    for (auto &[sequence, session] : sessions_)
        if (session.userId == userId && session.deviceId == deviceId)
            return &session;
    return nullptr;
}

DeviceSession &AccountStore::addSession(DeviceSession session)
{
    return sessions_[nextSequence_++] = std::move(session);
}

int AccountStore::removeSessions(const std::function<bool(const DeviceSession &)> &which)
{
    return int(std::erase_if(sessions_, [&](const auto &entry) { return which(entry.second); }));
}

OrderRecord &AccountStore::addOrder(OrderRecord order)
{
    return orders_[nextSequence_++] = std::move(order);
}

OrderRecord *AccountStore::order(const QString &orderNo)
{
    for (auto &[sequence, order] : orders_)
        if (order.orderNo == orderNo)
            return &order;
    return nullptr;
}

std::vector<OrderRecord *> AccountStore::ordersWithStatus(const QString &status)
{
    std::vector<OrderRecord *> result;
    for (auto &[sequence, order] : orders_)
        if (order.status == status)
            result.push_back(&order);
    return result;
}

void AccountStore::putResetTicket(const ResetTicket &ticket)
{
    resetTickets_[ticket.userId] = ticket;
}

std::optional<ResetTicket> AccountStore::resetTicketOf(qint64 userId) const
{
    const auto found = resetTickets_.find(userId);
    return found == resetTickets_.end() ? std::nullopt : std::optional(found->second);
}

void AccountStore::dropResetTicket(qint64 userId)
{
    resetTickets_.erase(userId);
}
