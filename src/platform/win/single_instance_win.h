#pragma once

#include "platform/win/process_win.h"

// The single-instance check and the already-running notice, with the program
// runner handed in. The plain functions of platform/single_instance.h call
// these with runCaptured.
namespace win {

// Runs `tasklist /FI "IMAGENAME eq Tarvo.exe" /FO CSV /NH` and counts this
// program's lines in its output. A program that cannot be run, a non-zero
// exit code or any other failure counts as "no".
bool isAnotherInstanceRunning(const CommandRunner &run);

// Shows the notice in a message box through PowerShell and returns once it is
// closed. Failures are ignored: the caller ends the process either way.
void showAlreadyRunningNotice(const CommandRunner &run);

} // namespace win
