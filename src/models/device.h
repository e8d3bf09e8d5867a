#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// One device logged in to the account.
struct Device {
    QString id;
    QString name;
    // "mobile", "tablet", or another kind (a computer).
    QString type;
    std::optional<QString> loginTime;
    std::optional<QString> lastActive;
    std::optional<QString> ipAddress;
    // This installation.
    bool isCurrent = false;

    // From a record with the members the account service's device list gives
    // ("device_id", "device_name", "device_type", "login_time", "last_active",
    // "ip_address", "is_current"); a member that is absent or null stays empty.
    static Device fromJson(const nlohmann::ordered_json &record);

    bool operator==(const Device &) const = default;
};

// The devices logged in to the account, in the order the backend gave them,
// and how many the account may have.
struct DeviceList {
    QList<Device> devices;
    qint64 limit = 0;

    bool operator==(const DeviceList &) const = default;
};
