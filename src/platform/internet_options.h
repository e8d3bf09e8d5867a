#pragma once

// Tells running programs that the Internet settings changed
// (InternetSetOptionW with a null handle and buffer). Plain C++.
class InternetOptions {
public:
    static constexpr unsigned long settingsChanged = 39; // INTERNET_OPTION_SETTINGS_CHANGED
    static constexpr unsigned long refresh = 37;         // INTERNET_OPTION_REFRESH

    virtual ~InternetOptions() = default;
    // Returns whether the system accepted the call; callers ignore it.
    virtual bool notify(unsigned long option) = 0;
};
