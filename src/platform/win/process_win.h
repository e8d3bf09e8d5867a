#pragma once

#include <optional>
#include <string>
#include <vector>

namespace win {

struct CapturedRun {
    unsigned long exitCode = 0;
    std::string output; // standard output, bytes as the program wrote them
};

// Runs `program` with `arguments` (each quoted as the C runtime expects),
// without a console window, waits for it to end and captures its standard
// output. Nothing when the program cannot be started.
std::optional<CapturedRun> runCaptured(const std::wstring &program,
                                       const std::vector<std::wstring> &arguments);

// One argument quoted for CommandLineToArgvW / the C runtime's parser.
std::wstring quoteArgument(const std::wstring &argument);

// Text in the system's ANSI code page, as console programs write it, in UTF-16.
std::wstring fromCodePage(const std::string &bytes);

} // namespace win
