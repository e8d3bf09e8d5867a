/*
 * Creates a folder and opens a file for appending so that both belong to the current user. On
 * Windows this is left to mkpath and openPrivate. Elsewhere the folder is opened without following
 * a symbolic link and must be a directory owned by the effective user with mode 0700. The file is
 * then created through that open folder with mode 0600.
 */
#include "platform/owned_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "platform/private_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef Q_OS_WIN

bool makeOwnedFolder(const QString &folder)
{
    return QDir().mkpath(folder);
}

bool openOwnedForAppend(QFile &file)
{
    return openPrivate(file, QIODevice::WriteOnly | QIODevice::Append);
}

#else

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// The folder must be a real folder of this user's; others lose their rights.
bool acceptFolder(int descriptor)
{
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // The 07777 mask covers all permission bits. A folder with any other mode is changed to 0700,
    // and if that chmod fails the folder is rejected.
    return (info.st_mode & 07777) == folderMode || ::fchmod(descriptor, folderMode) == 0;
}

bool acceptFile(int descriptor)
{
    struct stat info {};
    // A link count above one means the same file is reachable under another name, and such a file
    // is refused.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        return false;
    return (info.st_mode & 07777) == fileMode || ::fchmod(descriptor, fileMode) == 0;
}

int openFolder(const QByteArray &folder)
{
    return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool makeOwnedFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
    if (!QDir().mkpath(parent))
        return false;
    // An existing entry passes here and is checked below, where O_DIRECTORY and O_NOFOLLOW make
    // the open fail for a symbolic link or a non-folder.
    if (::mkdir(path.constData(), folderMode) != 0 && errno != EEXIST)
        return false;
    const int descriptor = openFolder(path);
    if (descriptor < 0)
        return false;
    const bool accepted = acceptFolder(descriptor);
    ::close(descriptor);
    return accepted;
}

bool openOwnedForAppend(QFile &file)
{
    const QFileInfo where(file.fileName());
    const int folder = openFolder(QFile::encodeName(where.path()));
    if (folder < 0)
        return false;
    if (!acceptFolder(folder)) {
        ::close(folder);
        return false;
    }
    // The file is created relative to the folder descriptor that was just checked, so it lands in
    // that folder even if the path is changed meanwhile.
    const int descriptor = ::openat(folder, QFile::encodeName(where.fileName()).constData(),
                                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode);
    ::close(folder);
    if (descriptor < 0)
        return false;
    // On success, AutoCloseHandle makes the QFile own the descriptor; on either failure it is
    // closed here.
    if (!acceptFile(descriptor) || !file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append,
                                              QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}

#endif
