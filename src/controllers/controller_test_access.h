#pragma once

// For tests only: the knobs the controllers keep to themselves.

#include "controllers/connection_controller.h"
#include "controllers/latency_controller.h"
#include "controllers/node_list_controller.h"
#include "services/traffic_stats_client.h"

#include <chrono>

struct ControllerTestAccess {
    static std::chrono::milliseconds &coreReadyLimit(ConnectionController &c) { return c.coreReadyLimit_; }
    static TrafficStatsClient &trafficStats(ConnectionController &c) { return *c.trafficStats_; }
    static std::chrono::milliseconds &automaticTestInterval(LatencyController &c) { return c.automaticTestInterval_; }
    // Shortened before the bootstrap; shared by every node list controller.
    static std::chrono::milliseconds &automaticRefreshInterval() { return NodeListController::automaticRefreshInterval_; }
};
