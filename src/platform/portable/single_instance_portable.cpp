#include "platform/single_instance.h"

#include "platform/portable/process_list.h"

#include <algorithm>

#include <unistd.h>

// Where there is no tasklist, the current user's running processes are read
// from the system's process table (another user's copy is theirs to run);
// the core runs under a different name ("tarvo").
bool isAnotherInstanceRunning()
{
    try {
        const auto names = runningProcessNames(::getuid());
        return std::count(names.begin(), names.end(), std::string(programImageName)) > 1;
    } catch (...) {
        return false;
    }
}

void allowOtherProcessToTakeForeground() {}
