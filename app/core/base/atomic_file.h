#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace corvena {

// Replaces the file at `path` with `content` as one step: the bytes go to a
// temporary file beside it, which is renamed into place only when every
// byte reached the disk. Creates the folder when missing. On failure throws
// StorageException and leaves any old file as it was.
//
// Use this rather than QSaveFile alone: with buffered writes, Qt 6.4's
// QSaveFile::commit() misses a failed final flush (a full disk) and renames
// a truncated file over the good one.
void writeFileAtomically(const QString& path, QByteArrayView content,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

}  // namespace corvena
