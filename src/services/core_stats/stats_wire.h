#pragma once

#include "models/traffic.h"

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <vector>

// The messages of the core's statistics service (QueryStats) in protobuf's
// wire format, each in the 5-byte frame gRPC puts around a message. Only the
// field numbers travel on the wire:
//
//   QueryStatsRequest  { string pattern = 1; bool reset = 2; }
//   QueryStatsResponse { repeated Stat stat = 1; }
//   Stat               { string name = 1; int64 value = 2; }
namespace stats_wire {

// The largest answer taken; a core with a few dozen outbounds sends a few
// kilobytes.
constexpr qsizetype maxMessageBytes = 256 * 1024;
constexpr std::size_t maxCounters = 4096;
constexpr qsizetype frameHeaderBytes = 5;

// A framed QueryStatsRequest for the counters whose name contains `pattern`.
QByteArray framedRequest(const QByteArray &pattern, bool reset);

// The counters of a framed QueryStatsResponse. Empty when the body is not
// exactly one uncompressed frame holding a well-formed message within the
// limits above, or a counter is below zero.
std::optional<std::vector<CoreCounter>> countersFromFramedResponse(const QByteArray &body);

} // namespace stats_wire
