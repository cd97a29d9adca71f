#pragma once

#include <QString>

namespace corvena::host {

// The diagnostic log of the notification channel and the shell thumbnails:
// UTF-16LE lines ended by CR LF, without a byte-order mark, appended. The
// file is opened without following a link and only when it is a regular
// file of this user with no other name, so a planted link cannot make the
// host write elsewhere; a file that would grow past kMaxBytes starts over.
// Failing to write is not an error.
class NotificationLog {
public:
    static constexpr const char* kFileName = "corvena-thumb.log";
    static constexpr qint64 kMaxBytes = 1048576;  // 1 MiB

    explicit NotificationLog(QString path, qint64 maxBytes = kMaxBytes);

    // "corvena-thumb.log" in the user's private runtime folder, else in the
    // user's cache folder ("Corvena" under it).
    static QString defaultPath();

    const QString& path() const { return _path; }
    qint64 maxBytes() const { return _maxBytes; }
    void WriteNotificationLog(const QString& line) const;

private:
    QString _path;
    qint64 _maxBytes;
};

}  // namespace corvena::host
