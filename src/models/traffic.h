#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

// Bytes through the proxy outbounds: sent (uplink) and received (downlink).
struct TrafficCounters {
    qint64 uplink = 0;
    qint64 downlink = 0;

    TrafficCounters &operator+=(const TrafficCounters &other)
    {
        uplink += other.uplink;
        downlink += other.downlink;
        return *this;
    }
    friend bool operator==(const TrafficCounters &, const TrafficCounters &) = default;
};

// One counter of the core's statistics: its name and its value.
using CoreCounter = std::pair<QString, qint64>;

// The core names its outbound counters "outbound>>>TAG>>>traffic>>>uplink"
// and "...>>>downlink". Sums those of the outbounds that carry proxied
// traffic, leaving out "direct", "block" and "api", and every other counter.
TrafficCounters proxyTraffic(const std::vector<CoreCounter> &counters);
