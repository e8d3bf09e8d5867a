#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

QString logFolder()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = appData.isEmpty() ? QDir::tempPath() : QDir::fromNativeSeparators(appData);
    return base + QStringLiteral("/Tarvo");
}

QString supportFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    folder += QStringLiteral("/Tarvo");
    QDir().mkpath(folder);
    return folder;
}
