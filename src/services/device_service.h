#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class SettingsService;

// This installation's device identity towards the account backend, kept in
// the settings store under "device.id", "device.name" and "device.type".
class DeviceService {
public:
    using HostNameSource = std::function<QString()>;

    // `hostName` gives the machine's host name (the operating system's by
    // default).
    explicit DeviceService(SettingsService &settings, HostNameSource hostName = {});
    Q_DISABLE_COPY_MOVE(DeviceService)

    // The stored id; a new "win-" id is made and stored when there is none.
    QCoro::Task<QString> getDeviceId();
    // The stored name unless it is missing or another edition's; then
    // "Windows PC - " + host name, stored. Writes "desktop" as the device
    // type every time. Throws PlatformError when the host name cannot be read.
    QCoro::Task<QString> getDeviceName();

    // Names other editions of the client give their devices.
    static bool _isCachedNameMismatch(const QString &name);
    // "win-" followed by the first 16 characters of a random version 4 UUID.
    static QString _newDeviceId();

private:
    SettingsService &settings_;
    HostNameSource hostName_;
};
