#pragma once

#include <QString>

namespace corvena::host {

// The diagnostic log of the notification channel: UTF-16LE lines ended by
// CR LF, without a byte-order mark, appended and never truncated. Failing
// to write is not an error.
class NotificationLog {
public:
    static constexpr const char* kFileName = "corvena-thumb.log";

    explicit NotificationLog(QString path);

    // "corvena-thumb.log" in the user's private runtime folder.
    static QString defaultPath();

    const QString& path() const { return _path; }
    void WriteNotificationLog(const QString& line) const;

private:
    QString _path;
};

}  // namespace corvena::host
