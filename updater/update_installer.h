#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "updater/file_system.h"
#include "updater/update_options.h"
#include "updater/updater_log.h"

namespace corvena::updater {

// Replaces an installation folder with the contents of a verified update
// archive, starts the new version and keeps it only when it signals that
// it came up; otherwise the old version is moved back and started again.
//
// On disk: the archive is unpacked into a stage folder beside the
// installation, the installation is renamed to a rollback folder and the
// stage folder renamed into its place. Until that swap the installation is
// never touched; after a confirmed start the rollback folder is removed.
class UpdateInstaller {
public:
    // `readyTimeout`: how long the new version has to signal.
    UpdateInstaller(UpdateOptions options, const UpdaterLog& log, QString runtimeFolder, qint64 ownPid,
                    std::chrono::milliseconds readyTimeout);

    // The message of the failure, or none when the new version is running.
    std::optional<QString> run() const;

private:
    void runSteps() const;
    UniqueFd openVerifiedArchive() const;
    void waitForApp() const;
    // Unpacks into the stage folder and swaps it in with a rollback copy.
    void installFrom(int archiveFd) const;
    void startNewVersion() const;

    UpdateOptions _options;
    const UpdaterLog& _log;
    QString _runtimeFolder;
    qint64 _ownPid;
    std::chrono::milliseconds _readyTimeout;
};

}  // namespace corvena::updater
