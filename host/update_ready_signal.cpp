#include "host/update_ready_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "host/runtime_folder.h"

namespace corvena::host {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// A reader that leaves between open and write must not end this process:
// SIGPIPE is held back while writing and a raised one is taken away.
bool writeWithoutPipeSignal(int fd, const char* bytes, std::size_t length) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EPIPE) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&previous, SIGPIPE) == 0) {
            const timespec now{};
            sigtimedwait(&pipeOnly, nullptr, &now);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == static_cast<ssize_t>(length);
}

}  // namespace

UpdateReadySignal::UpdateReadySignal(std::optional<QString> eventName, QString folder)
    : _path(eventName ? fifoPath(*eventName, folder) : std::nullopt) {}

UpdateReadySignal UpdateReadySignal::fromEnvironment() {
    std::optional<QString> name;
    if (qEnvironmentVariableIsSet(kVariable)) {
        name = qEnvironmentVariable(kVariable);
    }
    return UpdateReadySignal(std::move(name), runtimeFolder());
}

std::optional<QString> UpdateReadySignal::fifoPath(const QString& eventName, const QString& folder) {
    if (eventName.isEmpty() || eventName.size() > kMaxNameUnits ||
        !eventName.startsWith(QLatin1String(kPrefix))) {
        return std::nullopt;
    }
    const QString fileName = eventName.mid(static_cast<qsizetype>(std::strlen(kNamespace)));
    // The name stays inside the runtime folder.
    if (fileName.contains(QLatin1Char('/')) || folder.isEmpty()) {
        return std::nullopt;
    }
    return folder + QLatin1Char('/') + fileName;
}

bool UpdateReadySignal::SignalUpdateReady() {
    if (_signalled || !_path) {
        return false;
    }
    _signalled = true;
    // Non-blocking: without a reader the open fails at once instead of
    // waiting; a symbolic link or anything but a FIFO is left alone.
    const Descriptor fd(
        ::open(QFile::encodeName(*_path).constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return false;
    }
    return writeWithoutPipeSignal(fd.get(), kMessage, std::strlen(kMessage));
}

}  // namespace corvena::host
