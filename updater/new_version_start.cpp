/*
 * Starts a program and learns through a FIFO whether it came up. startAndAwaitReady creates the
 * FIFO before it spawns the program, passes the event name in the child's environment, then polls
 * the FIFO and a pidfd of the child together, so a signal or an early end both finish the wait.
 * One read of the FIFO gives the answer, and a child that wrote nothing is killed. startDetached
 * shares the spawn step but passes no event name and does not wait.
 */
#include "updater/new_version_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/update_ready_signal.h"
#include "updater/file_system.h"

extern char** environ;

namespace corvena::updater {
namespace {

using corvena::host::UpdateReadySignal;

// This process's environment without the ready variable, plus `extra`.
std::vector<std::string> childEnvironment(const std::optional<std::string>& extra) {
    // The "=" belongs to the prefix, so a variable whose name merely begins with kVariable is
    // kept.
    const std::string prefix = std::string(UpdateReadySignal::kVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            entries.emplace_back(*entry);
        }
    }
    if (extra) {
        // An inherited value was dropped above, so the child finds exactly one entry for this
        // variable.
        entries.push_back(prefix + *extra);
    }
    return entries;
}

// Starts `program` without a shell: no arguments, working folder `folder`,
// a session of its own, default signal handling and the given environment.
// Only the standard streams are inherited: every other descriptor of this
// program is opened close-on-exec. -1 when it could not start.
pid_t spawn(const QString& program, const QString& folder, const std::vector<std::string>& environment) {
    const QByteArray path = encodedPath(program);
    const QByteArray workingFolder = encodedPath(folder);
    // The pointers borrow the strings in `environment`, which must stay unchanged until
    // posix_spawn returns. The closing null marks the end of the array.
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The folder changes in the child alone; this process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.constData());
    sigset_t none;
    sigemptyset(&none);
    // main ignores these two signals, and an ignored signal stays ignored across exec. Without the
    // reset the new program would start with both still ignored.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    // posix_spawn returns the error number itself, so success is judged by the result and not by
    // errno.
    const int status = posix_spawn(&child, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? child : -1;
}

// Milliseconds left until `deadline`, at least 0.
int remainingMs(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // With a deadline of 10 s + 200000000 ns and a clock at 9 s + 900000000 ns this is 1000 - 700
    // = 300 ms. Less than a millisecond left counts as 0, which makes poll return at once.
    const long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    return left > 0 ? static_cast<int>(left) : 0;
}

timespec deadlineAfter(std::chrono::milliseconds span) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(span.count() / 1000);
    deadline.tv_nsec += static_cast<long>((span.count() % 1000) * 1000000);
    // Carries a full second so that tv_nsec stays below 1000000000: 1500 ms after 5 s + 700000000
    // ns is first 6 s + 1200000000 ns, then 7 s + 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Polls until one of `fds` is readable (or hung up) or the deadline passes.
void awaitReadable(const std::vector<int>& fds, const timespec& deadline) {
    std::vector<pollfd> polled;
    for (const int fd : fds) {
        polled.push_back({fd, POLLIN, 0});
    }
    // An interrupted poll starts again with the time left until the same deadline, so signals
    // cannot stretch the wait. Nothing tells the caller which descriptor woke it; it has to look
    // for itself.
    while (::poll(polled.data(), polled.size(), remainingMs(deadline)) < 0 && errno == EINTR) {
    }
}

// Ends a child that did not come up and reaps it.
void killAndReap(pid_t child, int pidFd) {
    ::kill(child, SIGKILL);
    // SIGKILL takes effect asynchronously. The pidfd becomes readable once the child has ended, so
    // this wait lets the non-blocking waitpid find something to reap, yet limits the delay to
    // kKillTimeout.
    if (pidFd >= 0) {
        awaitReadable({pidFd}, deadlineAfter(NewVersionStart::kKillTimeout));
    }
    ::waitpid(child, nullptr, WNOHANG);
}

// The FIFO the new program writes into, held open for reading and for
// writing (so its read end never reports a hang-up), removed when done.
class ReadyFifo {
public:
    explicit ReadyFifo(QString path) : _path(std::move(path)) {
        const QByteArray name = encodedPath(_path);
        ::unlink(name.constData());
        // mkfifo fails when the name exists, which is why a leftover is unlinked first. After a
        // failure both descriptors stay -1 and valid() is false.
        if (::mkfifo(name.constData(), 0600) != 0) {
            return;
        }
        // The read end has to come first: a non-blocking open for writing fails with ENXIO while a
        // FIFO has no reader.
        _read.reset(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        _write.reset(::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        // Checks the opened descriptor and not the name, so the answer is about the very object
        // that will be read.
        if (_read.valid() && (::fstat(_read.get(), &status) != 0 || !S_ISFIFO(status.st_mode))) {
            _read.reset();
        }
    }
    ~ReadyFifo() {
        _read.reset();
        _write.reset();
        ::unlink(encodedPath(_path).constData());
    }
    ReadyFifo(const ReadyFifo&) = delete;
    ReadyFifo& operator=(const ReadyFifo&) = delete;

    bool valid() const { return _read.valid() && _write.valid(); }
    int readFd() const { return _read.get(); }

private:
    QString _path;
    UniqueFd _read;
    UniqueFd _write;
};

}  // namespace

// The wait is forced into 0 to kReadyTimeout: 90000 ms becomes 60000, -5 becomes 0.
NewVersionStart::NewVersionStart(QString eventName, QString runtimeFolder,
                                 std::chrono::milliseconds readyTimeout)
    : _eventName(std::move(eventName)),
      _runtimeFolder(std::move(runtimeFolder)),
      _readyTimeout(std::clamp(readyTimeout, std::chrono::milliseconds(0), kReadyTimeout)) {}

std::chrono::milliseconds NewVersionStart::readyTimeoutFromEnvironment() {
    bool ok = false;
    const qint64 ms = qEnvironmentVariable(kReadyTimeoutVariable).toLongLong(&ok);
    // "250" gives 250 ms. An unset variable, "abc", "-1" and "60000" all give kReadyTimeout.
    return ok && ms >= 0 && ms < kReadyTimeout.count() ? std::chrono::milliseconds(ms) : kReadyTimeout;
}

bool NewVersionStart::startAndAwaitReady(const QString& program, const QString& folder) const {
    const std::optional<QString> path = UpdateReadySignal::fifoPath(_eventName, _runtimeFolder);
    if (!path) {
        return false;
    }
    // Must exist before the program starts, or an early signal would have nowhere to go. Its
    // destructor removes the FIFO on every return below.
    const ReadyFifo fifo(*path);
    if (!fifo.valid()) {
        return false;
    }
    const pid_t child = spawn(program, folder, childEnvironment(_eventName.toStdString()));
    if (child < 0) {
        return false;
    }
    // The child has not been reaped yet, so its id still refers to it even if it has already
    // ended.
    const UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (!pidFd.valid()) {
        killAndReap(child, -1);
        return false;
    }
    awaitReadable({fifo.readFd(), pidFd.get()}, deadlineAfter(_readyTimeout));
    // Bytes in the FIFO count even when the program has ended by now.
    char bytes[64];
    // The read end is non-blocking, so with no bytes waiting this fails at once instead of
    // hanging. What the bytes say does not matter; one is enough.
    if (::read(fifo.readFd(), bytes, sizeof bytes) > 0) {
        return true;
    }
    // Also reached when the child ended by itself without signalling; it still needs reaping.
    killAndReap(child, pidFd.get());
    return false;
}

bool NewVersionStart::startDetached(const QString& program, const QString& folder) {
    return spawn(program, folder, childEnvironment(std::nullopt)) >= 0;
}

QString NewVersionStart::eventNameFor(qint64 ownPid) {
    timespec sinceBoot{};
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    // CLOCK_BOOTTIME also counts time spent suspended. 12 s + 345678901 ns gives 12345, so for
    // process 4321 the name ends in "4321.12345".
    const qint64 tick = qint64{sinceBoot.tv_sec} * 1000 + sinceBoot.tv_nsec / 1000000;
    return QLatin1String(UpdateReadySignal::kPrefix) + QString::number(ownPid) + QLatin1Char('.') +
           QString::number(tick);
}

}  // namespace corvena::updater
