#include "updater/updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace corvena::updater {

UpdaterLog::UpdaterLog(QString path) : _path(std::move(path)) {}

UpdaterLog UpdaterLog::inTemporaryFolder() {
    return UpdaterLog(QDir(QDir::tempPath()).filePath(QLatin1String(kFileName)));
}

void UpdaterLog::AppendUpdaterLog(const QString& line) const {
    const QString text = line + QStringLiteral("\r\n");
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    // The temporary folder is shared: only a file of this user's that has no
    // other name is written. A link planted under the log's name is never
    // followed, and a FIFO never waits for a reader.
    const int fd = ::open(QFile::encodeName(_path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1) {
        ::close(fd);
        return;
    }
    [[maybe_unused]] const ssize_t written =
        ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
}

}  // namespace corvena::updater
