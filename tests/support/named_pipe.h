#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvena::testing {

// Makes a named pipe at `path` (read and write for the owner); false when it cannot.
inline bool makeNamedPipe(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Watches code that must never wait on a named pipe without a writer. Should
// it still be busy after the patience, the watch opens the pipe's writing end
// and closes it again, which lets a reader stuck in open() go on, so that the
// test fails instead of hanging.
class PipeWatch {
public:
    explicit PipeWatch(QString pipe, std::chrono::seconds patience = std::chrono::seconds(10))
        : _pipe(QFile::encodeName(pipe)), _thread([this, patience] { watch(patience); }) {}
    ~PipeWatch() { finish(); }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    // Ends the watch: whether the code had to be let go.
    bool finish() {
        {
            const std::lock_guard lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) {
            _thread.join();
        }
        return _released;
    }

private:
    void watch(std::chrono::seconds patience) {
        std::unique_lock lock(_mutex);
        while (!_wake.wait_for(lock, patience, [this] { return _done; })) {
            // Succeeds only while someone waits to read.
            const int fd = ::open(_pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                _released = true;
            }
        }
    }

    QByteArray _pipe;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    bool _released = false;
    std::thread _thread;
};

}  // namespace corvena::testing
