/*
 * Keeps at most one armed CrashAction in a lock-free atomic pointer, which crash handlers take and
 * run. Swapping the pointer for null means the action runs at most once, even if several handlers
 * fire.
 */
#include "platform/crash_guard.h"

#include <atomic>
#include <cstdlib>
#include <exception>

namespace {

std::atomic<CrashAction *> armed{nullptr};
static_assert(std::atomic<CrashAction *>::is_always_lock_free, "a crash handler may not wait on a lock");

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate()
{
    crash_guard::runArmed();
    if (previousTerminate)
        previousTerminate(); // prints what was thrown, then aborts
    // Reached when there was no earlier handler, or when it returned.
    std::abort();
}

class Sequence : public CrashAction {
public:
    explicit Sequence(std::vector<std::unique_ptr<CrashAction>> steps) : steps_(std::move(steps)) {}
    void run() noexcept override
    {
        for (const auto &step : steps_)
            step->run();
    }

private:
    std::vector<std::unique_ptr<CrashAction>> steps_;
};

} // namespace

namespace crash_guard {

void install()
{
    // A function-local static runs its initialiser once, so repeated calls neither chain
    // onTerminate onto itself nor install the platform handlers twice.
    static const bool installed = [] {
        previousTerminate = std::set_terminate(onTerminate);
        installPlatformHandlers();
        return true;
    }();
    (void)installed;
}

void arm(std::unique_ptr<CrashAction> action)
{
    // The old action is deleted only after the new one is in place, so a crash in between still
    // finds an action armed.
    delete armed.exchange(action.release());
}

// Taken, never freed: the program is ending.
void runArmed() noexcept
{
    if (CrashAction *action = armed.exchange(nullptr))
        action->run();
}

std::unique_ptr<CrashAction> inSequence(std::vector<std::unique_ptr<CrashAction>> steps)
{
    std::erase(steps, nullptr);
    if (steps.empty())
        return nullptr;
    if (steps.size() == 1)
        return std::move(steps.front());
    return std::make_unique<Sequence>(std::move(steps));
}

} // namespace crash_guard
