/*
 * Shows a notice's content for a limited time and starts that time again whenever an input really
 * changes. Construction and both property setters end in _arm, so a new notice is already shown
 * and, unless made persistent, counting down.
 */
#include "ui/kit/transient_notice_state.h"

namespace corvena::ui {

TransientNoticeState::TransientNoticeState(QObject* parent)
    : TransientNoticeState(api::TimerSource::qt(), parent) {}

TransientNoticeState::TransientNoticeState(std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent), _timers(std::move(timers)) {
    _arm();
}

TransientNoticeState::~TransientNoticeState() = default;

void TransientNoticeState::setMessage(const QVariant& message) {
    if (message == _message) {
        return;
    }
    _message = message;
    emit messageChanged();
    _arm();
}

void TransientNoticeState::setPersistent(bool persistent) {
    if (persistent == _persistent) {
        return;
    }
    _persistent = persistent;
    emit persistentChanged();
    _arm();
}

void TransientNoticeState::_arm() {
    // Reset before the branch, so a notice that turned persistent keeps no handle of an earlier
    // countdown.
    _timer.reset();
    setVisible(true);
    if (!_persistent) {
        _timer = _timers->start(kShownFor, false, [this] { setVisible(false); });
    }
}

void TransientNoticeState::setVisible(bool visible) {
    if (visible != _visible) {
        _visible = visible;
        emit shownChanged();
    }
}

}  // namespace corvena::ui
