#pragma once

#include <QString>

namespace corvena::media {

// The text for a file the user chose that could not be read, by its errno:
// permission errors (EACCES, EPERM, EROFS), a full disk (ENOSPC, EDQUOT),
// a missing file, a folder.
QString readErrorText(const QString& name, int error);
// A failed local write (recordings, saved copies), by its errno, with the code.
QString writeErrorText(int error);

}  // namespace corvena::media
