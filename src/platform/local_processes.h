#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// Plain C++ (no Qt): the Windows layer implements it with iphlpapi and the
// process calls, the portable stand-ins from /proc.
namespace local_processes {

using Pid = std::uint32_t;

struct Listener {
    // 0 when the owner cannot be found (a process of another user).
    Pid pid = 0;
    // Empty when it cannot be read.
    std::filesystem::path executable;
};

// The processes whose listening TCP sockets take connections to
// 127.0.0.1:`port`: bound to that address or to every address, over IPv4 or
// IPv6. One entry per process.
std::vector<Listener> listenersOnLoopback(std::uint16_t port);

// When the process started, in the system's own units: together with the pid
// it names one process even after the pid is reused. Nothing when there is no
// such process or it cannot be read.
std::optional<std::uint64_t> startTime(Pid pid);

// Whether the process still runs (one that has ended but not been reaped
// does not).
bool isRunning(Pid pid);

// Asks the process to end, or with `force` ends it outright. False when it
// cannot be reached.
bool end(Pid pid, bool force);

} // namespace local_processes
