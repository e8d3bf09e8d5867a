#pragma once

#include "backend_errors.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

struct Subscription {
    QString plan;
    qint64 expiresAt = 0; // seconds since the epoch; 0 when never subscribed
};

struct UserRecord {
    qint64 id = 0;
    QString login;
    QString email;
    QString displayName;
    QString passwordHash;
    // The secret part of the user's own subscription link.
    QString subscriberToken;
    std::optional<int> maxDevices;
    Subscription subscription;
    qint64 registeredAt = 0;
};

// One logged-in device. A token is good while the session it names exists.
struct DeviceSession {
    QString sessionId;
    qint64 userId = 0;
    QString deviceId;
    QString deviceName;
    QString deviceType;
    QString ipAddress;
    qint64 loginTime = 0;
    qint64 lastActive = 0;
};

struct OrderRecord {
    QString orderNo;
    qint64 userId = 0;
    QString planKey;
    QString planLabel;
    int days = 0;
    Json amount;
    QString status; // "pending", "paid" or "cancelled"
    QString payCode;
    qint64 createdAt = 0;
    qint64 paidAt = 0;
};

struct ResetTicket {
    qint64 userId = 0;
    QByteArray keyHash; // SHA-256 of the key sent by mail, in hex
    qint64 expiresAt = 0;
};

// Users, their devices, orders and password-reset tickets, in memory and in
// one state file that every change rewrites whole. Records are handed out as
// pointers that stay valid until that record is removed.
class AccountStore {
public:
    explicit AccountStore(QString stateFile);

    // A missing file is an empty state. A file that does not read raises
    // BackendError and is left as it is.
    void load();
    void save() const;

    UserRecord *user(qint64 id);
    // Login name or e-mail address, without regard to case.
    UserRecord *userByLoginOrEmail(const QString &name);
    UserRecord *userBySubscriberToken(const QString &token);
    bool loginTaken(const QString &login) const;
    bool emailTaken(const QString &email) const;
    UserRecord &addUser(UserRecord user);

    // In login order.
    std::vector<DeviceSession *> sessionsOf(qint64 userId);
    DeviceSession *session(const QString &sessionId);
    DeviceSession *sessionOfDevice(qint64 userId, const QString &deviceId);
    DeviceSession &addSession(DeviceSession session);
    // Gives the number removed.
    int removeSessions(const std::function<bool(const DeviceSession &)> &which);

    OrderRecord &addOrder(OrderRecord order);
    OrderRecord *order(const QString &orderNo);
    std::vector<OrderRecord *> ordersWithStatus(const QString &status);

    // One ticket per user; a new one replaces the old.
    void putResetTicket(const ResetTicket &ticket);
    std::optional<ResetTicket> resetTicketOf(qint64 userId) const;
    void dropResetTicket(qint64 userId);

private:
    Json toJson() const;
    void fromJson(const Json &document);

    QString stateFile_;
    qint64 nextUserId_ = 1;
    qint64 nextSequence_ = 1;
    std::map<qint64, UserRecord> users_;
    std::map<qint64, DeviceSession> sessions_; // by sequence, so in login order
    std::map<qint64, OrderRecord> orders_;     // by sequence
    std::map<qint64, ResetTicket> resetTickets_;
};
