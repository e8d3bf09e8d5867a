#include "services/device_service.h"

#include "common/errors.h"
#include "services/settings_service.h"

#include <QSysInfo>
#include <QUuid>

namespace {

const QString idKey = QStringLiteral("device.id");
const QString nameKey = QStringLiteral("device.name");
const QString typeKey = QStringLiteral("device.type");
const QString deviceType = QStringLiteral("desktop");

} // namespace

DeviceService::DeviceService(SettingsService &settings, HostNameSource hostName)
    : settings_(settings), hostName_(hostName ? std::move(hostName) : HostNameSource(&QSysInfo::machineHostName))
{
}

QCoro::Task<QString> DeviceService::getDeviceId()
{
    const std::optional<QString> stored = settings_.text(idKey);
    if (stored && !stored->isEmpty())
        co_return *stored;
    const QString id = _newDeviceId();
    co_await settings_.setText(idKey, id);
    co_return id;
}

QCoro::Task<QString> DeviceService::getDeviceName()
{
    const std::optional<QString> stored = settings_.text(nameKey);
    if (stored && !stored->isEmpty() && !_isCachedNameMismatch(*stored)) {
        co_await settings_.setText(typeKey, deviceType);
        co_return *stored;
    }
    const QString host = hostName_();
    if (host.isEmpty())
        throw PlatformError(MessageKind::hostNameUnreadable);
    const QString name = QStringLiteral("Windows PC - ") + host;
    co_await settings_.setText(nameKey, name);
    co_await settings_.setText(typeKey, deviceType);
    co_return name;
}

bool DeviceService::_isCachedNameMismatch(const QString &name)
{
    static const QStringList foreignPrefixes{QStringLiteral("Android 设备"), QStringLiteral("iOS 设备"),
                                             QStringLiteral("Mac -"), QStringLiteral("Linux PC")};
    for (const QString &prefix : foreignPrefixes)
        if (name.startsWith(prefix))
            return true;
    return false;
}

QString DeviceService::_newDeviceId()
{
    // The backend tells the editions apart by the "win" prefix.
    return QStringLiteral("win-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().left(16);
}
