/*
 * Carries one invitation from show() to an answer or its expiry. show() stores the end time,
 * alerts the desktop and starts a one-second tick; the seconds left are worked out from the clock
 * on each read, so a late tick does not shift the end. answer() closes the dialog first, then
 * send() passes the decision to the controller and reports the outcome through the notice.
 */
#include "ui/calls/speak_invitation_state.h"

#include <algorithm>
#include <chrono>

#include "core/api/api_failure_status.h"
#include "core/calls/call_controller.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

SpeakInvitationState::SpeakInvitationState(SpeakInvitationServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
}

SpeakInvitationState::~SpeakInvitationState() = default;

qint64 SpeakInvitationState::remainingSeconds() const {
    const qint64 seconds = _services.clock->now().secsTo(_expiresAt);
    // An end 60 s away reads 45 until less than that is left, and a past end reads 0.
    return std::clamp<qint64>(seconds, 0, kLongestSeconds);
}

QString SpeakInvitationState::remainingText() const {
    return QStringLiteral("邀请将在 ") + QString::number(remainingSeconds()) +
           QStringLiteral(" 秒 后自动失效");
}

void SpeakInvitationState::show(const QDateTime& expiresAt) {
    // A missing alive callback counts as a live page.
    if (_open || (_services.alive && !_services.alive())) {
        return;
    }
    _open = true;
    _expiresAt = expiresAt;
    detachQuietly(this, alertDesktop(), "speak invitation alert");
    // Without a timer source the countdown is not redrawn and the dialog stays open until it is
    // answered.
    if (_services.timers) {
        // Redrawn every second; it closes by itself when no time is left.
        _tick = _services.timers->start(std::chrono::seconds(1), true, [this] {
            if (remainingSeconds() <= 0) {
                close();
            } else {
                emit changed();
            }
        });
    }
    emit changed();
}

OwnedTask<void> SpeakInvitationState::alertDesktop() {
    const QString chatId = _services.controller ? _services.controller->chatId() : QString();
    auto alerting = alertMeetingDesktop(
        _services, _alive, QStringLiteral("主持人邀请你上麦"),
        QStringLiteral("请点击返回会议室回应上麦邀请（45 秒内有效）"), chatId,
        QStringLiteral("speak-invite-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    co_await std::move(alerting);
}

void SpeakInvitationState::answer(bool accept) {
    if (!_open) {
        return;
    }
    // Closing before sending stops the tick and clears _open, so a second click sends nothing.
    close();
    if (_services.alive && !_services.alive()) {
        return;
    }
    detachQuietly(this, send(accept ? QStringLiteral("accept") : QStringLiteral("reject")),
                  "speak invitation answer");
}

OwnedTask<void> SpeakInvitationState::send(QString decision) {
    // This object may be destroyed while the reply is awaited. The weak pointer lives in the
    // coroutine and can still be asked afterwards, when members may be gone.
    const std::weak_ptr<bool> alive = _alive;
    if (!_services.controller) {
        co_return;
    }
    _answering = true;
    emit changed();
    QString text;
    try {
        auto answering = _services.controller->respondSpeakInvitation(decision);
        co_await std::move(answering);
        text = decision == u"accept" ? QStringLiteral("已获得上麦权限，请主动开启麦克风")
                                     : QStringLiteral("已拒绝上麦邀请");
    } catch (...) {
        // A failure becomes notice text instead of leaving the coroutine, so _answering is cleared
        // after a refusal as well.
        text = api::failureMessage(std::current_exception(), QStringLiteral("邀请处理失败，请重试"));
    }
    // Up to here only locals are used after the wait; members may be touched only once this check
    // has passed.
    if (alive.expired()) {
        co_return;
    }
    _answering = false;
    emit changed();
    if (_services.notice) {
        _services.notice(text);
    }
}

void SpeakInvitationState::close() {
    _tick.reset();
    if (_open) {
        _open = false;
        emit changed();
    }
}

}  // namespace corvena::ui
