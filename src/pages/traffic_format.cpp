#include "pages/traffic_format.h"

#include "controllers/traffic_state.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// The translation context of the texts below.
struct TrafficFormat {
    Q_DECLARE_TR_FUNCTIONS(TrafficFormat)
};

} // namespace

QString formatBytes(double bytes)
{
    bytes = std::max(bytes, 0.0);
    if (std::round(bytes) < 1024)
        return QStringLiteral("%1 B").arg(qint64(std::round(bytes)));
    const char *const units[] = {"KB", "MB", "GB"};
    double value = bytes / 1024;
    std::size_t unit = 0;
    // Rounded to one decimal first, so 1023.96 KB reads 1.0 MB.
    while (unit + 1 < std::size(units) && std::round(value * 10) / 10 >= 1024) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString formatSpeed(double bytesPerSecond)
{
    return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

QString speedLine(const TrafficState &traffic)
{
    return QStringLiteral("↑ %1  ↓ %2").arg(formatSpeed(traffic.uplinkPerSecond), formatSpeed(traffic.downlinkPerSecond));
}

QString totalsLine(const TrafficState &traffic)
{
    return TrafficFormat::tr("本次连接 已上传 %1 · 已下载 %2")
        .arg(formatBytes(double(traffic.total.uplink)), formatBytes(double(traffic.total.downlink)));
}
