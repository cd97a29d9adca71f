#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace corvena::api {

// A started timer; destroying it cancels it. Safe to destroy from inside its
// own callback.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

// Where the realtime link and the presence heartbeat get their timers, so
// tests can fire them by hand instead of waiting.
class TimerSource {
public:
    virtual ~TimerSource() = default;

    // Calls `callback` on this thread's event loop after `delay`, and every
    // `delay` after that when `repeating`, until the handle is destroyed.
    virtual std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay, bool repeating,
                                               std::function<void()> callback) = 0;

    // Qt timers on the calling thread.
    static std::shared_ptr<TimerSource> qt();
};

}  // namespace corvena::api
