#pragma once

class QFile;
class QString;

// A folder and the files in it that no other user may have placed or be able
// to read: the debug log (destinations visited, the core's output). Outside
// Windows a symbolic link is never followed there, and a folder or file that
// is not the user's own is refused; modes become 0700 and 0600. On Windows the
// per-user folders are private already.

// Makes `folder` (and its parents) when missing. False when it is refused or
// cannot be made.
bool makeOwnedFolder(const QString &folder);

// Opens the file `file` names, in a folder makeOwnedFolder accepts, for
// appending, creating it when missing. False, with nothing opened, when the
// file is a link, not a plain file, has other names (hard links) or is not
// the user's own.
bool openOwnedForAppend(QFile &file);
