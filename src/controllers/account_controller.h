#pragma once

#include "models/device.h"
#include "models/order.h"
#include "models/plan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class AccountService;
class AuthController;

// The account's devices, the plans on sale and the orders that buy them, as
// typed values for the screens. The calls that need the login throw
// AppException("未登录") without one, before anything is sent.
class AccountController {
public:
    AccountController(AccountService &account, AuthController &auth);
    Q_DISABLE_COPY_MOVE(AccountController)

    bool isLoggedIn() const;

    QCoro::Task<DeviceList> devices();
    QCoro::Task<void> removeDevice(QString deviceId);
    // The number of devices removed.
    QCoro::Task<qint64> removeOtherDevices();

    QCoro::Task<QList<Plan>> plans();

    // An order for the plan and the WeChat Pay link that pays it.
    struct Checkout {
        Order order;
        QString paymentLink;
    };
    QCoro::Task<Checkout> checkout(QString planKey);
    QCoro::Task<Order> order(QString orderNo);
    // Whether the backend confirmed the cancellation.
    QCoro::Task<bool> cancelOrder(QString orderNo);
    // Reloads the subscription a payment has changed.
    QCoro::Task<void> refreshAfterPayment();

private:
    QString requireToken() const;

    AccountService &account_;
    AuthController &auth_;
};
