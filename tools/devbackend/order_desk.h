#pragma once

#include "backend_errors.h"

#include <QObject>

class AccountStore;
struct DemoData;
struct DemoPlan;
struct OrderRecord;
struct RuntimeSettings;
struct UserRecord;

// The life of an order: made pending for a plan, given a WeChat Pay link,
// then paid (which extends the buyer's subscription by the plan's days) or
// cancelled. With auto-pay on, a pending order pays itself after the delay.
class OrderDesk : public QObject {
    Q_OBJECT
public:
    OrderDesk(AccountStore &store, const RuntimeSettings &settings, QObject *parent = nullptr);

    OrderRecord &create(const UserRecord &buyer, const DemoPlan &plan);
    // "weixin://wxpay/bizpayurl?pr=..."; the same for every call on one order.
    // 400 when the order is no longer pending.
    QString payLink(OrderRecord &order);
    // True when the order is cancelled now or was before; false for a paid order.
    bool cancel(OrderRecord &order);
    // Paying a paid order changes nothing; a cancelled order gives 400.
    void pay(OrderRecord &order);
    // Arms auto-pay for the orders left pending by an earlier run.
    void resumePendingOrders();

    static Json toJson(const OrderRecord &order);

private:
    void armAutoPay(const OrderRecord &order);

    AccountStore &store_;
    const RuntimeSettings &settings_;
};
