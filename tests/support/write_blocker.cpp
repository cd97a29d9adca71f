/*
 * Blocks writes in one of two ways and takes the block back on destruction. One sets the immutable
 * flag on the folder itself; the other lowers the file size limit of the whole process, so it
 * reaches files outside the folder too. Because the limit and the signal handler are process-wide,
 * blockers in that mode must be destroyed in reverse order of creation.
 */
#include "support/write_blocker.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <csignal>

namespace corvena::testing {
namespace {

bool setImmutable(const QString& folder, bool on) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    // The set call replaces the whole flag word, so the present flags are read first and only one
    // bit is changed.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace

std::vector<WriteBlocker::Mode> WriteBlocker::availableModes(const QString& folder) {
    std::vector<Mode> modes;
    if (setImmutable(folder, true)) {
        setImmutable(folder, false);
        modes.push_back(Mode::immutableFolder);
    }
    modes.push_back(Mode::fullDisk);
    return modes;
}

const char* WriteBlocker::name(Mode mode) {
    return mode == Mode::immutableFolder ? "immutable folder" : "full disk";
}

WriteBlocker::WriteBlocker(QString folder, Mode mode) : _folder(std::move(folder)), _mode(mode) {
    if (_mode == Mode::immutableFolder) {
        _active = setImmutable(_folder, true);
        return;
    }
    // The default action of SIGXFSZ ends the process; ignored, the write fails with an error
    // instead.
    _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &_previousLimit);
    rlimit capped = _previousLimit;
    // Only the soft limit drops; the hard one stays, so the destructor may raise it again without
    // privileges.
    capped.rlim_cur = 0;
    _active = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
}

WriteBlocker::~WriteBlocker() {
    if (_mode == Mode::immutableFolder) {
        if (_active) {
            setImmutable(_folder, false);
        }
        return;
    }
    if (_active) {
        ::setrlimit(RLIMIT_FSIZE, &_previousLimit);
    }
    std::signal(SIGXFSZ, _previousHandler);
}

bool WriteBlocker::effective() const {
    const QByteArray probe = QFile::encodeName(QDir(_folder).filePath(QStringLiteral(".write-probe")));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return true;
    }
    // With the size limit at zero the open still succeeds, so only writing a byte shows the block.
    const bool wrote = ::write(fd, "x", 1) == 1;
    ::close(fd);
    ::unlink(probe.constData());
    return !wrote;
}

}  // namespace corvena::testing
