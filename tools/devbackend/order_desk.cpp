#include "order_desk.h"

#include "account_store.h"
#include "crypto_util.h"
#include "demo_data.h"
#include "runtime_settings.h"
#include "time_text.h"

#include <QDateTime>
#include <QTextStream>
#include <QTimer>

namespace {

const QString pending = QStringLiteral("pending");
const QString paid = QStringLiteral("paid");
const QString cancelled = QStringLiteral("cancelled");

QString newOrderNumber()
{
    return QStringLiteral("TV") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))
           + crypto::randomHex(6).toUpper();
}

} // namespace

OrderDesk::OrderDesk(AccountStore &store, const RuntimeSettings &settings, QObject *parent)
    : QObject(parent)
    , store_(store)
    , settings_(settings)
{
}

OrderRecord &OrderDesk::create(const UserRecord &buyer, const DemoPlan &plan)
{
    OrderRecord order;
    order.orderNo = newOrderNumber();
    order.userId = buyer.id;
    order.planKey = plan.key;
    order.planLabel = plan.label;
    order.days = plan.days;
    order.amount = plan.price;
    order.status = pending;
    order.createdAt = nowSeconds();
    OrderRecord &stored = store_.addOrder(std::move(order));
    store_.save();
    armAutoPay(stored);
    return stored;
}

QString OrderDesk::payLink(OrderRecord &order)
{
    if (order.status == paid)
        throw ApiError(400, "zelk_order_paid", QStringLiteral("订单已支付。"));
    if (order.status == cancelled)
        throw ApiError(400, "zelk_order_cancelled", QStringLiteral("订单已取消，请重新下单。"));
    if (order.payCode.isEmpty()) {
        order.payCode = crypto::randomAlphanumeric(12);
        store_.save();
    }
    return QStringLiteral("weixin://wxpay/bizpayurl?pr=") + order.payCode;
}

bool OrderDesk::cancel(OrderRecord &order)
{
    if (order.status == paid)
        return false;
    if (order.status != cancelled) {
        order.status = cancelled;
        store_.save();
    }
    return true;
}

void OrderDesk::pay(OrderRecord &order)
{
    if (order.status == paid)
        return;
    if (order.status == cancelled)
        throw ApiError(400, "zelk_order_cancelled", QStringLiteral("订单已取消，不能支付。"));
    UserRecord *buyer = store_.user(order.userId);
    if (!buyer)
        throw ApiError(404, "zelk_user_not_found", QStringLiteral("下单的用户不存在。"));
    const qint64 now = nowSeconds();
    order.status = paid;
    order.paidAt = now;
    buyer->subscription.plan = order.planLabel;
    buyer->subscription.expiresAt = std::max(now, buyer->subscription.expiresAt) + qint64(order.days) * 86400;
    store_.save();
    QTextStream(stdout) << "[orders] an order was paid" << Qt::endl;
}

void OrderDesk::resumePendingOrders()
{
    for (const OrderRecord *order : store_.ordersWithStatus(pending))
        armAutoPay(*order);
}

void OrderDesk::armAutoPay(const OrderRecord &order)
{
    if (settings_.autoPayAfterSeconds <= 0)
        return;
    const qint64 due = order.createdAt + settings_.autoPayAfterSeconds;
    const qint64 delayMs = std::max<qint64>(0, due - nowSeconds()) * 1000;
    QTimer::singleShot(std::chrono::milliseconds(delayMs), this, [this, orderNo = order.orderNo] {
        OrderRecord *stillThere = store_.order(orderNo);
        if (!stillThere || stillThere->status != pending)
            return;
        try {
            pay(*stillThere);
        } catch (const std::exception &error) {
            QTextStream(stderr) << "[orders] auto-pay failed: " << error.what() << Qt::endl;
        }
    });
}

Json OrderDesk::toJson(const OrderRecord &order)
{
    return Json{{"order_no", order.orderNo.toStdString()},
                {"plan", order.planKey.toStdString()},
                {"plan_label", order.planLabel.toStdString()},
                {"amount", order.amount},
                {"status", order.status.toStdString()},
                {"created_at", localTimeText(order.createdAt).toStdString()},
                {"paid_at", order.paidAt ? Json(localTimeText(order.paidAt).toStdString()) : Json()}};
}
