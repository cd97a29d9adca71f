// Waiting on the test server's own event loop, for the tests of its sockets.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace corvena::testserver {

// Runs the event loop until the condition holds (false after a generous limit).
inline bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace corvena::testserver
