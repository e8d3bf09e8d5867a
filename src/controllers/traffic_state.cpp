/*
 * Holds the live traffic view: begin resets it, add turns each reading into rates and a running
 * total, and end clears it.
 */
#include "controllers/traffic_state.h"

void TrafficMeter::begin()
{
    connected_ = true;
    setState(TrafficState{});
}

void TrafficMeter::add(const TrafficCounters &sinceLast, std::chrono::milliseconds elapsed)
{
    if (!connected_)
        return;
    TrafficState next = state();
    next.measuring = true;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Bytes over seconds: 2,000,000 bytes in 500 ms gives 4,000,000 per second. Zero elapsed gives
    // 0 instead of dividing by zero.
    next.uplinkPerSecond = seconds > 0 ? double(sinceLast.uplink) / seconds : 0;
    next.downlinkPerSecond = seconds > 0 ? double(sinceLast.downlink) / seconds : 0;
    next.total += sinceLast;
    setState(next);
}

void TrafficMeter::end()
{
    connected_ = false;
    // Nothing is replaced when no reading ever arrived, since the state is still the empty one.
    if (state().measuring)
        setState(TrafficState{});
}
