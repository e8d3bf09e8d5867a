#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "platform/win/environment_win.h"
#endif

QString portableDataFolder(const QString &programFolder)
{
    if (programFolder.isEmpty() || !QFileInfo(programFolder + QStringLiteral("/portable")).isFile())
        return {};
    return programFolder + QStringLiteral("/data");
}

namespace {

// The running program's own data folder when it is a portable copy.
QString runningPortableDataFolder()
{
    return portableDataFolder(QFileInfo(executablePath()).absolutePath());
}

} // namespace

QString logFolder()
{
    if (QString portable = runningPortableDataFolder(); !portable.isEmpty())
        return portable;
#ifdef Q_OS_WIN
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = appData.isEmpty() ? QDir::tempPath() : QDir::fromNativeSeparators(appData);
#else
    // The user's own state folder, never the shared temporary one, where
    // another user could make the folder or the file first.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    return base + QStringLiteral("/Tarvo");
}

QString supportFolder()
{
    if (QString portable = runningPortableDataFolder(); !portable.isEmpty()) {
        QDir().mkpath(portable);
        return portable;
    }
#ifdef Q_OS_WIN
    // The user's roaming application data, beside the debug log.
    QString folder = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    if (folder.isEmpty())
        folder = QDir::homePath();
    folder += QStringLiteral("/Tarvo");
    QDir().mkpath(folder);
    return folder;
}

QString executableFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString executablePath()
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(win::executablePath());
#else
    return QCoreApplication::applicationFilePath();
#endif
}

QString powerShellProgram()
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(win::systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe"));
#else
    return QStringLiteral("powershell.exe");
#endif
}
