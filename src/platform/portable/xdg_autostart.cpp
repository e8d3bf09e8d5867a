#include "platform/portable/xdg_autostart.h"

#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Backslash escapes of desktop-entry string values.
QString escapeString(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeString(const QString &text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const QChar next = text[++i];
        plain += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
               : next == u'r' ? QChar(u'\r') : next;
    }
    return plain;
}

// The failures read as they do on Windows, where the settings screen first
// showed them.
const QString notFoundText = QStringLiteral("The system cannot find the file specified. (error 2)");
const QString deniedText = QStringLiteral("Access is denied. (error 5)");

} // namespace

XdgAutoStart::XdgAutoStart(QString folder, QString name) : folder_(std::move(folder)), name_(std::move(name)) {}

QString XdgAutoStart::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutoStart::entryFile() const
{
    return folder_ + u'/' + name_ + QStringLiteral(".desktop");
}

bool XdgAutoStart::isEnabled() const
{
    return QFileInfo(entryFile()).isFile();
}

void XdgAutoStart::enable(const QString &executable)
{
    if (!QDir().mkpath(folder_))
        throw PlatformError(deniedText);
    QSaveFile out(entryFile());
    if (!out.open(QIODevice::WriteOnly))
        throw PlatformError(deniedText);
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(escapeString(name_), execLine(u'"' + executable + u'"'));
    out.write(entry.toUtf8());
    if (!out.commit())
        throw PlatformError(deniedText);
}

void XdgAutoStart::disable()
{
    if (!isEnabled())
        throw PlatformError(notFoundText);
    if (!QFile::remove(entryFile()))
        throw PlatformError(deniedText);
}

QString XdgAutoStart::command() const
{
    QFile in(entryFile());
    if (!in.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : in.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return commandOf(QString::fromUtf8(line.mid(5)).trimmed());
    }
    return {};
}

QString XdgAutoStart::execLine(const QString &command)
{
    QString program = command;
    if (program.size() >= 2 && program.startsWith(u'"') && program.endsWith(u'"'))
        program = program.mid(1, program.size() - 2);
    // Inside double quotes these four take a backslash; "%" is doubled
    // everywhere so it is not read as a field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    quoted += u'"';
    return escapeString(quoted);
}

QString XdgAutoStart::commandOf(const QString &execLine)
{
    const QString exec = unescapeString(execLine);
    if (!exec.startsWith(u'"'))
        return exec;
    QString program;
    qsizetype i = 1;
    for (; i < exec.size() && exec[i] != u'"'; ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size())
            ++i;
        else if (exec[i] == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%')
            ++i;
        program += exec[i];
    }
    return u'"' + program + u'"' + exec.mid(i + 1);
}
