#pragma once

#include "models/plan.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

// One purchase order.
struct Order {
    QString orderNo;
    BackendNumber amount = qint64(0);
    QString status = QStringLiteral("pending");

    // The statuses "paid" and "active".
    bool isPaid() const;

    // Never throws: members of unexpected kinds fall back to the defaults.
    static Order fromJson(const nlohmann::ordered_json &object);

    bool operator==(const Order &) const = default;
};
