#pragma once

#include "platform/crash_guard.h"

#include <memory>
#include <vector>

// Tells running programs that the Internet settings changed
// (InternetSetOptionW with a null handle and buffer). Plain C++.
class InternetOptions {
public:
    static constexpr unsigned long settingsChanged = 39; // INTERNET_OPTION_SETTINGS_CHANGED
    static constexpr unsigned long refresh = 37;         // INTERNET_OPTION_REFRESH

    virtual ~InternetOptions() = default;
    // Returns whether the system accepted the call; callers ignore it.
    virtual bool notify(unsigned long option) = 0;
    // The same calls, prepared now for a crash handler to make (see
    // platform/crash_guard.h). Nothing where there is nothing to tell.
    virtual std::unique_ptr<CrashAction> prepareCrashNotify(const std::vector<unsigned long> &options)
    {
        (void)options;
        return nullptr;
    }
};
