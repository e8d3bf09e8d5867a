#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// This program's executable name on systems without ".exe".
inline constexpr std::string_view programImageName = "Tarvo";

// The names of the running processes that belong to the user `owner` (the
// owner of /proc/PID), one entry per process.
std::vector<std::string> runningProcessNames(uid_t owner);
