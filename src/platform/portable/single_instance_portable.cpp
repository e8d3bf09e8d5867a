#include "platform/single_instance.h"

#include "platform/portable/process_list.h"

#include <algorithm>

// Where there is no tasklist, the running processes are read from the
// system's process table; the core runs under a different name ("tarvo").
bool isAnotherInstanceRunning()
{
    try {
        const auto names = runningProcessNames();
        return std::count(names.begin(), names.end(), std::string(programImageName)) > 1;
    } catch (...) {
        return false;
    }
}

void allowOtherProcessToTakeForeground() {}
