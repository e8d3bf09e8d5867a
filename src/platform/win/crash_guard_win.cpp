#include "platform/crash_guard.h"

#include <windows.h>

#include <csignal>

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// The system's own handling (the error report, the end of the process)
// follows.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *exception)
{
    crash_guard::runArmed();
    return previousFilter ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises SIGABRT in the C runtime without a structured exception.
void onAbort(int signal)
{
    crash_guard::runArmed();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

namespace crash_guard {

void installPlatformHandlers()
{
    previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
}

} // namespace crash_guard
