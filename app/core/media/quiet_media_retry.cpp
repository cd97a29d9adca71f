/*
 * Keeps at most one owed retry and one timer for a picture that failed to load. A failure marks
 * the retry as owed and schedule() arms the timer unless something blocks it. When the timer ends,
 * fire() clears the debt, counts the attempt and calls the retry hook. Losing the foreground or
 * the active state drops only the timer, so the debt survives until schedule() runs again.
 */
#include "core/media/quiet_media_retry.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <algorithm>

namespace corvena::media {

QuietMediaRetry::QuietMediaRetry(Hooks hooks) : _hooks(std::move(hooks)) {
    if (!_hooks.timers) {
        _hooks.timers = api::TimerSource::qt();
    }
    if (!_hooks.jitter) {
        _hooks.jitter = [] {
            return std::chrono::milliseconds(QRandomGenerator::global()->bounded(int(kJitterSpan.count())));
        };
    }
    if (qGuiApp != nullptr) {
        _applicationState =
            QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                             [this](Qt::ApplicationState state) { applicationStateChanged(state); });
    }
}

QuietMediaRetry::~QuietMediaRetry() {
    dispose();
}

// Doubles from 2 s: 0 attempts give 2 s, 3 give 16 s, and 5 give 64 s, cut to 60 s. The clamp
// keeps the shift in range for any count.
std::chrono::milliseconds QuietMediaRetry::basePause(int attempts) {
    const int doublings = std::clamp(attempts, 0, kMaxDoublings);
    const std::chrono::milliseconds pause = std::chrono::seconds(2LL << doublings);
    return std::min<std::chrono::milliseconds>(pause, kLongestPause);
}

bool QuietMediaRetry::isForeground(AppLifecycle::State state) {
    return state == AppLifecycle::State::resumed || state == AppLifecycle::State::inactive;
}

void QuietMediaRetry::failed() {
    if (_disposed) {
        return;
    }
    _pending = true;
    schedule();
}

void QuietMediaRetry::succeeded() {
    _pending = false;
    _attempts = 0;
    _timer.reset();
}

void QuietMediaRetry::viewportMoved() {
    if (!_disposed && _pending) {
        schedule();
    }
}

void QuietMediaRetry::didChangeAppLifecycleState(AppLifecycle::State state) {
    setForeground(isForeground(state));
}

void QuietMediaRetry::setForeground(bool foreground) {
    _foreground = foreground;
    if (foreground) {
        schedule();
    } else {
        _timer.reset();  // what is owed stays owed
    }
}

void QuietMediaRetry::applicationStateChanged(Qt::ApplicationState state) {
    _applicationActive = state == Qt::ApplicationActive;
    if (_applicationActive) {
        schedule();
    } else {
        _timer.reset();
    }
}

void QuietMediaRetry::dispose() {
    _disposed = true;
    _timer.reset();
    // The connected lambda captures this without a context object, so the connection must be cut
    // before the object goes.
    QObject::disconnect(_applicationState);
}

void QuietMediaRetry::schedule() {
    // A running timer is left alone, so repeated failures or scrolling cannot keep pushing the
    // retry back.
    if (_disposed || !_pending || _timer || !_foreground || !_applicationActive) {
        return;
    }
    const std::chrono::milliseconds jitter =
        std::clamp(_hooks.jitter(), std::chrono::milliseconds(0), kJitterSpan - std::chrono::milliseconds(1));
    _timer = _hooks.timers->start(basePause(_attempts) + jitter, false, [this] { fire(); });
}

void QuietMediaRetry::fire() {
    // The handle may be destroyed here: the timer source allows it.
    _timer.reset();
    if (_disposed || !_pending) {
        return;
    }
    // Without an isVisible hook the view counts as visible.
    const bool visible = _foreground && _applicationActive && (!_hooks.isVisible || _hooks.isVisible());
    if (!visible) {
        schedule();  // the same pause again, until the view is back
        return;
    }
    // Both fields are settled before the hook runs, because it may call failed() or succeeded()
    // directly; changing them afterwards would overwrite that outcome.
    _pending = false;
    ++_attempts;
    _hooks.retry();
}

}  // namespace corvena::media
