#pragma once

#include <memory>
#include <vector>

// Plain C++ (no Qt). Work prepared ahead for the moment the program crashes.
// run() is called from a crash handler: it may only make system calls on
// memory prepared beforehand (async-signal-safe ones on Unix), and never
// allocates, frees or takes a lock.
class CrashAction {
public:
    virtual ~CrashAction() = default;
    virtual void run() noexcept = 0;
};

namespace crash_guard {

// Installs, once, the handlers that run the armed action when the program
// crashes: an unhandled C++ exception (std::terminate); on Unix the signals
// of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT); on Windows an
// unhandled exception and the C runtime's abort. Each runs the action at most
// once and then lets the crash go on as it would have.
void install();

// Makes `action` the one a crash runs, replacing (and freeing) the one armed
// before; a null action disarms. Called from one thread.
void arm(std::unique_ptr<CrashAction> action);

// The armed action, taken so that it runs only once. For the handlers.
void runArmed() noexcept;

// The steps run one after the other; the null ones are left out. Null when
// none is left.
std::unique_ptr<CrashAction> inSequence(std::vector<std::unique_ptr<CrashAction>> steps);

// The handlers of one platform, installed by install().
void installPlatformHandlers();

} // namespace crash_guard
