#include "platform/private_files.h"

#include <QFileInfo>

namespace {

constexpr QFile::Permissions ownerFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
constexpr QFile::Permissions ownerFolder = ownerFile | QFile::ExeOwner | QFile::ExeUser;

} // namespace

bool openPrivate(QFile &file, QIODevice::OpenMode mode)
{
#ifdef Q_OS_WIN
    return file.open(mode);
#else
    if (!file.open(mode, ownerFile))
        return false;
    // A file made by an earlier version may still be readable by others.
    if ((file.permissions() & ~ownerFile) != 0)
        file.setPermissions(ownerFile);
    return true;
#endif
}

void restrictToOwner(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
#else
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const QFile::Permissions wanted = info.isDir() ? ownerFolder : ownerFile;
    if ((info.permissions() & ~wanted) != 0)
        QFile::setPermissions(path, wanted);
#endif
}
