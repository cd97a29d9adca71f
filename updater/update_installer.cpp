/*
 * Carries out an update in a fixed order: copy and check the archive, wait for the app to end,
 * unpack and swap folders, start the new version. A step stops the update by throwing
 * UpdateFailed, which run turns into the returned message. Stage, rollback and failed folder names
 * all derive from the options and _ownPid, so installFrom and startNewVersion arrive at the same
 * rollback folder without passing it along. The swap and its reversal are renames that never
 * replace an existing folder.
 */
#include "updater/update_installer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "updater/archive_extractor.h"
#include "updater/file_system.h"
#include "updater/new_version_start.h"
#include "updater/update_messages.h"
#include "updater/update_rejected.h"

namespace corvena::updater {
namespace {

// Ends the update with the message the user sees.
class UpdateFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};

[[noreturn]] void fail(const char* message) {
    throw UpdateFailed(message);
}

[[noreturn]] void fail(const char* message, const QString& detail) {
    throw UpdateFailed(message + detail.toStdString());
}

constexpr int kAppExitTimeoutMs = 60000;

// A stage folder this run created; removed unless it was moved into place.
class StageFolder {
public:
    explicit StageFolder(QString path) : _path(std::move(path)) {}
    // Runs on every way out of installFrom, exceptions included, so a failed update leaves no
    // half-unpacked stage to the next steps. After the move the folder is the installation and is
    // left alone.
    ~StageFolder() {
        if (!_moved) {
            removeTree(_path);
        }
    }
    StageFolder(const StageFolder&) = delete;
    StageFolder& operator=(const StageFolder&) = delete;

    const QString& path() const { return _path; }
    void markMoved() { _moved = true; }

private:
    QString _path;
    bool _moved = false;
};

}  // namespace

UpdateInstaller::UpdateInstaller(UpdateOptions options, const UpdaterLog& log, QString runtimeFolder,
                                 qint64 ownPid, std::chrono::milliseconds readyTimeout)
    : _options(std::move(options)),
      _log(log),
      _runtimeFolder(std::move(runtimeFolder)),
      _ownPid(ownPid),
      _readyTimeout(readyTimeout) {}

std::optional<QString> UpdateInstaller::run() const {
    try {
        runSteps();
        return std::nullopt;
    } catch (const UpdateFailed& failure) {
        return failure.message();
    }
}

void UpdateInstaller::runSteps() const {
    if (!_options.complete()) {
        fail(messages::kIncompleteArguments);
    }
    // Comes before the wait, so an archive with a wrong digest is refused without waiting for the
    // app.
    const UniqueFd archive = openVerifiedArchive();
    waitForApp();
    installFrom(archive.get());
    startNewVersion();
}

UniqueFd UpdateInstaller::openVerifiedArchive() const {
    // Only a regular file the path names itself: opening a FIFO never waits
    // for a writer, and a link is not followed.
    UniqueFd archive(
        ::open(encodedPath(_options.zip).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // The type is checked on the open descriptor, so it describes the same file that is then
    // copied.
    if (!archive.valid() || ::fstat(archive.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(messages::kArchiveMissing);
    }
    // What is unpacked is the private copy made while hashing: the file
    // itself may still be rewritten in place while the app ends.
    std::optional<SealedCopy> copy = sealedCopyOf(archive.get());
    // A copy that could not be made is reported with the same message as a wrong digest.
    if (!copy || copy->sha256 != _options.sha256) {
        fail(messages::kDigestMismatch);
    }
    return std::move(copy->fd);
}

void UpdateInstaller::waitForApp() const {
    // Process id 0 means there is no app to wait for.
    if (_options.pid == 0) {
        return;
    }
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, _options.pid, 0)));
    if (!process.valid()) {
        // No such process (or an id no process can have): it is gone.
        if (errno == ESRCH || errno == EINVAL) {
            return;
        }
        fail(messages::kAppStateUnknown);
    }
    // A pidfd becomes readable when its process ends. It keeps referring to that process even if
    // the id is given out again.
    pollfd ended{process.get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&ended, 1, kAppExitTimeoutMs)) < 0 && errno == EINTR) {
    }
    // 0 means the time ran out, a negative value that poll itself failed. Either way the app may
    // still be running, and nothing on disk has been changed yet.
    if (ready <= 0) {
        fail(messages::kAppStillRunning);
    }
}

