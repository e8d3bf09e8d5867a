/*
 * Turns proxy bypass patterns into the host lists that Linux desktops read, and splits a
 * "host:port" server string. Both are pure string functions, used here by the GNOME and KDE proxy
 * classes.
 */
#include "platform/portable/desktop_proxy_hosts.h"

QStringList desktopBypassHosts(const QStringList &bypass)
{
    QStringList hosts;
    for (const QString &pattern : bypass) {
        if (pattern == QLatin1String("<local>"))
            continue;
        if (!pattern.endsWith(QLatin1String(".*"))) {
            hosts << pattern;
            continue;
        }
        QStringList octets = pattern.chopped(2).split(u'.');
        bool numeric = octets.size() < 4;
        for (const QString &octet : octets) {
            bool ok = false;
            numeric = numeric && octet.toInt(&ok) <= 255 && ok;
        }
        if (!numeric) {
            hosts << pattern;
            continue;
        }
        const int prefix = int(octets.size()) * 8;
        while (octets.size() < 4)
            octets << QStringLiteral("0");
        hosts << octets.join(u'.') + u'/' + QString::number(prefix);
    }
    return hosts;
}

HostPort splitHostPort(const QString &server)
{
    const qsizetype colon = server.lastIndexOf(u':');
    if (colon < 0)
        return {server, 0};
    // A port that is not a number becomes 0, as toInt returns on failure.
    return {server.left(colon), server.mid(colon + 1).toInt()};
}
