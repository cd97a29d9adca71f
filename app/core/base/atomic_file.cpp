#include "core/base/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "core/base/errors.h"

namespace corvena {

void writeFileAtomically(const QString& path, QByteArrayView content,
                         std::optional<QFileDevice::Permissions> permissions) {
    const auto fail = [&path](const QString& reason) {
        throw StorageException("Cannot write " + path.toStdString() + ": " + reason.toStdString());
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot create the folder"));
    }
    QSaveFile file(path);
    // Never fall back to writing in place: a failure must leave the old file whole.
    file.setDirectWriteFallback(false);
    // Unbuffered, so a failing write shows at write() and not in a flush that commit() would overlook.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(file.errorString());
    }
    if (permissions && !file.setPermissions(*permissions)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    if (file.write(content.data(), content.size()) != content.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    if (!file.commit()) {
        fail(file.errorString());
    }
}

}  // namespace corvena
