/*
 * Drives GNOME's proxy settings by running the gsettings command once per key. setGlobal,
 * setPacUrl and clear issue a series of set and reset calls, and current reads values back with
 * get. Values go out as GVariant text literals built by stringLiteral and come back through
 * stringOf. Every run waits at most ten seconds to start and ten to finish, and throws
 * PlatformError on failure. A failure partway through a series therefore leaves the keys already
 * written in place.
 */
#include "platform/portable/gnome_system_proxy.h"

#include "common/errors.h"
#include "platform/portable/desktop_proxy_hosts.h"
#include "platform/portable/prepared_command.h"

#include <QProcess>

namespace {

const QString proxySchema = QStringLiteral("org.gnome.system.proxy");
const QString httpSchema = QStringLiteral("org.gnome.system.proxy.http");
const QString httpsSchema = QStringLiteral("org.gnome.system.proxy.https");
const QString socksSchema = QStringLiteral("org.gnome.system.proxy.socks");

constexpr int commandLimitMs = 10000;

QString listLiteral(const QStringList &items)
{
    QStringList literals;
    for (const QString &item : items)
        literals << GnomeSystemProxy::stringLiteral(item);
    return u'[' + literals.join(QStringLiteral(", ")) + u']';
}

} // namespace

GnomeSystemProxy::GnomeSystemProxy(QString gsettings) : gsettings_(std::move(gsettings)) {}

void GnomeSystemProxy::setGlobal(const QString &server, const QStringList &bypass)
{
    const HostPort target = splitHostPort(server);
    // The mode is set last, after the hosts, ports and bypass list are in place.
    for (const QString &schema : {httpSchema, httpsSchema}) {
        set(schema, QStringLiteral("host"), stringLiteral(target.host));
        set(schema, QStringLiteral("port"), QString::number(target.port));
    }
    set(socksSchema, QStringLiteral("host"), stringLiteral(QString()));
    set(socksSchema, QStringLiteral("port"), QStringLiteral("0"));
    set(proxySchema, QStringLiteral("ignore-hosts"), listLiteral(desktopBypassHosts(bypass)));
    set(proxySchema, QStringLiteral("mode"), stringLiteral(QStringLiteral("manual")));
}

void GnomeSystemProxy::setPacUrl(const QString &url)
{
    set(proxySchema, QStringLiteral("autoconfig-url"), stringLiteral(url));
    set(proxySchema, QStringLiteral("mode"), stringLiteral(QStringLiteral("auto")));
}

void GnomeSystemProxy::clear()
{
    set(proxySchema, QStringLiteral("mode"), stringLiteral(QStringLiteral("none")));
    for (const QString &schema : {httpSchema, httpsSchema, socksSchema}) {
        reset(schema, QStringLiteral("host"));
        reset(schema, QStringLiteral("port"));
    }
    reset(proxySchema, QStringLiteral("autoconfig-url"));
    reset(proxySchema, QStringLiteral("ignore-hosts"));
}

ProxySettings GnomeSystemProxy::current() const
{
    // Any gsettings failure makes current report no proxy at all instead of throwing.
    try {
        const QString mode = stringOf(get(proxySchema, QStringLiteral("mode")));
        ProxySettings settings;
        // get prints literals such as 'proxy.local' and 8080 with a trailing newline. The host
        // goes through stringOf and the port is only trimmed, giving "proxy.local:8080".
        if (mode == QLatin1String("manual"))
            settings.globalServer = stringOf(get(httpSchema, QStringLiteral("host"))) + u':'
                + get(httpSchema, QStringLiteral("port")).trimmed();
        else if (mode == QLatin1String("auto"))
            settings.pacUrl = stringOf(get(proxySchema, QStringLiteral("autoconfig-url")));
        return settings;
    } catch (const PlatformError &) {
        return {};
    }
}

std::unique_ptr<CrashAction> GnomeSystemProxy::prepareCrashClear()
{
    // A single gsettings run, prepared now, that resets only the mode; hosts and ports stay as
    // they were.
    return std::make_unique<PreparedCommand>(
        gsettings_, QStringList{QStringLiteral("set"), proxySchema, QStringLiteral("mode"), QStringLiteral("none")});
}

QString GnomeSystemProxy::stringLiteral(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped, so the quote's own escaping backslash is
    // not doubled again: it's becomes 'it\'s'.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

QString GnomeSystemProxy::stringOf(const QString &literal)
{
    const QString trimmed = literal.trimmed();
    // Text not wrapped in matching single or double quotes comes back trimmed but otherwise
    // untouched.
    if (trimmed.size() < 2 || trimmed.front() != trimmed.back() || (trimmed.front() != u'\'' && trimmed.front() != u'"'))
        return trimmed;
    QString text;
    for (qsizetype i = 1; i + 1 < trimmed.size(); ++i) {
        // A backslash escapes the next character unless that character is the closing quote. So
        // 'a\'b' gives a'b, and in 'a\' the trailing backslash is kept.
        if (trimmed[i] == u'\\' && i + 2 < trimmed.size())
            ++i;
        text += trimmed[i];
    }
    return text;
}

void GnomeSystemProxy::set(const QString &schema, const QString &key, const QString &value) const
{
    run({QStringLiteral("set"), schema, key, value});
}

void GnomeSystemProxy::reset(const QString &schema, const QString &key) const
{
    run({QStringLiteral("reset"), schema, key});
}

QString GnomeSystemProxy::get(const QString &schema, const QString &key) const
{
    return run({QStringLiteral("get"), schema, key});
}

QString GnomeSystemProxy::run(const QStringList &arguments) const
{
    QProcess process;
    process.start(gsettings_, arguments);
    if (!process.waitForStarted(commandLimitMs))
        throw PlatformError(QStringLiteral("gsettings could not be started: ") + process.errorString());
    // On timeout the process is killed and waited for again, so it is reaped before the exception
    // leaves.
    if (!process.waitForFinished(commandLimitMs)) {
        process.kill();
        process.waitForFinished(commandLimitMs);
        throw PlatformError(QStringLiteral("gsettings did not answer"));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
        throw PlatformError(error.isEmpty() ? QStringLiteral("gsettings failed") : error);
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}
