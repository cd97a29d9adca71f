/*
 * Holds the zoom, pan and chrome visibility behind a full-screen view. Sizes and gestures come in
 * through the setters and invokable methods, which update the numbers and emit changed() so that
 * bindings read them again. Pan is the offset of the picture's centre from the area's centre, so
 * 0, 0 means centred. Hiding the chrome rests on one single-shot timer whose handle sits in
 * _autoHide; arming again replaces that handle.
 */
#include "ui/calls/meeting_screen_viewer_state.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace corvena::ui {

MeetingScreenViewerState::MeetingScreenViewerState(QObject* parent) : QObject(parent) {}

MeetingScreenViewerState::~MeetingScreenViewerState() {
    _autoHide.reset();
}

void MeetingScreenViewerState::open() {
    _opened = true;
    armAutoHide();
}

void MeetingScreenViewerState::armAutoHide() {
    if (!_timers) {
        _timers = api::TimerSource::qt();
    }
    const QPointer<MeetingScreenViewerState> self(this);
    _autoHide = _timers->start(kAutoHide, false, [self] {
        if (!self) {
            return;
        }
        // Emptying the member first makes autoHidePending() false by the time changed() is
        // emitted.
        auto handle = std::move(self->_autoHide);  // this timer ends here
        if (self->_chromeVisible) {
            self->_chromeVisible = false;
            emit self->changed();
        }
    });
}

void MeetingScreenViewerState::setUserId(const QString& userId) {
    if (userId == _userId) {
        return;
    }
    // The first id set before open() is only stored; the countdown waits for open().
    const bool first = _userId.isEmpty() && !_opened;
    _userId = userId;
    if (!first) {
        // Must precede reset(), which arms the timer only while the chrome is shown.
        _chromeVisible = true;
        reset();
        armAutoHide();
    }
    emit changed();
}

void MeetingScreenViewerState::setAreaWidth(double width) {
    _width = width;
    clampPan();
    emit changed();
}

void MeetingScreenViewerState::setAreaHeight(double height) {
    _height = height;
    clampPan();
    emit changed();
}

void MeetingScreenViewerState::tap() {
    _chromeVisible = !_chromeVisible;
    if (_chromeVisible) {
        armAutoHide();
    } else {
        _autoHide.reset();
    }
    emit changed();
}

void MeetingScreenViewerState::reset() {
    _scale = 1.0;
    _panX = 0;
    _panY = 0;
    if (_chromeVisible) {
        armAutoHide();
    }
    emit changed();
}

void MeetingScreenViewerState::zoomBy(double factor, double x, double y) {
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0) || !std::isfinite(factor)) {
        return;
    }
    // The ratio is taken after clamping: scale 4 with factor 2 stops at 5, so the pan is worked
    // out with 1.25, not 2.
    const double next = std::clamp(_scale * factor, kMinScale, kMaxScale);
    // The point under the pointer stays where it is.
    const double applied = next / _scale;
    // With width 800, x 600, pan 0 and a step from 1x to 2x, cx is 200 and the pan becomes 200 -
    // 200 * 2 = -200.
    const double cx = x - _width / 2;
    const double cy = y - _height / 2;
    _panX = cx - (cx - _panX) * applied;
    _panY = cy - (cy - _panY) * applied;
    _scale = next;
    clampPan();
    emit changed();
}

void MeetingScreenViewerState::wheel(double angleDelta, double x, double y) {
    // One notch of 120 gives about 1.2, and -120 gives its reciprocal, so opposite notches cancel
    // out between the limits.
    zoomBy(std::pow(1.0015, angleDelta), x, y);
}

void MeetingScreenViewerState::panBy(double dx, double dy) {
    _panX += dx;
    _panY += dy;
    clampPan();
    emit changed();
}

void MeetingScreenViewerState::clampPan() {
    // The zoomed screen always covers the area it was shown in.
    const double maxX = std::max(0.0, _width * (_scale - 1) / 2);
    const double maxY = std::max(0.0, _height * (_scale - 1) / 2);
    // Width 800 at 2x allows -400 to 400; at 1x the limit is 0, which centres the picture again.
    _panX = std::clamp(_panX, -maxX, maxX);
    _panY = std::clamp(_panY, -maxY, maxY);
}

void MeetingScreenViewerState::close() {
    _autoHide.reset();
    emit closeRequested();
}

}  // namespace corvena::ui
