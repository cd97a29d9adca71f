#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include "core/base/errors.h"

namespace corvena::media {

// The byte count as the storage pages show it: "1023 B", "1.0 KB",
// "1024.0 KB" (just under a MiB), "1.5 MB", "1.00 GB".
QString storageBytesLabel(qint64 bytes);

// The lower-case hex SHA-256 of the bytes; 64 KiB and more are hashed on a
// worker thread so the event loop keeps turning.
QCoro::Task<QString> mediaDigestHex(QByteArray bytes);

// Runs `action` with the path of a throw-away file "image" holding the bytes,
// in a new folder "qr-..." of the temporary folder, for a decoder that reads
// files only. The folder is deleted afterwards whether the action succeeded
// or failed; the action's failure is passed on. StorageException when the
// file cannot be written.
template <typename T>
QCoro::Task<T> withScanImageFile(QByteArray bytes, std::function<QCoro::Task<T>(QString path)> action) {
    QDir().mkpath(QDir::tempPath());
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/qr-XXXXXX"));
    if (!folder.isValid()) {
        throw StorageException("temporary folder: " + folder.errorString().toStdString());
    }
    const QString path = folder.filePath(QStringLiteral("image"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
            throw StorageException("temporary image: " + file.errorString().toStdString());
        }
    }
    // The folder goes when this frame ends, after the action in every case.
    auto running = action(path);
    co_return co_await std::move(running);
}

}  // namespace corvena::media
