// How the Xray-style command line that Tarvo gives its core maps onto the
// command line of V2Ray 4 (v2ray.exe), and how arguments are quoted for
// CreateProcessW. Plain C++: no Windows headers, so it is testable anywhere.
#pragma once

#include <string>
#include <vector>

namespace tarvo::core_shim {

struct CoreArguments {
    std::vector<std::wstring> arguments; // for v2ray.exe, without its name
    std::wstring error;                  // non-empty: the command line was not understood
};

// Takes the arguments after the program's name: "run -c FILE" (also
// "-config FILE", "-c=FILE", several of them, or the same without "run"),
// "run -test -c FILE", "run -confdir DIR", and "version".
CoreArguments translateArguments(const std::vector<std::wstring> &xrayArguments);

// One argument as the C runtime's and CommandLineToArgvW's parsing reads it
// back unchanged: quoted when it has blanks or quotes or is empty, with the
// backslashes before a quote doubled.
std::wstring quoteArgument(const std::wstring &argument);

// The whole command line: the program's path quoted, then the arguments.
std::wstring commandLine(const std::wstring &program, const std::vector<std::wstring> &arguments);

} // namespace tarvo::core_shim
