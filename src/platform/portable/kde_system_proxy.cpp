/*
 * Manages KDE's proxy through the [Proxy Settings] group of kioslaverc. setGlobal, setPacUrl and
 * clear each build a list of key/value pairs and hand it to write. write either runs the write
 * tool once per key or rewrites the file with withProxyValues, and then signals KIO. current and
 * prepareCrashClear read the file directly, finding the group by its exact header through
 * withProxyValues and proxyValue. Helper commands get ten seconds to start and ten to finish.
 */
#include "platform/portable/kde_system_proxy.h"

#include "common/errors.h"
#include "platform/portable/desktop_proxy_hosts.h"
#include "platform/portable/prepared_file_replacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QByteArray proxyGroup = QByteArrayLiteral("[Proxy Settings]");
constexpr int commandLimitMs = 10000;

enum ProxyType { noProxy = 0, manualProxy = 1, scriptProxy = 2 };

// Any line whose trimmed text starts with '[' counts as a header, so "[Other]" ends the proxy
// group. The match against proxyGroup uses the trimmed text.
QByteArray groupHeader(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    return trimmed.startsWith('[') ? trimmed : QByteArray();
}

QByteArray keyOf(const QByteArray &line)
{
    const qsizetype equals = line.indexOf('=');
    return equals < 0 ? QByteArray() : line.left(equals).trimmed();
}

// KIO reads "scheme://host port"; the older "scheme://host:port" form too.
QString kioProxy(const QString &scheme, const QString &server)
{
    const HostPort target = splitHostPort(server);
    return scheme + QStringLiteral("://") + target.host + u' ' + QString::number(target.port);
}

QString serverOf(const QString &kioValue)
{
    QString rest = kioValue.trimmed();
    if (const qsizetype scheme = rest.indexOf(QLatin1String("://")); scheme >= 0)
        rest = rest.mid(scheme + 3);
    if (rest.endsWith(u'/'))
        rest.chop(1);
    return rest.replace(u' ', u':');
}

void runBounded(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(commandLimitMs))
        throw PlatformError(QFileInfo(program).fileName() + QStringLiteral(" could not be started"));
    if (!process.waitForFinished(commandLimitMs)) {
        process.kill();
        process.waitForFinished(commandLimitMs);
        throw PlatformError(QFileInfo(program).fileName() + QStringLiteral(" did not answer"));
    }
    // A non-zero exit or a crash throws, with the tool's standard error appended.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw PlatformError(QFileInfo(program).fileName() + QStringLiteral(" failed: ")
                            + QString::fromUtf8(process.readAllStandardError()).trimmed());
}

} // namespace

KdeSystemProxy::KdeSystemProxy(QString configFile, QString writeTool, QString busSend)
    : configFile_(std::move(configFile)), writeTool_(std::move(writeTool)), busSend_(std::move(busSend))
{
}

QString KdeSystemProxy::defaultConfigFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kioslaverc");
}

void KdeSystemProxy::setGlobal(const QString &server, const QStringList &bypass)
{
    // The https entry also uses the http scheme, and the socks and script entries are emptied.
    write({{QStringLiteral("httpProxy"), kioProxy(QStringLiteral("http"), server)},
           {QStringLiteral("httpsProxy"), kioProxy(QStringLiteral("http"), server)},
           {QStringLiteral("socksProxy"), QString()},
           {QStringLiteral("NoProxyFor"), desktopBypassHosts(bypass).join(u',')},
           {QStringLiteral("ReversedException"), QStringLiteral("false")},
           {QStringLiteral("Proxy Config Script"), QString()},
           {QStringLiteral("ProxyType"), QString::number(manualProxy)}});
}

void KdeSystemProxy::setPacUrl(const QString &url)
{
    write({{QStringLiteral("Proxy Config Script"), url}, {QStringLiteral("ProxyType"), QString::number(scriptProxy)}});
}

namespace {

KdeSystemProxy::Values clearedValues()
{
    return {{QStringLiteral("ProxyType"), QString::number(noProxy)},
            {QStringLiteral("httpProxy"), QString()},
            {QStringLiteral("httpsProxy"), QString()},
            {QStringLiteral("socksProxy"), QString()},
            {QStringLiteral("Proxy Config Script"), QString()},
            {QStringLiteral("NoProxyFor"), QString()}};
}

} // namespace

void KdeSystemProxy::clear()
{
    write(clearedValues());
}

ProxySettings KdeSystemProxy::current() const
{
    const QByteArray file = contents();
    ProxySettings settings;
    // A missing or non-numeric ProxyType reads as 0, so a file without the group reports no proxy.
    const int type = proxyValue(file, QStringLiteral("ProxyType")).toInt();
    if (type == manualProxy)
        settings.globalServer = serverOf(proxyValue(file, QStringLiteral("httpProxy")));
    else if (type == scriptProxy)
        settings.pacUrl = proxyValue(file, QStringLiteral("Proxy Config Script"));
    return settings;
}

