#pragma once

#include <string>
#include <string_view>
#include <vector>

// This program's executable name on systems without ".exe".
inline constexpr std::string_view programImageName = "Tarvo";

// The names of all running processes (from /proc), one entry per process.
std::vector<std::string> runningProcessNames();
