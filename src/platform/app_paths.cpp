#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "platform/win/environment_win.h"
#endif

QString logFolder()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = appData.isEmpty() ? QDir::tempPath() : QDir::fromNativeSeparators(appData);
    return base + QStringLiteral("/Tarvo");
}

QString supportFolder()
{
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
