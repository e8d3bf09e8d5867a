/*
 * Turns account service calls into typed results for the screens, reading the login token from the
 * auth controller on each call. requireToken throws when no non-empty token is stored. Listing
 * devices first makes sure the device identity has been sent. A checkout chains order creation and
 * the payment link, and the refresh after payment goes through the auth controller.
 */
#include "controllers/account_controller.h"

#include "common/errors.h"
#include "controllers/auth_controller.h"
#include "services/account_service.h"

AccountController::AccountController(AccountService &account, AuthController &auth) : account_(account), auth_(auth)
{
}

bool AccountController::isLoggedIn() const
{
    return auth_.token().has_value();
}

QString AccountController::requireToken() const
{
    const std::optional<QString> token = auth_.token();
    if (!token)
        throw AppException(MessageKind::notLoggedIn);
    return *token;
}

QCoro::Task<DeviceList> AccountController::devices()
{
    // The token is read before the first await, so a missing login throws before any request
    // starts.
    const QString token = requireToken();
    // So that the request names this device and the list marks it as current.
    co_await auth_.ensureDeviceIdentity();
    co_return co_await account_.listDevices(token);
}

QCoro::Task<void> AccountController::removeDevice(QString deviceId)
{
    co_await account_.removeDevice(requireToken(), std::move(deviceId));
}

QCoro::Task<qint64> AccountController::removeOtherDevices()
{
    co_return co_await account_.removeAllOthers(requireToken());
}

QCoro::Task<QList<Plan>> AccountController::plans()
{
    // Listing plans needs no login, so no token is required here.
    co_return co_await account_.getPlans();
}

QCoro::Task<AccountController::Checkout> AccountController::checkout(QString planKey)
{
    const QString token = requireToken();
    Checkout checkout;
    checkout.order = co_await account_.createOrder(token, std::move(planKey));
    // The payment link is asked for with the new order's number, so the order must already exist;
    // if this call throws, the order created above stays on the backend.
    checkout.paymentLink = co_await account_.wechatPay(token, checkout.order.orderNo);
    co_return checkout;
}

QCoro::Task<Order> AccountController::order(QString orderNo)
{
    co_return co_await account_.getOrder(requireToken(), std::move(orderNo));
}

QCoro::Task<bool> AccountController::cancelOrder(QString orderNo)
{
    co_return co_await account_.cancelOrder(requireToken(), std::move(orderNo));
}

QCoro::Task<void> AccountController::refreshAfterPayment()
{
    co_await auth_.refresh();
}
