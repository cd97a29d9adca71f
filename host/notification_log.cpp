#include "host/notification_log.h"

#include <QFile>
#include <QtEndian>

#include "host/runtime_folder.h"

namespace corvena::host {

NotificationLog::NotificationLog(QString path) : _path(std::move(path)) {}

QString NotificationLog::defaultPath() {
    return runtimeFolder() + QLatin1Char('/') + QLatin1String(kFileName);
}

void NotificationLog::WriteNotificationLog(const QString& line) const {
    const QString entry = line + QStringLiteral("\r\n");
    QByteArray bytes(entry.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(entry.utf16(), entry.size(), bytes.data());
    QFile file(_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(bytes);
    }
}

}  // namespace corvena::host
