// How the Xray-style command line that Tarvo gives its core maps onto the
// command line of V2Ray 4 (v2ray.exe). Plain C++, testable anywhere.
#pragma once

#include <string>
#include <vector>

namespace tarvo::core_shim {

struct CoreArguments {
    std::vector<std::wstring> arguments; // for v2ray.exe, without its name
    std::wstring error;                  // non-empty: the command line was not understood
};

// Takes the arguments after the program's name: "run -c FILE" (also
// "-config FILE", "--config=FILE", several of them, or the same without
// "run"), "run -test -c FILE", "run -confdir DIR", "-format NAME", and
// "version".
CoreArguments translateArguments(const std::vector<std::wstring> &xrayArguments);

} // namespace tarvo::core_shim
