/*
 * Sends a presence request on a repeating timer while the app's state allows it. Lifecycle changes
 * either go through resume(), which sends and restarts the timer, or drop the timer. Both paths
 * end in send(), which lets one request run at a time.
 */
#include "core/api/realtime/presence_heartbeat.h"

#include "core/api/endpoints/account_endpoints.h"

namespace corvena::api {

PresenceHeartbeat::PresenceHeartbeat(std::shared_ptr<AccountEndpoints> client, AppLifecycle* lifecycle,
                                     PresenceHeartbeatOptions options, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _clock(options.clock ? std::move(options.clock) : Clock::system()),
      _timers(options.timers ? std::move(options.timers) : TimerSource::qt()),
      _lifecycle(lifecycle) {
    if (lifecycle != nullptr) {
        // Read before resume(), so an object created in the background neither sends nor starts
        // its timer.
        _lifecycleState = lifecycle->state();
        connect(lifecycle, &AppLifecycle::stateChanged, this, &PresenceHeartbeat::didChangeAppLifecycleState);
    }
    resume();
}

PresenceHeartbeat::~PresenceHeartbeat() {
    dispose();
}

void PresenceHeartbeat::didChangeAppLifecycleState(AppLifecycle::State state) {
    if (_disposed) {
        return;
    }
    _lifecycleState = state;
    switch (state) {
        // Leaves the timer as it is: running after the foreground, still off after the background
        // until resumed arrives.
        case AppLifecycle::State::inactive:
            return;
        case AppLifecycle::State::resumed:
            resume();
            return;
        case AppLifecycle::State::hidden:
        case AppLifecycle::State::paused:
        case AppLifecycle::State::detached:
            _timer.reset();
            return;
    }
}

// Safe to repeat. A request already under way is not cancelled; it finishes on its own reference
// to the client.
void PresenceHeartbeat::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _timer.reset();
    if (_lifecycle) {
        disconnect(_lifecycle, nullptr, this, nullptr);
    }
}

void PresenceHeartbeat::resume() {
    if (_disposed) {
        return;
    }
    if (_lifecycleState && *_lifecycleState != AppLifecycle::State::resumed &&
        *_lifecycleState != AppLifecycle::State::inactive) {
        return;
    }
    // Restarting moves the ticks: a return 20 s after the last send stays silent, and the next
    // tick comes 80 s after that send.
    _timer.reset();
    send();
    _timer = _timers->start(interval, true, [this] { send(true); });
}

QCoro::Task<> PresenceHeartbeat::send(bool force) {
    // Holds for forced sends too, so a tick during a slow request is skipped.
    if (_disposed || _sending) {
        co_return;
    }
    const std::chrono::milliseconds now = _clock->elapsed();
    if (!force && _lastSentAt && now - *_lastSentAt < minimumGap) {
        co_return;
    }
    _sending = true;
    // Set at the start, so a failed request also counts towards the gap.
    _lastSentAt = now;
    const QPointer<PresenceHeartbeat> self(this);
    // The client outlives the request even if this object does not.
    const std::shared_ptr<AccountEndpoints> client = _client;
    try {
        auto sending = client->presenceHeartbeat();
        co_await std::move(sending);
    } catch (...) {
        // Presence is best effort; the next tick tries again.
    }
    // The object may have been deleted during the await, so its members are touched only after
    // this check.
    if (self) {
        _sending = false;
    }
}

}  // namespace corvena::api
