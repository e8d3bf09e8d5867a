#include "platform/crash_guard.h"

#include <cerrno>
#include <csignal>

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A stack of its own, so that a crash from a stack overflow can still be
// handled.
alignas(16) char handlerStack[64 * 1024];

// SA_RESETHAND has put the default action back: raised again, the signal
// ends the program as it would have (with a core dump where enabled) once
// the handler returns.
void onCrashSignal(int signal)
{
    const int savedErrno = errno;
    crash_guard::runArmed();
    errno = savedErrno;
    ::raise(signal);
}

} // namespace

namespace crash_guard {

void installPlatformHandlers()
{
    stack_t stack{};
    stack.ss_sp = handlerStack;
    stack.ss_size = sizeof handlerStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signal : crashSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace crash_guard
