/*
 * Keeps at most one toast and the timer that removes it. Each form of show() ends in the first
 * one, which clears the old toast, stores the new one and starts its timer, while hide() drops
 * both.
 */
#include "ui/kit/app_notice.h"

namespace corvena::ui {

AppNotice::AppNotice(std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent), _timers(std::move(timers)) {}

AppNotice::~AppNotice() = default;

void AppNotice::show(NoticeDescription notice) {
    hide();
    notice.duration.reset();
    _current = std::move(notice);
    // The timer's callback carries the serial of its own toast, so a late call from an earlier
    // timer cannot hide a newer one.
    const int serial = ++_serial;
    _timer = _timers->start(kShownFor, false, [this, serial] {
        if (serial == _serial) {
            hide();
        }
    });
    emit changed();
}

void AppNotice::show(const QString& text) {
    show(NoticeDescription{.text = text, .action = std::nullopt, .duration = std::nullopt});
}

void AppNotice::show(const QString& text, const QString& actionLabel, std::function<void()> action) {
    show(NoticeDescription{
        .text = text, .action = NoticeAction{actionLabel, std::move(action)}, .duration = std::nullopt});
}

void AppNotice::hide() {
    _timer.reset();
    if (_current) {
        _current.reset();
        emit changed();
    }
}

void AppNotice::activateAction() {
    if (!hasAction()) {
        return;
    }
    // Taken out first: the callback may show a new toast.
    const std::function<void()> callback = std::move(_current->action->callback);
    // With the toast gone, a second press finds no action and does nothing.
    hide();
    if (callback) {
        callback();
    }
}

}  // namespace corvena::ui
