#pragma once

#include <QFile>

class QString;

// Files that hold credentials or browsing history (the settings store, the
// core's configuration, the debug log) are readable by their owner only.
// On Windows the per-user folders are private already and these do nothing
// beyond opening; elsewhere files get mode 0600 and folders 0700.

// Opens `file`, creating it owner-only when it is missing and taking the
// rights of others away when it is not.
bool openPrivate(QFile &file, QIODevice::OpenMode mode);

// Takes the rights of others away from an existing file or folder; nothing
// when it does not exist.
void restrictToOwner(const QString &path);
