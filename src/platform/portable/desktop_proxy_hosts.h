#pragma once

#include <QStringList>

// The bypass patterns of SystemProxy::setGlobal in the form the Linux
// desktops read: "a.b.*" address prefixes become CIDR ranges ("10.*" is
// "10.0.0.0/8"); "<local>", which they cannot express, is left out.
QStringList desktopBypassHosts(const QStringList &bypass);

// "host:port" split at its last colon; port 0 when there is none.
struct HostPort {
    QString host;
    int port = 0;
};
HostPort splitHostPort(const QString &server);
