#pragma once

#include "platform/win/process_win.h"

#include <optional>
#include <string>
#include <vector>

// The single-instance check and the already-running notice, with the program
// runner handed in. The plain functions of platform/single_instance.h call
// these with runCaptured.
namespace win {

// Held by the running program for its whole life, per logon session. The
// installer looks for it to ask the user to quit the program first.
inline constexpr const wchar_t *instanceMutexName = L"Local\\TarvoInstance";

enum class InstanceClaim {
    Claimed,       // this process holds the mutex now, until it ends
    HeldElsewhere, // another process of this session holds it
    Unavailable,   // the mutex could not be made: the caller has to find out otherwise
};

// Creates the named mutex and keeps it for the rest of the process's life.
InstanceClaim claimInstanceMutex(const wchar_t *name = instanceMutexName);

// Whose processes the fallback count looks at: the current user's, in the
// current logon session.
struct ProcessOwner {
    std::wstring account; // "DOMAIN\user"
    unsigned long session = 0;
};

// The owner of the current process (its token's user and its session);
// nothing when either cannot be read.
std::optional<ProcessOwner> currentProcessOwner();

// tasklist's arguments listing this program's processes of `owner` as CSV.
std::vector<std::wstring> tasklistArguments(const ProcessOwner &owner);

// Runs `tasklist` (by its full path in the system folder) for `owner`'s
// processes and counts this program's lines in its output. A program that
// cannot be run, a non-zero exit code or any other failure counts as "no".
bool isAnotherInstanceRunning(const CommandRunner &run, const ProcessOwner &owner);

// Shows the notice in a message box through PowerShell (by its full path in
// the system folder) and returns once it is closed. Failures are ignored:
// the caller ends the process either way.
void showAlreadyRunningNotice(const CommandRunner &run);

} // namespace win
