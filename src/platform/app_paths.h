#pragma once

#include <QString>

// The debug log's folder, not created here. Windows: %APPDATA% + "/Tarvo",
// or the temporary folder + "/Tarvo" when APPDATA is unset or empty;
// elsewhere $XDG_STATE_HOME/Tarvo, ~/.local/state/Tarvo when that is unset or
// not an absolute path.
QString logFolder();

// The per-user support folder for the settings store and generated files
// (the core's configuration, the TUN runtime folder); created when missing.
// Windows: %APPDATA%\Tarvo; elsewhere $XDG_DATA_HOME/Tarvo.
QString supportFolder();

// The folder of the running executable.
QString executableFolder();

// The running executable's full path, as the system reports it.
QString executablePath();
