/*
 * Reads one device record from the account service's JSON into a Device, filling text members
 * through a null-as-absent helper.
 */
#include "models/device.h"

#include "common/json.h"

namespace {

// Null counts as absent.
std::optional<QString> text(const Json &record, const char *key)
{
    const auto it = record.find(key);
    return it == record.end() ? std::nullopt : scalarText(*it);
}

} // namespace

Device Device::fromJson(const Json &record)
{
    Device device;
    // Input that is not an object gives an all-empty device with isCurrent false.
    if (!record.is_object())
        return device;
    device.id = text(record, "device_id").value_or(QString());
    device.name = text(record, "device_name").value_or(QString());
    device.type = text(record, "device_type").value_or(QString());
    device.loginTime = text(record, "login_time");
    device.lastActive = text(record, "last_active");
    device.ipAddress = text(record, "ip_address");
    const auto current = record.find("is_current");
    // Only a real JSON true counts: "true" as a string or 1 as a number leaves isCurrent false.
    device.isCurrent = current != record.end() && current->is_boolean() && current->get<bool>();
    return device;
}
