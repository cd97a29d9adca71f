#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "core/base/serial_queue.h"
#include "core/calls/rtc_engine.h"

namespace corvena::calls {

// Every start and stop of a media engine runs through one gate, in the order
// asked, and the gate keeps at most one live engine: a start releases the
// engine before it, so a page that never stopped its own cannot block the next.
// The app holds one gate for all its call pages.
class RtcEngineGate {
public:
    explicit RtcEngineGate(RtcEngineFactory factory) : _factory(std::move(factory)) {}
    RtcEngineGate(const RtcEngineGate&) = delete;
    RtcEngineGate& operator=(const RtcEngineGate&) = delete;

    // Creates and initialises a new engine. `cancelled` answers true once the
    // caller no longer wants it; the start then fails with StateException
    // "rtc-start-cancelled" and leaves no engine behind.
    QCoro::Task<std::shared_ptr<RtcEngine>> start(RtcEngineContext context, std::function<bool()> cancelled);
    // Releases the engine when it is still the gate's engine.
    QCoro::Task<> stop(std::shared_ptr<RtcEngine> engine);

    const std::shared_ptr<RtcEngine>& activeEngine() const { return _active; }
    bool isIdle() const { return _queue.isIdle(); }

private:
    QCoro::Task<std::shared_ptr<RtcEngine>> startInTurn(RtcEngineContext context,
                                                        std::function<bool()> cancelled);
    QCoro::Task<> stopInTurn(std::shared_ptr<RtcEngine> engine);

    RtcEngineFactory _factory;
    SerialQueue _queue;
    std::shared_ptr<RtcEngine> _active;
};

}  // namespace corvena::calls
