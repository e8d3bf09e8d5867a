#pragma once

#include "common/state_holder.h"
#include "models/traffic.h"

#include <chrono>

// The traffic of the connection that is up: what the home screen and the
// tray show. Immutable: replaced whole.
struct TrafficState {
    // A connection is up and its core has reported its traffic.
    bool measuring = false;
    // Bytes per second over the last reading.
    double uplinkPerSecond = 0;
    double downlinkPerSecond = 0;
    // Bytes since the connection came up.
    TrafficCounters total{};
};

// Turns the core's readings into speeds and the connection's totals.
class TrafficMeter : public StateHolder<TrafficState> {
public:
    // A connection is up: totals from zero, measuring from its first reading.
    void begin();
    // Bytes over `elapsed` since the reading before; ignored without a
    // connection.
    void add(const TrafficCounters &sinceLast, std::chrono::milliseconds elapsed);
    // No connection: nothing to show.
    void end();

private:
    bool connected_ = false;
};
