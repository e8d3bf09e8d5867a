#include "models/order.h"

#include "common/json.h"
#include "common/json_members.h"

bool Order::isPaid() const
{
    return status == QLatin1String("paid") || status == QLatin1String("active");
}

Order Order::fromJson(const Json &object)
{
    Order order;
    if (!object.is_object())
        return order;
    if (auto it = object.find("order_no"); it != object.end() && !it->is_null())
        order.orderNo = jsonTextForm(*it);
    order.amount = lenientNumber(object, "amount");
    if (auto it = object.find("status"); it != object.end() && !it->is_null())
        order.status = jsonTextForm(*it);
    return order;
}
