#include "common/startup_trace.h"

#include <QtGlobal>

#include <chrono>
#include <cstdio>

namespace startup_trace {

namespace {

std::chrono::steady_clock::time_point &origin()
{
    static std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    return at;
}

} // namespace

void begin()
{
    origin() = std::chrono::steady_clock::now();
}

bool enabled()
{
    static const bool on = qEnvironmentVariableIsSet("TARVO_TRACE_STARTUP");
    return on;
}

void mark(const char *moment)
{
    if (!enabled())
        return;
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - origin();
    std::fprintf(stderr, "startup %s %.1f\n", moment, since.count());
    std::fflush(stderr);
}

} // namespace startup_trace
