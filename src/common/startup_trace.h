#pragma once

// Moments of the start-up, written to stderr as "startup <moment> <ms>" (ms
// since `begin`) when TARVO_TRACE_STARTUP is set; silent otherwise. The
// start-up benchmark reads them from a running Tarvo.
namespace startup_trace {

void begin();
bool enabled();
void mark(const char *moment);

} // namespace startup_trace
