#include "models/traffic.h"

#include <QStringList>

TrafficCounters proxyTraffic(const std::vector<CoreCounter> &counters)
{
    TrafficCounters sum;
    for (const auto &[name, value] : counters) {
        const QStringList parts = name.split(QStringLiteral(">>>"));
        if (parts.size() != 4 || parts[0] != u"outbound" || parts[2] != u"traffic")
            continue;
        const QString &tag = parts[1];
        if (tag == u"direct" || tag == u"block" || tag == u"api")
            continue;
        if (parts[3] == u"uplink")
            sum.uplink += value;
        else if (parts[3] == u"downlink")
            sum.downlink += value;
    }
    return sum;
}
