#pragma once

#include <QByteArray>
#include <QString>

// Files in the backend's data folder. Everything is written whole (a crash
// leaves the old file or the new one, never a mix) and readable by the
// owner only. Failures raise BackendError naming the file.
namespace data_folder {

void ensureFolder(const QString &path);
void writePrivateFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// The token signing secret kept in `path`: made of 32 random bytes the first
// time, read back afterwards so that tokens outlive a restart.
QByteArray loadOrCreateSecret(const QString &path);

} // namespace data_folder
