#include "platform/portable/xdg_autostart.h"

#include "platform/portable/file_registry.h"
#include "platform/run_key.h"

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

class AutostartKey : public registry::Key {
public:
    explicit AutostartKey(QString folder) : folder_(std::move(folder)) {}

    long setDword(const std::wstring &, std::uint32_t) override { return registry::notSupported; }

    long setString(const std::wstring &name, const std::wstring &value) override
    {
        const QString file = entryFile(name);
        if (file.isEmpty())
            return registry::invalidParameter;
        if (!QDir().mkpath(folder_))
            return registry::accessDenied;
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return registry::accessDenied;
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                                             "X-GNOME-Autostart-enabled=true\n")
                                  .arg(escapeString(QString::fromStdWString(name)),
                                       XdgAutostartRegistry::execLine(QString::fromStdWString(value)));
        out.write(entry.toUtf8());
        return out.commit() ? registry::success : registry::accessDenied;
    }

    long query(const std::wstring &name, registry::Value &value) override
    {
        const QString file = entryFile(name);
        if (file.isEmpty() || !QFileInfo(file).isFile())
            return registry::fileNotFound;
        value = registry::Value{};
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return registry::success; // there, though unreadable
        for (const QByteArray &line : in.readAll().split('\n')) {
            if (line.startsWith("Exec=")) {
                value.type = registry::ValueType::string;
                value.text = XdgAutostartRegistry::commandOf(QString::fromUtf8(line.mid(5)).trimmed()).toStdWString();
                break;
            }
        }
        return registry::success;
    }

    long deleteValue(const std::wstring &name) override
    {
        const QString file = entryFile(name);
        if (file.isEmpty() || !QFileInfo(file).isFile())
            return registry::fileNotFound;
        return QFile::remove(file) ? registry::success : registry::accessDenied;
    }

private:
    // Empty for a name that cannot be a file name of its own.
    QString entryFile(const std::wstring &name) const
    {
        const QString text = QString::fromStdWString(name);
        if (text.isEmpty() || text.startsWith(u'.') || text.contains(u'/'))
            return {};
        return folder_ + u'/' + text + QStringLiteral(".desktop");
    }

    QString folder_;
};

} // namespace

XdgAutostartRegistry::XdgAutostartRegistry(QString folder) : folder_(std::move(folder)) {}

QString XdgAutostartRegistry::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

long XdgAutostartRegistry::openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key)
{
    if (QString::fromStdWString(path).compare(QString::fromWCharArray(RunValue::keyPath), Qt::CaseInsensitive) != 0)
        return registry::fileNotFound;
    key = std::make_unique<AutostartKey>(folder_);
    return registry::success;
}

std::wstring XdgAutostartRegistry::errorText(long code)
{
    return portableRegistryErrorText(code);
}

QString XdgAutostartRegistry::execLine(const QString &command)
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

QString XdgAutostartRegistry::commandOf(const QString &execLine)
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
