#include "models/device.h"

#include "common/json.h"

namespace {

std::optional<QString> field(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::nullopt;
    return scalarText(*it);
}

} // namespace

Device Device::fromJson(const Json &record)
{
    Device device;
    if (!record.is_object())
        return device;
    device.id = field(record, "device_id").value_or(QString());
    device.name = field(record, "device_name").value_or(QString());
    device.type = field(record, "device_type").value_or(QString());
    device.loginTime = field(record, "login_time");
    device.lastActive = field(record, "last_active");
    device.ipAddress = field(record, "ip_address");
    const auto current = record.find("is_current");
    device.isCurrent = current != record.end() && current->is_boolean() && current->get<bool>();
    return device;
}
