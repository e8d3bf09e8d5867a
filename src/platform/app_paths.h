#pragma once

#include <QString>

// The debug log's folder: %APPDATA% + "/Tarvo", or the temporary folder +
// "/Tarvo" when APPDATA is unset or empty. Not created here.
QString logFolder();

// The per-user support folder for the settings store and generated files
// (created when missing).
QString supportFolder();
