#pragma once

#include <optional>
#include <string>

// What the system tells about this program and machine, in its own (UTF-16,
// backslash) form.
namespace win {

// The running executable's full path, as the system reports it.
std::wstring executablePath();

// An environment variable; nothing when it is not set. A variable set to
// the empty text gives "".
std::optional<std::wstring> environmentVariable(const std::wstring &name);

// The user's temporary folder, without a trailing backslash.
std::wstring temporaryFolder();

// The system folder (%SystemRoot%\System32) as the system reports it,
// without a trailing backslash; empty when it cannot be read.
std::wstring systemFolder();

// `relativePath` under the system folder: how the system's own programs are
// started, so that neither the program's folder nor the current folder can
// answer for them. Empty when the system folder cannot be read.
std::wstring systemProgram(const std::wstring &relativePath);

// The machine's host name (the DNS host name, without the domain).
std::wstring hostName();

} // namespace win
