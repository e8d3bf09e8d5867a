#pragma once

#include "common/message.h"

#include <QString>

#include <memory>

// Starts a downloaded and checked installer. Windows runs the setup program
// silently, and it starts Tarvo again when it is done; where Tarvo comes
// from a package manager there is nothing to run.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Why this system installs no updates itself (a text for the user), or
    // the empty text where start() works.
    virtual Message unavailableReason() const = 0;
    // Throws AppException (or PlatformError) when the installer cannot start.
    virtual void start(const QString &installerFile) = 0;
};

std::unique_ptr<InstallerLauncher> platformInstallerLauncher();
