/*
 * Decides what follows a dropped room: an outcome that fails the meeting, or a timed rejoin with a
 * notice. The timer handle doubles as the waiting flag, and the retry count lasts until
 * connected() clears it.
 */
#include "core/calls/meeting_reconnect.h"

namespace corvena::calls {

namespace {

constexpr int kMaxRetries = 2;
constexpr std::chrono::milliseconds kRetryStep{1200};

}  // namespace

MeetingReconnect::MeetingReconnect(std::shared_ptr<api::TimerSource> timers, std::function<void()> rejoin)
    : _timers(std::move(timers)), _rejoin(std::move(rejoin)) {}

MeetingReconnect::Outcome MeetingReconnect::disconnected(const QString& reason, bool joinRunning) {
    if (reason == u"participantRemoved") {
        _timer.reset();
        return {std::nullopt, QStringLiteral("你已被移出本次会议"), true};
    }
    if (reason == u"roomDeleted") {
        _timer.reset();
        return {std::nullopt, QStringLiteral("会议已结束"), true};
    }
    // The member's own leave never retries.
    if (reason != u"clientInitiated" && _retries < kMaxRetries && !joinRunning && !_timer) {
        ++_retries;
        _timer = _timers->start(kRetryStep * _retries, false, [this] {
            // Cleared before the rejoin, so waiting() is already false and a drop during the new
            // join can be judged afresh.
            _timer.reset();
            if (_rejoin) {
                _rejoin();
            }
        });
        return {QStringLiteral("网络切换，正在自动重连…"), std::nullopt, false};
    }
    // Also reached while a join runs or a retry waits; the waiting retry is then dropped, but
    // _retries keeps its count.
    _timer.reset();
    return {std::nullopt, QStringLiteral("会议连接已断开，请重试连接"), false};
}

void MeetingReconnect::connected() {
    _timer.reset();
    _retries = 0;
}

}  // namespace corvena::calls
