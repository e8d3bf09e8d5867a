#pragma once

#include <QString>

// Starting the program when the user logs in. Each change throws
// PlatformError with the system's text when it cannot be made.
class AutoStart {
public:
    virtual ~AutoStart() = default;

    // Whether the program is set to start at login, by this program or by
    // hand, whatever the command; any failure to find out counts as "no".
    virtual bool isEnabled() const = 0;
    // Starts `executable` at login from now on; enabling again updates it.
    virtual void enable(const QString &executable) = 0;
    // Fails when it was not enabled.
    virtual void disable() = 0;
};