void UpdateInstaller::installFrom(int archiveFd) const {
    const QString stagePath = _options.stageFolder(_ownPid);
    // mkdir fails when the name is taken. The StageFolder guard is created only afterwards, so it
    // can remove nothing but a folder made here. Mode 0700 keeps other users out while files are
    // unpacked.
    if (::mkdir(encodedPath(stagePath).constData(), 0700) != 0) {
        fail(messages::kStageNotCreated);
    }
    StageFolder stage(stagePath);
    // Unpacking, the program check and the change of mode all go through this descriptor, so they
    // act on one and the same folder.
    const UniqueFd stageFd(
        ::open(encodedPath(stagePath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stageFd.valid()) {
        fail(messages::kStageNotCreated);
    }

    _log.AppendUpdaterLog(QStringLiteral("extracting ") + _options.zip);
    try {
        ArchiveExtractor(archiveFd, stageFd.get(), _options.signer).RunExtraction();
    } catch (const UpdateRejected&) {
        fail(messages::kArchiveRejected);
    }
    struct stat program {};
    // A symbolic link or folder with the program's name does not count. The check comes before the
    // swap, so an archive without the program leaves the installation in place.
    if (::fstatat(stageFd.get(), encodedPath(_options.exe).constData(), &program, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(program.st_mode)) {
        fail(messages::kProgramMissing, _options.exe);
    }
    // The new folder gets the permissions of the one it replaces.
    struct stat installed {};
    // The mask drops the file type and the set-id and sticky bits: 040750 becomes 0750. Without a
    // readable target the mode is 0755.
    const mode_t mode =
        ::stat(encodedPath(_options.target).constData(), &installed) == 0 ? (installed.st_mode & 0777) : 0755;
    ::fchmod(stageFd.get(), mode);

    const QString rollback = _options.rollbackFolder(_ownPid);
    _log.AppendUpdaterLog(QStringLiteral("moving current installation to rollback directory ") + rollback);
    // Frees the target's name, which the next move needs because it does not replace anything. If
    // this one fails, the installation is still where it was.
    if (moveWithoutReplacing(_options.target, rollback) != 0) {
        fail(messages::kBackupFailed);
    }
    // Between the two moves there is no installation under its own name, so a failure here first
    // tries to bring the old one back. If that fails as well, the message tells the user which
    // folder holds it.
    if (const int error = moveWithoutReplacing(stage.path(), _options.target); error != 0) {
        const bool restored = moveWithoutReplacing(rollback, _options.target) == 0;
        _log.AppendUpdaterLog(QStringLiteral("staged install move failed: ") + QString::number(error));
        if (restored) {
            fail(messages::kInstallFailedRestored);
        }
        fail(messages::kInstallFailedAside, rollback);
    }
    // From here on the guard must not act; the old version now exists only in the rollback folder.
    stage.markMoved();
}

void UpdateInstaller::startNewVersion() const {
    const QString rollback = _options.rollbackFolder(_ownPid);
    _log.AppendUpdaterLog(QStringLiteral("launching ") + _options.exe);
    const NewVersionStart start(NewVersionStart::eventNameFor(_ownPid), _runtimeFolder, _readyTimeout);
    if (start.startAndAwaitReady(_options.program(), _options.target)) {
        // Confirmed: the old copy is no longer needed.
        if (removeTree(rollback)) {
            _log.AppendUpdaterLog(
                QStringLiteral("new version rendered its first frame; rollback copy removed from ") +
                rollback);
        } else {
            // A rollback copy that cannot be removed is only logged, because the new version is
            // already running.
            _log.AppendUpdaterLog(
                QStringLiteral("new version rendered its first frame; rollback copy retained at ") +
                rollback);
        }
        return;
    }
    const QString failed = _options.failedFolder(_ownPid);
    // The failed version has to leave the target's name before the old one can return to it. If
    // either move fails, the message names the rollback folder, where the old version still is.
    const bool setAside = moveWithoutReplacing(_options.target, failed) == 0;
    if (!setAside || moveWithoutReplacing(rollback, _options.target) != 0) {
        fail(messages::kStartFailedAside, rollback);
    }
    // The old version is back in place by now, so the result of this clean-up does not change the
    // outcome.
    removeTree(failed);
    // The user keeps a working program: the old version starts again.
    NewVersionStart::startDetached(_options.program(), _options.target);
    // Although the old version is started again, the update itself has failed, so run still
    // returns a message.
    fail(messages::kStartFailedRestored);
}

}  // namespace corvena::updater
