#pragma once

#include "common/state_holder.h"
#include "models/subscription_info.h"
#include "models/user.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class QTimer;
class AccountService;
class AppController;
class AuthService;
class DeviceService;
class ServiceContainer;
class SettingsService;

// The login as the screens see it. Immutable: replaced whole.
struct AuthState {
    std::optional<AuthUser> user;
    std::optional<SubscriptionInfo> subscription;
    bool isLoading = false;

    struct Changes {
        std::optional<AuthUser> user{};
        std::optional<SubscriptionInfo> subscription{};
        std::optional<bool> isLoading{};
    };
    // Cannot clear a field: logging out publishes the empty snapshot instead.
    AuthState copyWith(const Changes &changes) const;
    bool isLoggedIn() const { return user.has_value(); }
};

// Owns the login: restores and validates it at start-up, logs in, registers,
// loads the account summary and the premium nodes, logs out, and turns a
// rejected token (401) into a forced logout with a notice.
class AuthController : public StateHolder<AuthState> {
public:
    struct Services {
        SettingsService &settings;
        AuthService &auth;
        AccountService &account;
        DeviceService &devices;
        // Looked up when first needed: the two controllers refer to each other.
        std::function<AppController &()> app;
    };
    explicit AuthController(Services services);
    ~AuthController();
    Q_DISABLE_COPY_MOVE(AuthController)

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

    static inline const QString kickedOutNotice = QStringLiteral("当前设备已被踢出，已断开连接");

private:
    void publish(const AuthState::Changes &changes) { setState(state().copyWith(changes)); }
    QCoro::Task<void> _syncAccountDeviceInfo();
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
};

// The container registrations of the account services and AuthController.
void registerAuthServices(ServiceContainer &container);
