#pragma once

#include <QString>

// The debug log's folder: %APPDATA% + "/Tarvo", or the temporary folder +
// "/Tarvo" when APPDATA is unset or empty. Not created here.
QString logFolder();

// The per-user support folder for the settings store and generated files
// (the core's configuration, the TUN runtime folder); created when missing.
// Windows: %APPDATA%\Tarvo; elsewhere $XDG_DATA_HOME/Tarvo.
QString supportFolder();

// The folder of the running executable.
QString executableFolder();

// The running executable's full path, as the system reports it.
QString executablePath();

// Windows PowerShell by its full path in the system folder, so that no
// program of that name in the program's or the current folder answers
// first. Elsewhere (only test stand-ins exist there) the bare name.
QString powerShellProgram();
