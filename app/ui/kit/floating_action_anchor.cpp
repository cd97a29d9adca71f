/*
 * Keeps the position and clock time of the newest press in one watched window. Moving the watch
 * shifts the event filter to the other window, the filter overwrites the stored press, and recent
 * hands it out until its age reaches the limit.
 */
#include "ui/kit/floating_action_anchor.h"

#include <QPointerEvent>
#include <QQuickWindow>

namespace corvena::ui {

FloatingActionAnchor::FloatingActionAnchor(std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), _clock(std::move(clock)) {}

FloatingActionAnchor::~FloatingActionAnchor() {
    watch(nullptr);
}

void FloatingActionAnchor::watch(QQuickWindow* window) {
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = window;
    if (window != nullptr) {
        window->installEventFilter(this);
    }
}

std::optional<QPointF> FloatingActionAnchor::recent() const {
    if (!_last) {
        return std::nullopt;
    }
    // The cast drops the fraction: 2999 ms counts as 2 s and still passes, 3000 ms does not.
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(_clock->elapsed() - _last->at);
    if (passed >= kRecentFor) {
        return std::nullopt;
    }
    return _last->position;
}

bool FloatingActionAnchor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->isPointerEvent()) {
        const auto* pointer = static_cast<const QPointerEvent*>(event);
        if (pointer->isBeginEvent()) {
            for (const QEventPoint& point : pointer->points()) {
                if (point.state() == QEventPoint::Pressed) {
                    _last = Press{point.scenePosition(), _clock->elapsed()};
                }
            }
        }
    }
    // The base filter answers false, so the event goes on to the window.
    return QObject::eventFilter(watched, event);
}

}  // namespace corvena::ui
