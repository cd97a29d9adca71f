/*
 * Turns rate-limit notices into a single `showing` flag for the dialog. A notice raises it if the
 * checks on time, open dialog and attached views pass; closing the dialog or detaching the last
 * view lowers it.
 */
#include "ui/kit/rate_limit_boundary.h"

#include "core/api/records/client_records.h"

namespace corvena::ui {

RateLimitBoundary::RateLimitBoundary(std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), _clock(std::move(clock)) {}

RateLimitBoundary::~RateLimitBoundary() {
    disconnect(_subscription);
}

void RateLimitBoundary::subscribe(api::RateLimitEvents* events) {
    disconnect(_subscription);
    if (events != nullptr) {
        _subscription = connect(events, &api::RateLimitEvents::notice, this, &RateLimitBoundary::_show);
    }
}

void RateLimitBoundary::attachView() {
    ++_views;
}

void RateLimitBoundary::detachView() {
    if (_views > 0 && --_views == 0) {
        // Its dialog went with it.
        setShowing(false);
    }
}

void RateLimitBoundary::closed() {
    setShowing(false);
}

void RateLimitBoundary::_show() {
    const std::chrono::milliseconds now = _clock->elapsed();
    // A dropped notice leaves the time untouched. After a dialog opened at 10000 ms, a notice at
    // 14999 is dropped and one at 15000 shows, if the first was closed.
    if (_showing || (_lastShown && now - *_lastShown < kMinimumGap) || _views == 0) {
        return;
    }
    _lastShown = now;
    setShowing(true);
}

void RateLimitBoundary::setShowing(bool showing) {
    if (showing != _showing) {
        _showing = showing;
        emit showingChanged();
    }
}

}  // namespace corvena::ui
