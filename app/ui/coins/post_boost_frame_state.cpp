/*
 * Tracks whether a post's boost is still running and whether its frame is on screen. Setting the
 * time sources or the expiry goes through _scheduleExpiry(), which recomputes _active and starts a
 * timer for the end. Setters emit changed() only on a real change.
 */
#include "ui/coins/post_boost_frame_state.h"

#include <QPointer>
#include <QTimer>

namespace corvena::ui {

PostBoostFrameState::PostBoostFrameState(QObject* parent) : QObject(parent) {}

PostBoostFrameState::~PostBoostFrameState() = default;

void PostBoostFrameState::setTime(std::shared_ptr<const Clock> clock,
                                  std::shared_ptr<api::TimerSource> timers) {
    // A missing clock or timer source falls back to the system ones.
    _clock = clock ? std::move(clock) : Clock::system();
    _timers = timers ? std::move(timers) : api::TimerSource::qt();
    _scheduleExpiry();
}

void PostBoostFrameState::setExpiresAt(const QDateTime& value) {
    if (_expiresAt == value) {
        return;
    }
    _expiresAt = value;
    _scheduleExpiry();
}

void PostBoostFrameState::setAnimation(bool value) {
    if (_animation != value) {
        _animation = value;
        emit changed();
    }
}

void PostBoostFrameState::setReducedMotion(bool value) {
    if (_reducedMotion != value) {
        _reducedMotion = value;
        emit changed();
    }
}

void PostBoostFrameState::place(qreal top, qreal height, qreal screenHeight) {
    if (screenHeight <= 0) {
        return;
    }
    // Partly visible counts: top -50 with height 60 ends at 10 and is on screen, with height 40 it
    // ends at -10 and is not.
    const bool visible = top + height > 0 && top < screenHeight;
    if (visible != _onScreen) {
        _onScreen = visible;
        emit changed();
    }
}

void PostBoostFrameState::_refreshActive() {
    // An expiry equal to the current time already counts as over.
    const bool active = _expiresAt.isValid() && _expiresAt > _clock->now();
    if (active != _active) {
        _active = active;
        emit changed();
    }
}

// One timer for the time left; an expiry in the past starts none.
void PostBoostFrameState::_scheduleExpiry() {
    _expiry.reset();
    _refreshActive();
    if (!_active) {
        return;
    }
    const qint64 left = std::max<qint64>(0, _clock->now().msecsTo(_expiresAt));
    const QPointer<PostBoostFrameState> self(this);
    _expiry = _timers->start(std::chrono::milliseconds(left), false, [self] {
        if (self) {
            self->_refreshActive();
            // A timer may fire a little early: arm again for what is left, once this callback ended.
            if (self->_active) {
                // Calling _scheduleExpiry() directly would reset _expiry, the timer whose callback
                // is still running.
                QTimer::singleShot(0, self, [self] {
                    if (self) {
                        self->_scheduleExpiry();
                    }
                });
            }
        }
    });
}

}  // namespace corvena::ui
