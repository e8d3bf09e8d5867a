#pragma once

#include "runtime_settings.h"

#include <QString>
#include <QStringList>

#include <optional>

// The command line. Ports of 0 mean "any free port"; the ports taken are
// printed at start.
struct Options {
    QString dataFolder;
    int httpPort = 8080;
    int httpsPort = 8443;
    RuntimeSettings settings;
    QString demoFile; // empty: <data>/demo.json when present, else the built-in copy
    QString releaseFolder; // the release manifest and installers served to the client; <data>/release by default
    QString serverConfigFolder; // set: write the proxy servers' configurations there and exit
    bool hashPassword = false;  // read a password from standard input, print its hash and exit
    bool serveDemoPage = false; // serve only the demo data's demo page, on its port
};

// Raises BackendError with a message for the user on a bad option.
Options parseOptions(const QStringList &arguments);
