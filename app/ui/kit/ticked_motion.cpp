/*
 * Drives looping animations from one timer per QML engine instead of one for each loop. A motion
 * that is running and has a target attaches to its engine's ticker, which hands every attached
 * motion the same clock reading; `step` turns the time passed into a position within the period
 * and publishes it as a phase from 0 up to, but not including, 1. The timer stops when the last
 * motion detaches.
 */
#include "ui/kit/ticked_motion.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <algorithm>

#include "ui/kit/shown_rect.h"

namespace corvena::ui {

MotionTicker::MotionTicker(QObject* parent) : QObject(parent) {
    _clock.start();
    _timer.setInterval(kIntervalMs);
    // Coarse: the steps need no precision, and a coarse timer wakes the process less.
    _timer.setTimerType(Qt::CoarseTimer);
    connect(&_timer, &QTimer::timeout, this, &MotionTicker::_tick);
}

// Gives null for an object that belongs to no engine. A new ticker becomes the engine's child,
// which is how later calls find it and what ends its life.
MotionTicker* MotionTicker::of(QObject* context) {
    QQmlEngine* engine = context != nullptr ? qmlEngine(context) : nullptr;
    if (engine == nullptr) {
        return nullptr;
    }
    if (auto* ticker = engine->findChild<MotionTicker*>(QString(), Qt::FindDirectChildrenOnly)) {
        return ticker;
    }
    return new MotionTicker(engine);
}

void MotionTicker::attach(TickedMotion* motion) {
    _motions.insert(motion);
    // Starting an active timer would begin its interval again and delay the loops already
    // attached.
    if (!_timer.isActive()) {
        _timer.start();
    }
}

void MotionTicker::detach(TickedMotion* motion) {
    _motions.remove(motion);
    if (_motions.isEmpty()) {
        _timer.stop();
    }
}

void MotionTicker::_tick() {
    const qint64 now = elapsedMs();
    // A step may stop a loop, which detaches it.
    const QList<TickedMotion*> motions = _motions.values();
    for (TickedMotion* motion : motions) {
        // The copy may hold a motion that an earlier step detached or destroyed, so membership is
        // checked before the pointer is used.
        if (_motions.contains(motion)) {
            motion->step(now);
        }
    }
}

TickedMotion::TickedMotion(QObject* parent) : QObject(parent) {}

TickedMotion::~TickedMotion() {
    if (_ticker) {
        _ticker->detach(this);
    }
}

void TickedMotion::setTarget(QQuickItem* target) {
    if (_target == target) {
        return;
    }
    if (_target) {
        disconnect(_target, nullptr, this, nullptr);
    }
    _target = target;
    if (_target) {
        connect(_target, &QObject::destroyed, this, &TickedMotion::_sync);
    }
    emit targetChanged();
    _sync();
}

void TickedMotion::setPeriod(int ms) {
    // At least 1, because the period is a divisor here and in `step`.
    ms = std::max(ms, 1);
    if (_period != ms) {
        _period = ms;
        _position %= _period;
        emit periodChanged();
    }
}

void TickedMotion::setRunning(bool running) {
    if (_running != running) {
        _running = running;
        emit runningChanged();
        _sync();
    }
}

void TickedMotion::setHoldPhase(bool hold) {
    if (_holdPhase != hold) {
        _holdPhase = hold;
        emit holdPhaseChanged();
    }
}

void TickedMotion::_sync() {
    const bool wanted = _running && _target;
    if (wanted && !_ticker) {
        _ticker = MotionTicker::of(this);
        if (_ticker) {
            _ticker->attach(this);
        }
        // Marks that there is no earlier step, so the first one after attaching adds no time.
        _lastStep = -1;
    } else if (!wanted && _ticker) {
        _ticker->detach(this);
        _ticker = nullptr;
    }
    // Losing only the target keeps the position; stopping without a hold rewinds to 0.
    if (!_running && !_holdPhase) {
        _position = 0;
        _setPhase(0);
    }
}

void TickedMotion::step(qint64 nowMs) {
    if (!_running || !_target) {
        return;
    }
    // A loop out of sight keeps its place: it resumes where it stood.
    const qint64 since = _lastStep < 0 ? 0 : nowMs - _lastStep;
    // Stored before the visibility check, so time spent out of sight is used up and not added on
    // return.
    _lastStep = nowMs;
    if (since <= 0 || !windowAwake(_target) || shownRect(_target).isEmpty()) {
        return;
    }
    // After a stall the loop goes on from one step further, not from where the clock got to.
    _position = (_position + std::min<qint64>(since, 3 * MotionTicker::kIntervalMs)) % _period;
    // With a period of 1000, position 950 and 100 ms more (if under the cap) wrap to 50, a phase
    // of 0.05. The cast avoids an integer division, which would give 0.
    _setPhase(qreal(_position) / _period);
}

void TickedMotion::_setPhase(qreal phase) {
    if (_phase != phase) {
        _phase = phase;
        emit phaseChanged();
    }
}

// An exposed window that is not the active one counts as asleep too, so its loops pause.
bool TickedMotion::windowAwake(const QQuickItem* item) {
    const QQuickWindow* window = item != nullptr ? item->window() : nullptr;
    return window != nullptr && window->isExposed() && window->isActive() &&
           window->visibility() != QWindow::Minimized && window->visibility() != QWindow::Hidden;
}

}  // namespace corvena::ui
