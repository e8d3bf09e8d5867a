#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win {

struct CapturedRun {
    unsigned long exitCode = 0;
    std::string output; // standard output, bytes as the program wrote them
};

// Runs a program synchronously and captures its standard output; nothing when
// the program cannot be started. runCaptured is the real one; tests hand the
// code that runs tasklist and PowerShell a fake.
using CommandRunner = std::function<std::optional<CapturedRun>(const std::wstring &program,
                                                               const std::vector<std::wstring> &arguments)>;

// Runs `program` (found on PATH as CreateProcess finds it) with `arguments`,
// each quoted as the C runtime expects, without a console window. Waits for
// it to end. Its standard error goes where ours goes.
std::optional<CapturedRun> runCaptured(const std::wstring &program,
                                       const std::vector<std::wstring> &arguments);

// One argument quoted for CommandLineToArgvW / the C runtime's parser.
std::wstring quoteArgument(const std::wstring &argument);

// Text in a code page (by default the system's ANSI code page, as console
// programs write it) in UTF-16. Bytes that do not decode become U+FFFD.
std::wstring fromCodePage(const std::string &bytes, unsigned codePage = 0 /* CP_ACP */);

// UTF-16 to UTF-8.
std::string toUtf8(const std::wstring &text);

} // namespace win
