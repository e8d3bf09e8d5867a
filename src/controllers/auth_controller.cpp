/*
 * Keeps the login session. A stored token is checked at start, and logins and registrations save
 * the credentials and publish the user. Each success loads the subscription in the background and
 * tells the registered followers whether premium is granted or withdrawn. A generation counter,
 * raised on every completed login and every session clear, lets work begun under an older session
 * see it has been overtaken and drop its results. Checks that cannot reach the backend keep the
 * session, mark it unchecked and retry on a timer whose delay doubles up to a cap. A 401 forces a
 * logout with a notice.
 */
#include "controllers/auth_controller.h"

#include "common/async.h"
#include "common/console.h"
#include "common/errors.h"
#include "controllers/task_timer.h"
#include "services/account_service.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/settings_service.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Only an ApiException with status 401 counts; any other exception, API or not, gives false.
bool isUnauthorized(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &api) {
        return api.statusCode() == 401;
    } catch (...) {
        return false;
    }
}

} // namespace

// The user saved in settings is shown from the start, before its token has been checked.
AuthController::AuthController(Services services)
    : StateHolder<AuthState>(AuthState{services.settings.authUser(), std::nullopt, false}), services_(std::move(services))
{
}

AuthController::~AuthController() = default;

void AuthController::addFollower(SessionFollower &follower)
{
    // Adding the same follower twice has no effect.
    if (!followers_.contains(&follower))
        followers_.append(&follower);
}

void AuthController::removeFollower(SessionFollower &follower)
{
    followers_.removeAll(&follower);
}

QCoro::Task<void> AuthController::announcePremiumWithdrawn()
{
    for (SessionFollower *follower : followersNow())
        if (stillFollows(follower))
            co_await follower->premiumWithdrawn();
}

QCoro::Task<void> AuthController::announceSessionEnded(std::optional<Message> notice)
{
    for (SessionFollower *follower : followersNow())
        if (stillFollows(follower))
            co_await follower->sessionEnded(notice);
}

