#pragma once

#include <QString>
#include <chrono>
#include <optional>

namespace corvena::updater {

// Starts the installed program and learns whether it came up: the program
// writes into a FIFO named in its environment once its first frame is on
// screen (the host's update-ready signal).
class NewVersionStart {
public:
    static constexpr std::chrono::milliseconds kReadyTimeout{60000};
    static constexpr std::chrono::milliseconds kKillTimeout{5000};
    // Tests set it to a whole number of milliseconds to wait less than
    // kReadyTimeout for a program that never signals; it never lengthens
    // the wait.
    static constexpr const char* kReadyTimeoutVariable = "CORVENA_UPDATER_READY_TIMEOUT_MS";

    // `eventName` is the name the program finds in CORVENA_UPDATE_READY_EVENT;
    // the FIFO lives in `runtimeFolder`.
    NewVersionStart(QString eventName, QString runtimeFolder,
                    std::chrono::milliseconds readyTimeout = kReadyTimeout);

    // kReadyTimeout, or the shorter wait the environment asks for.
    static std::chrono::milliseconds readyTimeoutFromEnvironment();

    // Starts `program` with no arguments in `folder` and waits up to the
    // ready timeout for it to signal. True only when it signalled (also when
    // it has ended by then); a program that ends first, stays silent or
    // cannot start is killed and reaped, and the answer is false. The FIFO
    // is gone afterwards.
    bool startAndAwaitReady(const QString& program, const QString& folder) const;

    // Starts `program` in `folder` in a session of its own and leaves it
    // running; false when it could not start.
    static bool startDetached(const QString& program, const QString& folder);

    // "Local\Corvena.Update.Ready." + this process's id + "." + milliseconds
    // since the system started.
    static QString eventNameFor(qint64 ownPid);

private:
    QString _eventName;
    QString _runtimeFolder;
    std::chrono::milliseconds _readyTimeout;
};

}  // namespace corvena::updater