std::unique_ptr<CrashAction> KdeSystemProxy::prepareCrashClear()
{
    // The file text is taken at prepare time, so changes made to kioslaverc afterwards are
    // overwritten when the crash action runs.
    return std::make_unique<PreparedFileReplacement>(QFile::encodeName(configFile_).toStdString(),
                                                     withProxyValues(contents(), clearedValues()).toStdString());
}

QByteArray KdeSystemProxy::withProxyValues(const QByteArray &file, const Values &values)
{
    QList<QByteArray> lines = file.split('\n');
    // A file ending in a newline splits into a last empty element. Dropping it keeps the final
    // join from adding a blank line on every rewrite. An empty file leaves no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QList<bool> written(values.size(), false);
    // groupEnd becomes the index just after the group's last non-blank line, so new keys go before
    // any blank lines that separate it from the next group.
    qsizetype groupEnd = -1;
    bool inGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray header = groupHeader(lines[i]);
        if (!header.isEmpty()) {
            inGroup = header == proxyGroup;
            if (inGroup)
                groupEnd = i + 1;
            continue;
        }
        if (!inGroup)
            continue;
        const QByteArray key = keyOf(lines[i]);
        for (qsizetype v = 0; v < values.size(); ++v) {
            if (!key.isEmpty() && key == values[v].first.toUtf8()) {
                // Every matching line is rewritten as key=value, losing its original spacing. A
                // key repeated in the group has each copy set.
                lines[i] = key + '=' + values[v].second.toUtf8();
                written[v] = true;
            }
        }
        if (!lines[i].trimmed().isEmpty())
            groupEnd = i + 1;
    }
    // With no [Proxy Settings] group, one is appended after a blank separator line. For example,
    // an empty file with clearedValues yields "[Proxy Settings]\nProxyType=0\n…".
    if (groupEnd < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QByteArray();
        lines << proxyGroup;
        groupEnd = lines.size();
    }
    QList<QByteArray> added;
    for (qsizetype v = 0; v < values.size(); ++v) {
        if (!written[v])
            added << values[v].first.toUtf8() + '=' + values[v].second.toUtf8();
    }
    // Missing keys are inserted in the order given in values, directly after groupEnd.
    for (qsizetype a = 0; a < added.size(); ++a)
        lines.insert(groupEnd + a, added[a]);
    return lines.join('\n') + '\n';
}

QString KdeSystemProxy::proxyValue(const QByteArray &file, const QString &key)
{
    bool inGroup = false;
    // The first matching line in any [Proxy Settings] group wins, and its value is trimmed.
    for (const QByteArray &line : file.split('\n')) {
        const QByteArray header = groupHeader(line);
        if (!header.isEmpty())
            inGroup = header == proxyGroup;
        else if (inGroup && keyOf(line) == key.toUtf8())
            return QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    }
    return {};
}

void KdeSystemProxy::write(const Values &values) const
{
    if (writeTool_.isEmpty())
        writeDirectly(values);
    else
        writeWithTool(values);
    // KIO is signalled only after the write succeeded; a write failure throws before reaching
    // this.
    tellKio();
}

void KdeSystemProxy::writeDirectly(const Values &values) const
{
    const QByteArray updated = withProxyValues(contents(), values);
    // The folder is made first; QSaveFile then replaces the file only on a successful commit.
    QDir().mkpath(QFileInfo(configFile_).path());
    QSaveFile out(configFile_);
    if (!out.open(QIODevice::WriteOnly) || out.write(updated) != updated.size() || !out.commit())
        throw PlatformError(QStringLiteral("kioslaverc could not be written: ") + out.errorString());
}

void KdeSystemProxy::writeWithTool(const Values &values) const
{
    // One tool run per key, so setGlobal starts seven processes. A failure stops at that key, with
    // the earlier keys already written.
    for (const auto &[key, value] : values)
        runBounded(writeTool_, {QStringLiteral("--file"), configFile_, QStringLiteral("--group"),
                                QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value});
}

// Running KIO workers read the settings again; where no session bus answers,
// programs read them when they start.
void KdeSystemProxy::tellKio() const
{
    if (busSend_.isEmpty())
        return;
    // Errors are swallowed here, so a write that succeeded is never reported as failed.
    try {
        runBounded(busSend_, {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
                              QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")});
    } catch (const PlatformError &) {
    }
}

QByteArray KdeSystemProxy::contents() const
{
    QFile in(configFile_);
    // A missing or unreadable file reads as empty, which withProxyValues turns into a new group.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}
