#pragma once

#include <QString>

namespace corvena::updater {

// The installer's log: one line per event, UTF-16LE, CR LF, no byte-order
// mark and no time stamp, appended to "corvena-updater.log" in the temporary
// folder. A line that cannot be written is dropped, and so is every line
// when the file there is not this user's own.
class UpdaterLog {
public:
    static constexpr const char* kFileName = "corvena-updater.log";

    explicit UpdaterLog(QString path);
    static UpdaterLog inTemporaryFolder();

    const QString& path() const { return _path; }
    void AppendUpdaterLog(const QString& line) const;

private:
    QString _path;
};

}  // namespace corvena::updater
