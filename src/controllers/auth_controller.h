#pragma once

#include "common/message.h"
#include "common/state_holder.h"
#include "controllers/auth_state.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class AccountService;
class AuthService;
class DeviceService;
class SettingsService;

// What an active subscription grants the login: its premium nodes.
struct PremiumGrant {
    QString token;
    std::optional<QDateTime> expiresAt;
    // False once this login has ended or another one has begun: what was
    // fetched for it is then dropped.
    std::function<bool()> stillCurrent;
};

// Follows what the login means for the rest of the program. The login waits
// for each step it announces; an error a follower throws reaches the login,
// where a rejected token ends the session.
class SessionFollower {
public:
    // `grant` stays valid until the returned task has finished.
    virtual QCoro::Task<void> premiumGranted(const PremiumGrant &grant) = 0;
    // The account has no active subscription, or the login is gone.
    virtual QCoro::Task<void> premiumWithdrawn() = 0;
    // The session is over: logged out, or ended with `notice` for the user.
    virtual QCoro::Task<void> sessionEnded(std::optional<Message> notice) = 0;

protected:
    ~SessionFollower() = default;
};

// Owns the login (AuthState): restores and validates it at start-up, logs in, registers,
// loads the account summary, logs out, and turns a rejected token (401) into a
// forced logout with a notice. Tells its followers what the subscription
// grants and when the session ends.
class AuthController : public StateHolder<AuthState> {
public:
    struct Services {
        SettingsService &settings;
        AuthService &auth;
        AccountService &account;
        DeviceService &devices;
    };
    explicit AuthController(Services services);
    ~AuthController();
    Q_DISABLE_COPY_MOVE(AuthController)

    void addFollower(SessionFollower &follower);
    void removeFollower(SessionFollower &follower);

    // The login token; nothing when there is none or it is empty.
    std::optional<QString> token() const;
    // Hands this installation's device id and name to the account service,
    // which sends them with every call; once per login.
    QCoro::Task<void> ensureDeviceIdentity();

    // The user name and password the login form starts with.
    struct SavedLogin {
        QString username;
        QString password;
    };
    SavedLogin savedLogin() const;
    QCoro::Task<void> requestPasswordReset(QString login);

    // When the backend cannot say whether the stored login holds, it is
    // asked again after this delay, doubling up to the maximum.
    std::chrono::milliseconds firstRecheckDelay{30000};
    std::chrono::milliseconds maxRecheckDelay{600000};

    QCoro::Task<void> bootstrap();
    QCoro::Task<void> login(QString username, QString password);
    QCoro::Task<void> registerAccount(QString email, QString password, QString username);
    QCoro::Task<void> logout();
    QCoro::Task<void> refresh() { return refreshSubscription(); }
    QCoro::Task<void> refreshSubscription();

    static inline const Message kickedOutNotice{MessageKind::kickedOut};

private:
    void publish(const AuthState::Changes &changes) { setState(state().copyWith(changes)); }
    // The followers in the order they came; each is told only while it
    // still follows.
    QList<SessionFollower *> followersNow() const { return followers_; }
    bool stillFollows(SessionFollower *follower) const { return followers_.contains(follower); }
    QCoro::Task<void> announcePremiumWithdrawn();
    QCoro::Task<void> announceSessionEnded(std::optional<Message> notice);
    QCoro::Task<void> _loadSubscription(QString token, std::uint64_t generation);
    QCoro::Task<void> _loadSubscriptionAsync(QString token, std::uint64_t generation);
    // True when the error was a 401 and the session has been ended.
    QCoro::Task<bool> _forceLogoutIfUnauthorized(std::exception_ptr error, std::uint64_t generation);
    QCoro::Task<void> _clearSession();
    QCoro::Task<void> loginAndComplete(QString username, QString password);
    QCoro::Task<void> registerAndLogin(QString email, QString password, QString username);
    QCoro::Task<void> completeLogin(AuthUser user, QString username, QString password);
    QCoro::Task<void> endLoadingOnFailure(QCoro::Task<void> work);

    void scheduleRecheck();

    Services services_;
    std::unique_ptr<QTimer> recheckTimer_;
    std::chrono::milliseconds nextRecheck_{0};
    // Each login (and each logout) starts a new generation; a background load
    // of an older one publishes and stores nothing.
    std::uint64_t generation_ = 0;
    bool deviceIdentitySent_ = false;
    QList<SessionFollower *> followers_;
};