std::optional<QString> AuthController::token() const
{
    std::optional<QString> token = services_.settings.authToken();
    // An empty stored token counts as no login.
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

QCoro::Task<void> AuthController::ensureDeviceIdentity()
{
    // Sent once per session; _clearSession resets the flag so the next login sends the identity
    // again.
    if (deviceIdentitySent_)
        co_return;
    const QString id = co_await services_.devices.getDeviceId();
    const QString name = co_await services_.devices.getDeviceName();
    services_.account.setDeviceInfo(id, name);
    deviceIdentitySent_ = true;
}

AuthController::SavedLogin AuthController::savedLogin() const
{
    return {services_.settings.savedLoginUsername(), services_.settings.savedLoginPassword()};
}

QCoro::Task<void> AuthController::requestPasswordReset(QString login)
{
    co_await services_.auth.requestPasswordReset(std::move(login));
}

QCoro::Task<void> AuthController::bootstrap()
{
    const std::optional<QString> token = services_.settings.authToken();
    if (!token || token->isEmpty())
        co_return;
    // Captured before the awaits, so a login or logout during the check makes the result stale.
    const std::uint64_t generation = generation_;
    co_await ensureDeviceIdentity();
    const AuthService::TokenCheck check = co_await services_.auth.checkToken(*token);
    if (generation != generation_)
        co_return; // the user logged in or out meanwhile
    switch (check) {
    case AuthService::TokenCheck::accepted:
        // Resets the backoff, so a later unreachable check starts again at the first delay.
        nextRecheck_ = std::chrono::milliseconds::zero();
        startWithoutWaiting(_loadSubscriptionAsync(*token, generation), QStringLiteral("加载订阅"));
        break;
    case AuthService::TokenCheck::rejected:
        co_await _clearSession();
        co_await announcePremiumWithdrawn();
        break;
    case AuthService::TokenCheck::unknown:
        // Common at a start at login, before the network is up: the user,
        // the token and the cached premium nodes stay, and the check is
        // made again later.
        publish({.accountUnchecked = true});
        scheduleRecheck();
        break;
    }
}

void AuthController::scheduleRecheck()
{
    // Delays go first, 2×first, 4×first and so on, and stop growing at maxRecheckDelay; a zero
    // nextRecheck_ means no retry is pending.
    const auto delay = nextRecheck_ == std::chrono::milliseconds::zero() ? firstRecheckDelay : nextRecheck_;
    nextRecheck_ = std::min<std::chrono::milliseconds>(delay * 2, maxRecheckDelay);
    consoleLine(QStringLiteral("[auth] 暂时无法验证登录，保留登录状态，%1 秒后重试").arg(delay.count() / 1000.0));
    if (!recheckTimer_)
        recheckTimer_ = taskTimer(true, [this] { return bootstrap(); }, QStringLiteral("登录检查"));
    recheckTimer_->start(delay);
}

QCoro::Task<void> AuthController::login(QString username, QString password)
{
    publish({.isLoading = true});
    // On success completeLogin clears the busy flag; on failure the wrapper clears it and
    // rethrows.
    co_await endLoadingOnFailure(loginAndComplete(username, password));
}

QCoro::Task<void> AuthController::registerAccount(QString email, QString password, QString username)
{
    publish({.isLoading = true});
    co_await endLoadingOnFailure(registerAndLogin(email, password, username));
}

QCoro::Task<void> AuthController::loginAndComplete(QString username, QString password)
{
    const AuthUser user = co_await services_.auth.login(username, password);
    co_await completeLogin(user, username, password);
}

QCoro::Task<void> AuthController::registerAndLogin(QString email, QString password, QString username)
{
    // The login that follows uses the username, not the email.
    co_await services_.auth.registerAccount(email, password, username);
    co_await loginAndComplete(username, password);
}

// A finished login clears the busy flag itself, together with the user.
QCoro::Task<void> AuthController::endLoadingOnFailure(QCoro::Task<void> work)
{
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        publish({.isLoading = false});
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AuthController::completeLogin(AuthUser user, QString username, QString password)
{
    // The new generation makes pending rechecks and loads from any earlier session stale.
    const std::uint64_t generation = ++generation_;
    if (recheckTimer_)
        recheckTimer_->stop();
    co_await services_.settings.saveLoginCredentials(username, password);
    co_await ensureDeviceIdentity();
    publish({.user = user, .isLoading = false});
    if (const std::optional<QString> token = services_.settings.authToken())
        startWithoutWaiting(_loadSubscriptionAsync(*token, generation), QStringLiteral("加载订阅"));
}

QCoro::Task<void> AuthController::_loadSubscriptionAsync(QString token, std::uint64_t generation)
{
    std::exception_ptr failure;
    try {
        co_await _loadSubscription(token, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure that is not a forced logout, in the current session, and with no subscription
        // yet marks the account unchecked; a subscription already shown is kept.
        if (!co_await _forceLogoutIfUnauthorized(failure, generation) && generation == generation_
            && !state().subscription)
            publish({.accountUnchecked = true});
        consoleLine(QStringLiteral("[auth] 订阅加载失败: ") + errorText(failure));
    }
}

QCoro::Task<void> AuthController::_loadSubscription(QString token, std::uint64_t generation)
{
    std::exception_ptr failure;
    std::optional<SubscriptionInfo> info;
    try {
        info = co_await services_.account.getMe(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The caller sees the same error again; the generation keeps a second
        // forced logout from happening.
        co_await _forceLogoutIfUnauthorized(failure, generation);
        std::rethrow_exception(failure);
    }
    // A session change during getMe drops the result without publishing.
    if (generation != generation_)
        co_return;
    publish({.subscription = *info, .accountUnchecked = false});

    if (!info->summary.active) {
        co_await announcePremiumWithdrawn();
        co_return;
    }
    std::exception_ptr premiumFailure;
    try {
        const PremiumGrant grant{token, info->summary.expiresAtDate(),
                                 [this, generation] { return generation == generation_; }};
        for (SessionFollower *follower : followersNow())
            if (stillFollows(follower))
                co_await follower->premiumGranted(grant);
    } catch (...) {
        premiumFailure = std::current_exception();
    }
    // Follower failures are logged, not rethrown; only a 401 ends the session.
    if (premiumFailure) {
        co_await _forceLogoutIfUnauthorized(premiumFailure, generation);
        consoleLine(QStringLiteral("[auth] 付费节点加载失败: ") + errorText(premiumFailure));
    }
}

QCoro::Task<bool> AuthController::_forceLogoutIfUnauthorized(std::exception_ptr error, std::uint64_t generation)
{
    if (!isUnauthorized(error) || generation != generation_)
        co_return false;
    co_await _clearSession();
    co_await announceSessionEnded(kickedOutNotice);
    co_return true;
}

QCoro::Task<void> AuthController::_clearSession()
{
    // Raised before the first await, so tasks still in flight see the change at once.
    ++generation_;
    deviceIdentitySent_ = false;
    if (recheckTimer_)
        recheckTimer_->stop();
    co_await services_.auth.logout();
    // The state goes back to a default AuthState only after the service logout has finished.
    setState(AuthState{});
}

QCoro::Task<void> AuthController::logout()
{
    // Signing this device out on the backend is attempted first; its failure is only logged, and
    // the local session is cleared anyway.
    if (const std::optional<QString> token = this->token()) {
        std::exception_ptr failure;
        try {
            co_await ensureDeviceIdentity();
            co_await services_.account.logoutCurrentDevice(*token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            consoleLine(QStringLiteral("[auth] 当前设备下线失败: ") + errorText(failure));
    }
    co_await _clearSession();
    co_await announceSessionEnded(std::nullopt);
}

QCoro::Task<void> AuthController::refreshSubscription()
{
    const std::optional<QString> token = services_.settings.authToken();
    if (!token)
        co_return;
    co_await ensureDeviceIdentity();
    // Runs under the current generation, so failures reach the caller after any forced logout.
    co_await _loadSubscription(*token, generation_);
}
