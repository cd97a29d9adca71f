#include "core/base/serial_queue.h"

#include <QTimer>

#include "core/base/errors.h"

namespace corvena::detail {

void SerialQueueState::release() {
    if (waiting.empty()) {
        busy = false;
        return;
    }
    // The turn passes straight to the next job (busy stays set), which starts
    // on the next event-loop turn rather than inside this job's ending.
    const std::coroutine_handle<> next = waiting.front();
    waiting.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
}

void SerialQueueState::dispose() {
    disposed = true;
    while (!waiting.empty()) {
        const std::coroutine_handle<> next = waiting.front();
        waiting.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }
}

bool SerialQueueWait::await_ready() {
    if (_state->disposed) {
        return true;
    }
    if (!_state->busy) {
        _state->busy = true;
        return true;
    }
    return false;
}

SerialQueueTurn SerialQueueWait::await_resume() {
    if (_state->disposed) {
        throw StateException("SerialQueue is disposed");
    }
    return SerialQueueTurn(_state);
}

}  // namespace corvena::detail
