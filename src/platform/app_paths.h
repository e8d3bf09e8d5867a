#pragma once

#include <QString>

// A portable copy keeps all its data beside the program: with a file named
// "portable" in programFolder this is programFolder + "/data", otherwise
// empty. Not created here.
QString portableDataFolder(const QString &programFolder);

// The debug log's folder, not created here: the portable data folder of the
// running program when it has one; else on Windows %APPDATA% + "/Tarvo", or
// the temporary folder + "/Tarvo" when APPDATA is unset or empty; elsewhere
// $XDG_STATE_HOME/Tarvo, ~/.local/state/Tarvo when that is unset or not an
// absolute path.
QString logFolder();

// The per-user support folder for the settings store and generated files
// (the core's configuration, the TUN runtime folder, the protected login);
// created when missing. The portable data folder of the running program when
// it has one; else Windows: %APPDATA%\Tarvo; elsewhere $XDG_DATA_HOME/Tarvo.
QString supportFolder();

// The folder of the running executable.
QString executableFolder();

// The running executable's full path, as the system reports it.
QString executablePath();

// Windows PowerShell by its full path in the system folder, so that no
// program of that name in the program's or the current folder answers
// first. Elsewhere (only test stand-ins exist there) the bare name.
QString powerShellProgram();
