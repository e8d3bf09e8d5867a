#pragma once

#include <string_view>

// Plain C++ (no Qt): shared by the Windows layer and the portable stand-ins.

// Counts how often this program's image name "Tarvo.exe" occurs in the
// output of `tasklist /FI "IMAGENAME eq Tarvo.exe" /FO CSV /NH`. The filter
// ignores case, so the core ("tarvo.exe") is listed too; the count is
// case-sensitive and leaves it out.
int countProgramInTasklist(std::string_view tasklistOutput);

// Whether another copy of this program runs for the current user (on
// Windows, in the current logon session). On Windows the first copy claims
// the named mutex Local\TarvoInstance here and holds it until it ends; the
// process count is the fallback when the mutex cannot be made. Any failure
// to find out counts as "no".
bool isAnotherInstanceRunning();

// Tells the user that the program already runs and returns once the notice
// has been dismissed. The caller then ends the process with code 0.
void showAlreadyRunningNotice();

// Lets the running instance take the foreground when this start asks it to
// show its window (Windows keeps background processes from doing so unless
// the foreground process allows it). Does nothing elsewhere.
void allowOtherProcessToTakeForeground();
