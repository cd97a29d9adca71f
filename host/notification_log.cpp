/*
 * Appends lines to a size-capped file that is opened and closed for each one, so no descriptor is
 * held between calls. A write encodes the line, opens the file, checks it, empties it if needed
 * and then appends; a step that fails ends the call silently.
 */
#include "host/notification_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

namespace corvena::host {

namespace {

QString logFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        return runtime;
    }
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Corvena");
    QDir().mkpath(cache);
    QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return cache;
}

// Closes the descriptor when the write is over.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the next round goes on from where it stopped.
        const ssize_t written =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

NotificationLog::NotificationLog(QString path, qint64 maxBytes)
    : _path(std::move(path)), _maxBytes(maxBytes) {}

QString NotificationLog::defaultPath() {
    return logFolder() + QLatin1Char('/') + QLatin1String(kFileName);
}

void NotificationLog::WriteNotificationLog(const QString& line) const {
    const QString entry = line + QStringLiteral("\r\n");
    QByteArray bytes(entry.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(entry.utf16(), entry.size(), bytes.data());
    // A line larger than the whole cap would not fit even an emptied file, so it is dropped before
    // the file is touched.
    if (bytes.size() > _maxBytes) {
        return;
    }
    const QByteArray path = QFile::encodeName(_path);
    const Descriptor file{
        ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        return;
    }
    struct stat info {};
    // Asked of the descriptor, not the path, so the answers describe the very file that is
    // written.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        return;
    }
    // With the default cap, 1048570 bytes in the file and 8 more make 1048578, over 1048576, so
    // the file is emptied first.
    if (info.st_size + bytes.size() > _maxBytes && ::ftruncate(file.fd, 0) != 0) {
        return;
    }
    writeAll(file.fd, bytes);
}

}  // namespace corvena::host
