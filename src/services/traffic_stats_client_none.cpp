#include "services/traffic_stats_client.h"

// Built without gRPC: there is no statistics service to read.

const bool TrafficStatsClient::available = false;

struct TrafficStatsClient::Session {};

TrafficStatsClient::TrafficStatsClient() = default;

TrafficStatsClient::~TrafficStatsClient() = default;

QString TrafficStatsClient::answeringService() const
{
    return {};
}

bool TrafficStatsClient::isActive() const
{
    return false;
}

void TrafficStatsClient::start(quint16) {}

void TrafficStatsClient::stop() {}

void TrafficStatsClient::query(bool) {}
