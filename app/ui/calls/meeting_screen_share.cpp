// The own screen share of a meeting member: start with its checks, source
// picker, registration and rollback; pause, resume, stop; the stop the
// server has not confirmed yet and its retry.
#include <QDebug>

#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"
#include "core/media/avatar_diagnostics.h"
#include "ui/calls/meeting_controls_state.h"

namespace corvena::ui {

namespace values = calls::meeting;

namespace {

// The local capture refused (the media layer), as opposed to the server or the room's grants.
class CaptureFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Matches regardless of case, as the text is lowered first: "Permission denied" and "Not Allowed"
// both count. The start uses the answer twice, to decide whether to keep an error's type and to
// pick the final notice.
bool mentionsPermission(const QString& text) {
    const QString lower = text.toLower();
    return lower.contains(u"permission") || lower.contains(u"not allowed") || lower.contains(u"insufficient");
}

}  // namespace

OwnedTask<> MeetingControlsState::startScreenShare() {
    auto step = [](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        auto running = self->runStartScreenShare();
        co_await std::move(running);
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

// Runs in order: refusals that touch nothing, the source picker, camera off, capture on,
// registration with the server, then the page flags. A failure from the camera step onwards lands
// in one cleanup path that stops the capture, brings the camera back and undoes the registration.
OwnedTask<> MeetingControlsState::runStartScreenShare() {
    // Becomes null if this object is destroyed while a co_await is suspended. The tests of self
    // after the session and controller awaits end the coroutine before it touches members again.
    const QPointer<MeetingControlsState> self(this);
    auto& media = _services.policy->media();
    auto* controller = _controller.data();
    // Managing the meeting waives only the next two checks, on speaking and on the camera right.
    // The tier, platform, quota and stream limit checks further down apply to managers too.
    const bool manage = controller->canManageGroupMeeting();
    if (!manage && !controller->groupCanSpeak()) {
        notice(QStringLiteral("仅主持人或被主持人邀请上麦的成员可以投屏"));
        co_return;
    }
    if (!manage && !values::cameraAllowed(*controller)) {
        notice(QStringLiteral("主持人已关闭上麦成员的摄像头和投屏权限"));
        co_return;
    }
    if (values::screenTierBlocked(*controller)) {
        notice(QStringLiteral("摄像头/投屏是会员权益，请升级会员后开启"));
        co_return;
    }
    if (!values::screenShareAllowed(*controller)) {
        notice(QStringLiteral("平台或群组已关闭投屏"));
        co_return;
    }
    if (values::videoQuotaExhausted(*controller)) {
        notice(QStringLiteral("主持人本月视频/投屏额度已用完，请先购买加时包后再开启"));
        co_return;
    }
    const int limit = values::maxActiveVideoStreams(*controller);
    // A member whose camera is on skips the limit, because the start switches that camera off and
    // so swaps one stream for another. With a limit of 4 and 4 active streams, a member sending
    // nothing is refused; with 3 active the start goes on.
    if (!media.cameraOn && !media.screenSharing && values::activeVideoStreamCount(*controller) >= limit) {
        notice(QStringLiteral("当前会议最多同时开启 ") + QString::number(limit) +
               QStringLiteral(" 路摄像头或投屏，请等待他人关闭后再试"));
        co_return;
    }
    if (media.screenSharing || _screenShareStarting) {
        co_return;
    }
    // Set before the first co_await, so a second start made while the picker is open returns
    // silently above. Exits that leave this object alive must clear it again, or later starts
    // would be ignored without a notice.
    _screenShareStarting = true;
    // These two tell the rollback what the server may know: neither set means it was never asked,
    // sent alone means the outcome may be unknown, and both mean the share is registered.
    bool sent = false;
    bool confirmed = false;
    if (!values::canShareScreen(*controller)) {
        _screenShareStarting = false;
        notice(QStringLiteral("会议媒体权限尚未就绪，请稍后重试"));
        co_return;
    }
    auto choosing = chooseScreenSource();
    const auto chosen = co_await std::move(choosing);
    if (!chosen || !alive()) {
        _screenShareStarting = false;
        co_return;
    }
    // Taken once, so switching the camera off, starting the share and restoring the camera all
    // work with the same participant count.
    const int count = participantCount();
    const bool cameraWasOn = media.cameraOn;
    std::exception_ptr failure;
    try {
        // A failure to switch the camera off is ignored and the share is still tried. The cameraOn
        // flag stays as it was until the share succeeds or the cleanup sets it.
        if (cameraWasOn) {
            try {
                auto off = _session->setCameraEnabled(false, count);
                co_await std::move(off);
            } catch (const std::exception&) {
            }
            if (!self) {
                co_return;
            }
        }
        try {
            const auto profile = videoProfile();
            auto starting = _session->startScreenShare(chosen->first, chosen->second.id, count, profile);
            co_await std::move(starting);
        } catch (const api::ApiException&) {
            throw;
        } catch (const std::exception& refused) {
            // A permission error keeps its own type, so the final notice can say that rights are
            // still syncing. Other errors become CaptureFailure, whose notice asks the user to
            // choose another screen or window.
            if (mentionsPermission(QString::fromUtf8(refused.what()))) {
                throw;
            }
            throw CaptureFailure(refused.what());
        }
        if (!self) {
            co_return;
        }
        // Rights were checked before the picker, but they can change while the user chooses and
        // the capture starts. Throwing here, rather than returning, sends the running capture
        // through the cleanup below.
        if (!values::canShareScreen(*_controller)) {
            throw api::ApiException(403, QStringLiteral("会议媒体权限已变更，请重新申请上麦"));
        }
        // This 409 is raised locally while sent is still false, so the rollback sends no
        // screen_stop for a share the server never heard of.
        if (_controller->busy()) {
            throw api::ApiException(409, QStringLiteral("会议状态正在同步，请稍后重试"));
        }
        // Set before the call rather than after it, so that a request that fails midway is treated
        // as possibly registered.
        sent = true;
        auto registering = _controller->meetingAction(QStringLiteral("screen_start"));
        co_await std::move(registering);
        confirmed = true;
        if (!self) {
            co_return;
        }
        if (alive()) {
            // The camera was switched off above, so its flag follows only now that the share is
            // confirmed. Clearing screenStopUnconfirmed also drops an earlier stop still waiting
            // for its retry, since the server now holds a new share.
            media.cameraOn = false;
            media.screenSharing = true;
            media.screenSharePaused = false;
            media.screenStopUnconfirmed = false;
            media.preferParticipantsGrid = false;
            media.selectedScreenShareUserId = _controller->userId();
            _services.policy->syncLiveKitSubscriptions();
            _screenShareStarting = false;
            redraw();
            notice(QStringLiteral("屏幕共享已开始，参会人可点击你的投屏观看"));
        }
        _screenShareStarting = false;
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is stored and the
        // cleanup, which has to wait, runs after the block.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    try {
        // Runs even when the capture itself was refused. stopOwnCapture swallows ordinary
        // exceptions, so a failed stop does not keep the camera and the registration from being
        // put right.
        auto stopping = stopOwnCapture();
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
        // The camera the start switched off comes back, so the flag and the track agree.
        if (cameraWasOn) {
            bool restored = true;
            try {
                const auto profile = videoProfile();
                auto on = _session->setCameraEnabled(true, count, profile);
                co_await std::move(on);
            } catch (const std::exception&) {
                // If the camera does not come back, cameraOn ends up false instead of showing a
                // camera that sends nothing.
                restored = false;
            }
            if (!self) {
                co_return;
            }
            media.cameraOn = restored;
        }
        media.screenSharing = false;
        redraw();
        auto rollingBack = rollbackRegistration(failure, sent, confirmed);
        const bool ok = co_await std::move(rollingBack);
        if (!self) {
            co_return;
        }
        QString text;
        try {
            // Rethrown only to choose the text by type. CaptureFailure has to be caught before
            // std::exception, its base, or its own notice would never show. When ok is false, the
            // capture, server and permission texts also mention the failed cleanup.
            std::rethrow_exception(failure);
        } catch (const CaptureFailure&) {
            text = QStringLiteral("无法共享屏幕，请重新选择屏幕或窗口") +
                   (ok ? QString() : QStringLiteral("；状态清理失败，可点击重试"));
        } catch (const api::ApiException& refused) {
            text = refused.message() + (ok ? QString() : QStringLiteral("；投屏状态清理失败，可点击重试"));
        } catch (const std::exception& other) {
            const QString what = QString::fromUtf8(other.what());
            qDebug().noquote() << "livekit screen share start failed: " +
                                      media::AvatarDiagnostics::redact(what);
            if (mentionsPermission(what)) {
                text = ok ? QStringLiteral("投屏权限同步中，请稍后重试")
                          : QStringLiteral("投屏权限同步中，状态清理失败，可点击重试");
            } else {
                text = QStringLiteral("屏幕共享未启动，请确认选择了有效的屏幕或窗口");
            }
        } catch (...) {
            text = QStringLiteral("屏幕共享未启动，请确认选择了有效的屏幕或窗口");
        }
        _screenShareStarting = false;
        notice(text);
    } catch (...) {
        // An exception that escapes the cleanup still frees the start flag before it travels on,
        // so the share button keeps working.
        if (self) {
            _screenShareStarting = false;
        }
        throw;
    }
}

// Keeps _ownStops above zero while a stop requested here is under way. It is a counter because
// stops can overlap: two of them take it to 1, 2, 1 and 0. Swallowing the session's std::exception
// lets the decrement still be reached.
OwnedTask<> MeetingControlsState::stopOwnCapture() {
    if (!_session) {
        co_return;
    }
    const QPointer<MeetingControlsState> self(this);
    ++_ownStops;
    try {
        auto stopping = _session->stopScreenShare();
        co_await std::move(stopping);
    } catch (const std::exception&) {
    }
    if (self) {
        --_ownStops;
    }
}

OwnedTask<> MeetingControlsState::endOwnShare() {
    const QPointer<MeetingControlsState> self(this);
    auto stopping = stopOwnCapture();
    co_await std::move(stopping);
    auto& media = _services.policy->media();
    media.screenSharing = false;
    media.screenSharePaused = false;
}

// Returns true when nothing is left registered. An unsent request, or one refused with a status
// from 400 to 499, needs no undo. A 500, an error that is not an ApiException, or a failure after
// confirmation leads to a screen_stop, because the server may hold the share.
OwnedTask<bool> MeetingControlsState::rollbackRegistration(std::exception_ptr failure, bool sent,
                                                           bool confirmed) {
    if (!sent) {
        co_return true;
    }
    if (!confirmed) {
        try {
            std::rethrow_exception(failure);
        } catch (const api::ApiException& refused) {
            // The server refused the share: nothing was registered.
            if (refused.statusCode() >= 400 && refused.statusCode() <= 499) {
                co_return true;
            }
        } catch (...) {
        }
    }
    auto syncing = syncScreenStop();
    co_return co_await std::move(syncing);
}

// Yields whether to share audio together with the chosen source. An empty answer means there was
// nothing to offer, the page had gone, another sheet was open or no valid choice was made; only
// the first of these shows a notice.
OwnedTask<std::optional<std::pair<bool, calls::LiveKitDesktopSource>>>
MeetingControlsState::chooseScreenSource() {
    using Answer = std::optional<std::pair<bool, calls::LiveKitDesktopSource>>;
    const QPointer<MeetingControlsState> self(this);
    std::vector<calls::LiveKitDesktopSource> list;
    if (_services.desktopSources) {
        auto listing = _services.desktopSources();
        list = co_await std::move(listing);
        if (!self) {
            co_return Answer{};
        }
    }
    if (list.empty()) {
        notice(QStringLiteral("没有找到可共享的屏幕或窗口"));
        co_return Answer{};
    }
    if (!alive() || !_sheet.isEmpty()) {
        co_return Answer{};
    }
    // Rows and sources must keep the same order and length, because the picker answers with a row
    // index that is looked up in _sourceList.
    _sourceList = std::move(list);
    _sourceRows.clear();
    for (std::size_t i = 0; i < _sourceList.size(); ++i) {
        const auto& source = _sourceList[i];
        // Counts through the whole list, not per kind: an unnamed window listed right after one
        // screen is titled with 2, not 1.
        const QString position = QString::number(static_cast<int>(i) + 1);
        _sourceRows.push_back(QVariantMap{
            {QStringLiteral("title"),
             !source.name.isEmpty()
                 ? source.name
                 : (source.isScreen ? QStringLiteral("屏幕 ") : QStringLiteral("窗口 ")) + position},
            {QStringLiteral("subtitle"),
             source.isScreen ? QStringLiteral("整个桌面（推荐 · 切换任意软件、网页或 PPT 均持续展示）")
                             : QStringLiteral("单个应用窗口（若被其他软件完全遮挡或最小化，画面可能暂停）")},
            {QStringLiteral("isScreen"), source.isScreen}});
    }
    // Audio starts switched off each time the picker opens, so an earlier choice does not carry
    // over into a new share.
    _shareAudio = false;
    // Must exist before the sheet opens, because chooseSource ignores a pick when there is no
    // pending choice.
    _sourceChoice = std::make_shared<api::AsyncResult<std::optional<int>>>();
    auto waiting = api::AsyncResult<std::optional<int>>::wait(_sourceChoice);
    openSheet(QStringLiteral("source"));
    const std::optional<int> index = co_await std::move(waiting);
    // With three sources only 0 to 2 pass; a missing index, -1 or 3 counts as no choice.
    if (!self || !index || *index < 0 || *index >= static_cast<int>(_sourceList.size())) {
        co_return Answer{};
    }
    // The audio switch is read after the pick, so changes made while the sheet was open are
    // included.
    co_return Answer{std::pair{_shareAudio, _sourceList[static_cast<std::size_t>(*index)]}};
}

void MeetingControlsState::setShareAudio(bool on) {
    if (_shareAudio != on) {
        _shareAudio = on;
        emit changed();
    }
}

void MeetingControlsState::chooseSource(int index) {
    if (_sheet != u"source" || !_sourceChoice) {
        return;
    }
    // Moving the pointer out leaves _sourceChoice null, so one pick is answered only once. The
    // value is set last, so the waiting coroutine goes on with the sheet already closed.
    auto choice = std::move(_sourceChoice);
    closeSheet();
    choice->setValue(index);
}

// Ends the local capture and redraws before telling the server, so a slow or failing connection
// does not delay the end of the share. A later call finds screenSharing false and returns early,
// which is why an unconfirmed stop has its own retry.
OwnedTask<> MeetingControlsState::stopScreenShare() {
    auto step = [](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        auto& media = self->_services.policy->media();
        if (!media.screenSharing) {
            co_return;
        }
        auto ending = self->endOwnShare();
        co_await std::move(ending);
        if (!self) {
            co_return;
        }
        self->redraw();
        auto syncing = self->syncScreenStop();
        const bool ok = co_await std::move(syncing);
        if (self) {
            self->notice(ok ? QStringLiteral("投屏已结束")
                            : QStringLiteral("本机投屏已停止，但状态同步失败；可点击重试"));
        }
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

OwnedTask<> MeetingControlsState::pauseScreenShare() {
    auto pausing = setScreenSharePaused(true);
    co_await std::move(pausing);
}

OwnedTask<> MeetingControlsState::resumeScreenShare() {
    auto resuming = setScreenSharePaused(false);
    co_await std::move(resuming);
}

// Switches the track first and then tells the server; screenSharePaused changes only when both
// succeed. If screen_pause is refused, the track is resumed and the flag stays false. Asking for
// the current state does nothing.
OwnedTask<> MeetingControlsState::setScreenSharePaused(bool paused) {
    auto step = [paused](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        auto& media = self->_services.policy->media();
        if (!media.screenSharing || media.screenSharePaused == paused) {
            co_return;
        }
        bool failed = false;
        try {
            auto switching = self->_session->setScreenSharePaused(paused);
            co_await std::move(switching);
            if (!self) {
                co_return;
            }
            auto telling = self->_controller->meetingAction(paused ? QStringLiteral("screen_pause")
                                                                   : QStringLiteral("screen_resume"));
            co_await std::move(telling);
        } catch (const std::exception&) {
            // Only noted here, because undoing the switch needs a co_await, which a catch handler
            // cannot contain.
            failed = true;
        }
        if (!self) {
            co_return;
        }
        if (failed) {
            try {
                auto back = self->_session->setScreenSharePaused(!paused);
                co_await std::move(back);
            } catch (const std::exception&) {
            }
            if (self) {
                self->notice(paused ? QStringLiteral("暂停投屏失败，请重试")
                                    : QStringLiteral("继续投屏失败，请重试"));
            }
            co_return;
        }
        media.screenSharePaused = paused;
        self->notice(paused ? QStringLiteral("投屏已暂停") : QStringLiteral("投屏已继续"));
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

OwnedTask<> MeetingControlsState::screenCaptureInterrupted() {
    if (!_services.policy || !_services.policy->media().screenSharing) {
        co_return;
    }
    const QPointer<MeetingControlsState> self(this);
    auto& media = _services.policy->media();
    // Cleared before the first wait, so a second interruption report returns at the check above.
    // The capture has already ended, so only the flags and the server need updating.
    media.screenSharing = false;
    media.screenSharePaused = false;
    redraw();
    auto syncing = syncScreenStop();
    const bool ok = co_await std::move(syncing);
    const bool foreground = !_services.foreground || _services.foreground();
    notice((foreground ? QStringLiteral("系统已停止屏幕共享，请重新发起投屏")
                       : QStringLiteral("投屏因切到后台或锁屏而中断")) +
           (ok ? QString() : QStringLiteral("；状态同步失败，可点击重试")));
}

// Returns whether the server accepted screen_stop and keeps screenStopUnconfirmed as the opposite
// of that. The stop, the interruption, the rollback and the retry all go through here.
OwnedTask<bool> MeetingControlsState::syncScreenStop() {
    if (!_controller || !_services.policy) {
        co_return false;
    }
    const QPointer<MeetingControlsState> self(this);
    auto& media = _services.policy->media();
    // Nothing is sent while the controller is busy. The stop is marked unconfirmed instead, so it
    // can be retried later.
    if (_controller->busy()) {
        if (!media.screenStopUnconfirmed) {
            media.screenStopUnconfirmed = true;
            redraw();
        }
        co_return false;
    }
    bool ok = true;
    try {
        auto telling = _controller->meetingAction(QStringLiteral("screen_stop"));
        co_await std::move(telling);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self) {
        co_return ok;
    }
    // Equal values mean the flag is out of date: a success with the flag still set clears it, and
    // a failure with it unset sets it. In the other two cases the flag is already right and no
    // redraw is needed.
    if (media.screenStopUnconfirmed == ok) {
        media.screenStopUnconfirmed = !ok;
        redraw();
    }
    co_return ok;
}

// Sends only the server's part again, as the local capture was dealt with earlier. After another
// failure the flag stays set, so the retry can be repeated.
OwnedTask<> MeetingControlsState::retryScreenStop() {
    const QPointer<MeetingControlsState> self(this);
    auto syncing = syncScreenStop();
    const bool ok = co_await std::move(syncing);
    if (self) {
        notice(ok ? QStringLiteral("投屏状态已同步") : QStringLiteral("仍未同步成功，请检查网络后重试"));
    }
}

void MeetingControlsState::retryScreenStopTapped() {
    // Taps are ignored while a media action is running or once the page is no longer alive.
    if (!busy() && alive()) {
        start(retryScreenStop(), QStringLiteral("screen stop retry"));
    }
}

}  // namespace corvena::ui
