/*
 * Turns the state of the meeting's policy, controller and session into maps and texts for the
 * control bar, the sheets and the leave overlay, and turns taps on them back into actions. The
 * getters compute their answer on each call, and changed() tells the view to read them again.
 * Microphone, camera and speaker switches run as steps inside controlMedia(), which admits one at
 * a time. _sheet holds the name of the one open sheet, so a choice closes its sheet before the
 * follow-up begins.
 */
#include "ui/calls/meeting_controls_state.h"

#include <QDebug>

#include "core/api/api_exceptions.h"
#include "core/base/capture_access.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"
#include "core/media/avatar_diagnostics.h"

namespace corvena::ui {

using api::Json;
namespace values = calls::meeting;
namespace map = calls::map;

namespace {

// Fills in every key a bar slot can have, so the view finds the same set in each slot and bar()
// overwrites just what differs. "mediaControl" marks the slots that tapSlot() refuses while a
// media step is running.
QVariantMap slotOf(const char* key, const char* icon, const QString& label) {
    return {{QStringLiteral("key"), QString::fromUtf8(key)},
            {QStringLiteral("icon"), QString::fromUtf8(icon)},
            {QStringLiteral("label"), label},
            {QStringLiteral("selected"), false},
            {QStringLiteral("amber"), false},
            {QStringLiteral("mutedAlert"), false},
            {QStringLiteral("destructive"), false},
            {QStringLiteral("dimmed"), false},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("mediaControl"), false},
            {QStringLiteral("badge"), QString()},
            {QStringLiteral("badgeAmber"), false}};
}

// An empty choice belongs to a row that informs and cannot be chosen, such as the quality row
// shown to members who do not manage the meeting.
QVariantMap rowOf(const char* choice, const QString& title, const QString& subtitle, bool enabled = true,
                  const char* icon = "") {
    return {{QStringLiteral("choice"), QString::fromUtf8(choice)},
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("icon"), QString::fromUtf8(icon)}};
}

// Exception text passes through the redactor before it goes to the log; use this for new log lines
// as well.
QString redacted(const std::exception& failure) {
    return media::AvatarDiagnostics::redact(QString::fromUtf8(failure.what()));
}

}  // namespace

MeetingControlsState::MeetingControlsState(MeetingControlsServices services, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _controller(_services.controller),
      _session(_services.session) {
    // The default has to be in place before the members' services copy the timer source below.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    MeetingMembersServices members;
    members.controller = _controller;
    members.policy = _services.policy;
    members.timers = _services.timers;
    // These callbacks capture the bare this, which holds because _members is owned by this object.
    members.notice = [this](const QString& text) { notice(text); };
    members.alive = [this] { return alive(); };
    members.changed = [this] { redraw(); };
    _members = std::make_unique<MeetingMembersState>(std::move(members));
    if (_controller) {
        // The signal is forwarded straight to changed() and does not pass through redraw(), so
        // this link alone does not rebuild the members' state.
        _link = connect(_controller, &calls::CallController::changed, this, &MeetingControlsState::changed);
    }
    if (_session) {
        _sessionLinks.push_back(connect(_session, &calls::LiveKitMeetingSession::qualityChanged, this,
                                        &MeetingControlsState::changed));
    }
}

MeetingControlsState::~MeetingControlsState() {
    disconnect(_link);
    for (const auto& link : _sessionLinks) {
        disconnect(link);
    }
    // A picker still open ends its start without a share.
    if (_sourceChoice) {
        // The choice leaves the member before it is answered, so code resumed by setValue() cannot
        // find it there and answer it twice.
        auto choice = std::move(_sourceChoice);
        choice->setValue(std::nullopt);
    }
}

// Without an alive callback, the presence of the controller decides.
bool MeetingControlsState::alive() const {
    return _controller && (!_services.alive || _services.alive());
}

// True implies that the policy exists; callers that have checked this use _services.policy without
// a further test.
bool MeetingControlsState::joined() const {
    return _services.policy && _services.policy->media().joined;
}

bool MeetingControlsState::busy() const {
    return _controller && _controller->busy();
}

// Texts that arrive after the meeting has ended are dropped, so a late task cannot put a notice
// over another screen.
void MeetingControlsState::notice(const QString& text) {
    if (alive() && _services.notice) {
        _services.notice(text);
    }
}

void MeetingControlsState::redraw() {
    // The members are rebuilt before anyone is told, so the host callback and the views read the
    // new list.
    _members->rebuild();
    if (_services.changed) {
        _services.changed();
    }
    emit changed();
}

// Replaces whatever name is set. The callers that must not displace an open sheet test _sheet
// first.
void MeetingControlsState::openSheet(const QString& name) {
    _sheet = name;
    emit changed();
}

void MeetingControlsState::closeSheet() {
    // Closing a closed sheet emits nothing, so callers need not check. The end confirmation is
    // reset along with the sheet, or it would still be open the next time.
    if (!_sheet.isEmpty()) {
        _sheet.clear();
        _endConfirmOpen = false;
        emit changed();
    }
}

void MeetingControlsState::dismissSheet() {
    // The source sheet has a flow waiting on its answer. Dismissing it must deliver "no source",
    // or that flow would wait on. The sheet closes first, so the resumed flow finds _sheet empty.
    if (_sheet == u"source" && _sourceChoice) {
        auto choice = std::move(_sourceChoice);
        closeSheet();
        choice->setValue(std::nullopt);
        return;
    }
    closeSheet();
}

// Hands the task to _detached, which lets plain handlers such as tapSlot() begin a coroutine
// without awaiting it.
void MeetingControlsState::start(QCoro::Task<> task, const QString& what) {
    _detached.run(std::move(task), what);
}

int MeetingControlsState::participantCount() const {
    return _controller ? values::participantCount(*_controller) : 1;
}

std::optional<Json> MeetingControlsState::videoProfile() const {
    return _controller ? values::videoProfile(*_controller) : std::nullopt;
}

// Wraps a media step with the shared guard, busy flag and failure handling. A call made while
// another step runs returns silently and is not queued. A step may show its own notice and return
// normally; an exception that escapes it ends in transientError.
OwnedTask<> MeetingControlsState::controlMedia(OwnedStep<MeetingControlsState> step) {
    if (!joined() || _controlBusy || !_session || !alive()) {
        co_return;
    }
    // The object can be destroyed while the step waits, so everything after the wait goes through
    // this guarded pointer.
    const QPointer<MeetingControlsState> self(this);
    _controlBusy = true;
    emit changed();
    try {
        auto running = runStep(self, std::move(step));
        co_await std::move(running);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "[RuvexRTC] meeting control failed:" << redacted(failure);
        if (self && alive() && _services.transientError) {
            _services.transientError();
        }
    }
    if (self) {
        // Cleared after success and failure alike, and before redraw(), so that listeners already
        // see the controls released.
        _controlBusy = false;
        redraw();
    }
}

void MeetingControlsState::action(const QString& name, const QString& success,
                                  calls::MeetingActionOptions options) {
    const QPointer<MeetingControlsState> self(this);
    // The task can outlive this object, so the callback holds a guarded pointer instead of this.
    auto told = [self](const QString& text) {
        if (self) {
            self->notice(text);
        }
    };
    start(runMeetingAction(_controller, told, name, success, std::move(options)),
          QStringLiteral("meeting action"));
}

// --- The bar ------------------------------------------------------------------------------

QVariantList MeetingControlsState::bar() const {
    QVariantList row;
    if (!_controller || !_services.policy) {
        return row;
    }
    const auto& media = _services.policy->media();
    const bool manage = _controller->canManageGroupMeeting();
    const bool speak = _controller->groupCanSpeak();
    // Only dims the camera and share slots; they stay tappable so that the tap can explain the
    // refusal in a notice. Whoever manages the meeting is not restricted.
    const bool restricted = !manage && (!speak || !values::cameraAllowed(*_controller));
    const bool ending = !alive();
    // The first slot depends on the right to speak: a microphone for those who have it, a raised
    // hand for the others. The two do not appear together.
    if (speak) {
        auto slot = slotOf("microphone", media.microphoneMuted ? "mic_off" : "mic",
                           media.microphoneMuted ? QStringLiteral("开麦") : QStringLiteral("静音"));
        slot[QStringLiteral("selected")] = !media.microphoneMuted;
        slot[QStringLiteral("mutedAlert")] = media.microphoneMuted;
        slot[QStringLiteral("mediaControl")] = true;
        slot[QStringLiteral("enabled")] = media.joined;
        row.push_back(slot);
    } else {
        const bool raised = values::handRaised(*_controller);
        auto slot =
            slotOf("raiseHand", "back_hand", raised ? QStringLiteral("取消举手") : QStringLiteral("举手"));
        slot[QStringLiteral("selected")] = raised;
        slot[QStringLiteral("amber")] = raised;
        slot[QStringLiteral("enabled")] = media.joined;
        row.push_back(slot);
    }
    {
        auto slot = slotOf("camera", media.cameraOn ? "videocam" : "videocam_off",
                           media.cameraOn ? QStringLiteral("关摄像") : QStringLiteral("摄像头"));
        slot[QStringLiteral("selected")] = media.cameraOn;
        // A camera that is already on is not dimmed, even if the right to use it has since been
        // withdrawn.
        slot[QStringLiteral("dimmed")] = restricted && !media.cameraOn;
        slot[QStringLiteral("mediaControl")] = true;
        // While the end of a screen share is unconfirmed, camera and share both stay disabled.
        slot[QStringLiteral("enabled")] = media.joined && !media.screenStopUnconfirmed;
        row.push_back(slot);
    }
    {
        QVariantMap slot;
        // Paused is tested within sharing, so a leftover paused flag without a share still gives
        // the plain share slot.
        if (media.screenSharing && media.screenSharePaused) {
            slot = slotOf("share", "play_arrow", QStringLiteral("继续共享"));
        } else if (media.screenSharing) {
            slot = slotOf("share", "screen_share", QStringLiteral("共享中"));
        } else {
            slot = slotOf("share", "present_to_all", QStringLiteral("共享"));
        }
        slot[QStringLiteral("selected")] = media.screenSharing;
        slot[QStringLiteral("dimmed")] = restricted && !media.screenSharing;
        slot[QStringLiteral("mediaControl")] = true;
        slot[QStringLiteral("enabled")] = media.joined && !media.screenStopUnconfirmed;
        row.push_back(slot);
    }
    {
        // Members who do not manage count no hands, so their badge shows the head count. For a
        // manager with 9 people and 2 raised hands the badge is an amber "2"; once the hands are
        // down it is a plain "9".
        const int hands = manage ? values::raisedHandCount(*_controller) : 0;
        auto slot = slotOf("members", "group", QStringLiteral("成员"));
        slot[QStringLiteral("selected")] = hands > 0;
        slot[QStringLiteral("amber")] = hands > 0;
        slot[QStringLiteral("badgeAmber")] = hands > 0;
        slot[QStringLiteral("badge")] = QString::number(hands > 0 ? hands : participantCount());
        row.push_back(slot);
    }
    row.push_back(slotOf("more", "more_horiz", QStringLiteral("更多")));
    {
        // The slot speaks of ending the meeting to the user whose id is the call's callerId, and
        // of leaving to the others. isCaller() words the overlay by the same comparison.
        const auto caller = _controller->call() ? map::text(*_controller->call(), "callerId") : std::nullopt;
        auto slot = slotOf("leave", "call_end",
                           caller == _controller->userId() ? QStringLiteral("结束") : QStringLiteral("离开"));
        slot[QStringLiteral("destructive")] = true;
        slot[QStringLiteral("enabled")] = !ending;
        row.push_back(slot);
    }
    return row;
}

void MeetingControlsState::tapSlot(const QString& key) {
    // The bar is built afresh, so a tap is judged by the present state and not by what the view
    // last drew. If the right to speak went meanwhile, a tap on "microphone" matches no slot and
    // does nothing.
    for (const auto& entry : bar()) {
        const auto slot = entry.toMap();
        if (slot.value(QStringLiteral("key")).toString() != key) {
            continue;
        }
        // busy() blocks the whole bar, while a running media step blocks just the slots marked as
        // media controls; members, more and leave still respond.
        if (!slot.value(QStringLiteral("enabled")).toBool() || busy() || !alive() ||
            (slot.value(QStringLiteral("mediaControl")).toBool() && _controlBusy)) {
            return;
        }
        if (key == u"microphone") {
            start(toggleMicrophone(), QStringLiteral("meeting microphone"));
        } else if (key == u"raiseHand") {
            start(toggleRaiseHand(), QStringLiteral("meeting hand"));
        } else if (key == u"camera") {
            start(toggleCamera(), QStringLiteral("meeting camera"));
        } else if (key == u"share") {
            openPicture();
        } else if (key == u"members") {
            _members->openFresh();
        } else if (key == u"more") {
            openMore();
        } else if (key == u"leave") {
            openLeave();
        }
        return;
    }
}

// --- Microphone, camera, hand -----------------------------------------------------------------

OwnedTask<> MeetingControlsState::toggleMicrophone() {
    // The step captures nothing and takes its object as a parameter. A coroutine keeps its
    // parameters in its own frame, whereas captures would live in the lambda object and could be
    // gone after the first wait.
    auto step = [](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        auto& media = self->_services.policy->media();
        auto* controller = self->_controller.data();
        if (!controller->groupCanSpeak()) {
            self->notice(values::allMicrophonesDisabled(*controller)
                             ? QStringLiteral("主持人已开启全员禁麦，暂时无法开启麦克风")
                             : QStringLiteral("您暂未被邀请上麦，无法开启麦克风"));
            co_return;
        }
        // This is the wanted state. With the microphone muted now, it becomes false, so the room
        // is switched to enabled and the server is told true.
        const bool muted = !media.microphoneMuted;
        // Permission is asked when opening the microphone; muting needs none.
        if (!muted) {
            auto asking = controller->ensureMediaPermissions(QStringLiteral("audio"));
            co_await std::move(asking);
        }
        if (!self || !self->alive()) {
            co_return;
        }
        // A missing device gets its own notice here. Other room failures pass through to
        // controlMedia(), and the muted flag stays as it was.
        try {
            auto switching = self->_session->setMicrophoneEnabled(!muted);
            co_await std::move(switching);
        } catch (const DeviceMissingException&) {
            if (self) {
                self->notice(QString::fromUtf8(kNoMicrophone));
            }
            co_return;
        }
        if (!self || !self->alive()) {
            co_return;
        }
        bool reported = true;
        try {
            // The room is switched first and the server told afterwards, so a refused report has
            // to be undone in the room.
            auto reporting = self->_controller->updateMeetingMedia(media.cameraOn, !muted);
            co_await std::move(reporting);
        } catch (const std::exception&) {
            reported = false;
        }
        if (!self) {
            co_return;
        }
        if (!reported) {
            // The room goes back to what the server still shows.
            try {
                // The old enabled state equals the wanted muted state, as the two are opposites. A
                // failed unmute has muted == false, so this disables the microphone again.
                auto back = self->_session->setMicrophoneEnabled(muted);
                co_await std::move(back);
            } catch (const std::exception&) {
            }
            // The controller's own error text is preferred; the fixed text covers a failure that
            // left none.
            if (self && self->_controller) {
                self->notice(self->_controller->error().value_or(QStringLiteral("麦克风状态同步失败")));
            }
            co_return;
        }
        if (self->alive()) {
            // The flag that the bar reads changes last, once both the room and the server have
            // accepted.
            media.microphoneMuted = muted;
        }
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

OwnedTask<> MeetingControlsState::toggleCamera() {
    auto step = [](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        auto& media = self->_services.policy->media();
        auto* controller = self->_controller.data();
        const bool manage = controller->canManageGroupMeeting();
        // The membership tier binds managers as well; the two checks after it apply to ordinary
        // members.
        if (values::cameraTierBlocked(*controller)) {
            self->notice(QStringLiteral("摄像头/投屏是会员权益，请升级会员后开启"));
            co_return;
        }
        if (!manage && !controller->groupCanSpeak()) {
            self->notice(QStringLiteral("仅主持人或被主持人邀请上麦的成员可开启摄像头"));
            co_return;
        }
        if (!manage && !values::cameraAllowed(*controller)) {
            self->notice(QStringLiteral("主持人已关闭上麦成员的摄像头和投屏权限"));
            co_return;
        }
        const bool on = !media.cameraOn;
        // Starting one's own camera ends audio-only listening.
        if (on && media.audioOnly) {
            self->_services.policy->setAudioOnlyMode(false, true);
        }
        if (on) {
            if (values::videoQuotaExhausted(*controller)) {
                self->notice(QStringLiteral("主持人本月视频/投屏额度已用完，请先购买加时包后再开启"));
                co_return;
            }
            const int limit = values::maxActiveVideoStreams(*controller);
            // Someone who is sharing already holds one of the counted streams and gives it up for
            // the camera below, so the limit is not applied to them. With a limit of 4 and 4
            // active, a sharer may switch over and anyone else is refused.
            if (!media.screenSharing && values::activeVideoStreamCount(*controller) >= limit) {
                self->notice(QStringLiteral("当前会议最多同时开启 ") + QString::number(limit) +
                             QStringLiteral(" 路摄像头或投屏，请等待他人关闭后再试"));
                co_return;
            }
            // Asked after the refusals above, so that nobody is prompted for a camera they may not
            // turn on.
            auto asking = controller->ensureMediaPermissions(QStringLiteral("video"));
            co_await std::move(asking);
        }
        if (!self || !self->alive()) {
            co_return;
        }
        const int count = self->participantCount();
        QString text;
        // The controller's error speaks of the report only; a room failure keeps its own text.
        bool reportFailed = false;
        try {
            // The own share ends before the camera starts, so this user does not send both at
            // once.
            if (on && media.screenSharing) {
                auto ending = self->endOwnShare();
                co_await std::move(ending);
                if (!self) {
                    co_return;
                }
            }
            const auto profile = self->videoProfile();
            auto switching = self->_session->setCameraEnabled(on, count, profile);
            co_await std::move(switching);
            if (!self || !self->alive()) {
                co_return;
            }
            // Raised just before the report and lowered after it, so the handler can tell a failed
            // report from a failed room switch.
            reportFailed = true;
            auto reporting = self->_controller->updateMeetingMedia(on, !media.microphoneMuted);
            co_await std::move(reporting);
            reportFailed = false;
            if (self) {
                // Set after the report has succeeded. After a failure it keeps the old value,
                // which matches the rollback at the end of the step.
                media.cameraOn = on;
            }
        } catch (const std::exception& failure) {
            qDebug().noquote() << "livekit camera toggle failed: " + redacted(failure);
            if (!self) {
                co_return;
            }
            // The most specific text wins: the server's message, then a missing device, then a
            // permission failure recognised by its wording, then the controller's error if the
            // report failed, then a general text.
            if (const auto* refused = dynamic_cast<const api::ApiException*>(&failure)) {
                text = refused->message();
            } else if (dynamic_cast<const DeviceMissingException*>(&failure) != nullptr) {
                text = QString::fromUtf8(kNoCamera);
            } else if (QString::fromUtf8(failure.what()).toLower().contains(u"permission")) {
                text = QStringLiteral("摄像头发布权限同步中，请稍后重试");
            } else if (reportFailed && self->_controller && self->_controller->error()) {
                text = *self->_controller->error();
            } else {
                text = on ? QStringLiteral("无法开启摄像头，请检查权限或稍后重试")
                          : QStringLiteral("摄像头状态同步失败");
            }
        }
        // An empty text means that nothing failed; from here on the step only undoes and explains.
        if (!self || text.isEmpty()) {
            co_return;
        }
        try {
            // Puts the room back to the former camera state. A failure here is swallowed, so the
            // user still gets the notice about the original problem.
            auto back = self->_session->setCameraEnabled(!on, count);
            co_await std::move(back);
        } catch (const std::exception&) {
        }
        if (self) {
            self->notice(text);
        }
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

// Raising a hand touches no media, so it runs outside controlMedia() and checks for itself that
// the meeting is alive, joined and idle.
OwnedTask<> MeetingControlsState::toggleRaiseHand() {
    if (!alive() || !joined() || busy()) {
        co_return;
    }
    const QPointer<MeetingControlsState> self(this);
    auto told = [self](const QString& text) {
        if (self) {
            self->notice(text);
        }
    };
    // The direction comes from the state the controller holds. No local flag is set here, so the
    // bar shows the new hand once the controller does.
    const bool raised = values::handRaised(*_controller);
    auto sending = raised ? runMeetingAction(_controller, told, QStringLiteral("lower_hand"),
                                             QStringLiteral("已取消举手"))
                          : runMeetingAction(_controller, told, QStringLiteral("raise_hand"),
                                             QStringLiteral("已举手，等待主持人同意上麦"));
    co_await std::move(sending);
}

OwnedTask<> MeetingControlsState::toggleSpeaker() {
    auto step = [](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        // The flag follows the session: it flips after the switch has succeeded, so a failure
        // leaves the menu's wording as it was.
        const bool on = !self->_speakerOn;
        auto switching = self->_session->setSpeakerphone(on);
        co_await std::move(switching);
        if (self) {
            self->_speakerOn = on;
        }
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

OwnedTask<> MeetingControlsState::flipCamera() {
    // No state is kept about which camera faces where, so there is nothing to update or undo
    // afterwards.
    auto step = [](QPointer<MeetingControlsState> self) -> OwnedTask<> {
        auto switching = self->_session->switchCamera();
        co_await std::move(switching);
    };
    auto running = controlMedia(step);
    co_await std::move(running);
}

// --- Leave overlay ------------------------------------------------------------------------

namespace {

// False without a controller or a call, in which case the overlay uses the milder wording for
// leaving.
bool isCaller(const calls::CallController* controller) {
    return controller && controller->call() &&
           map::text(*controller->call(), "callerId") == controller->userId();
}

}  // namespace

// This and the next three texts all turn on isCaller(), so that title, explanation and buttons
// agree: the caller ends the meeting for everyone, while others leave or minimise.
QString MeetingControlsState::leaveTitle() const {
    return isCaller(_controller) ? QStringLiteral("结束会议？") : QStringLiteral("离开会议？");
}

QString MeetingControlsState::leaveText() const {
    return isCaller(_controller) ? QStringLiteral("结束后所有成员都会退出本次会议。")
                                 : QStringLiteral("其他成员可继续会议。你也可以收起窗口回到群聊，保持在线。");
}

QString MeetingControlsState::leavePrimary() const {
    return isCaller(_controller) ? QStringLiteral("结束会议") : QStringLiteral("离开会议");
}

QString MeetingControlsState::leaveSecondary() const {
    return isCaller(_controller) ? QStringLiteral("继续会议") : QStringLiteral("收起窗口，继续参会");
}

void MeetingControlsState::openLeave() {
    // Opening twice emits nothing the second time, and an ended meeting does not open the overlay.
    if (alive() && !_leaveOpen) {
        _leaveOpen = true;
        emit changed();
    }
}

void MeetingControlsState::closeLeave() {
    if (_leaveOpen) {
        _leaveOpen = false;
        emit changed();
    }
}

void MeetingControlsState::leavePrimaryTapped() {
    // The overlay closes before the host hangs up. Caller and member share this callback; the
    // difference between ending and leaving is not made here.
    closeLeave();
    if (_services.onHangup) {
        _services.onHangup();
    }
}

void MeetingControlsState::leaveSecondaryTapped() {
    // Read before closeLeave(), whose changed() can run listeners first. For the caller the second
    // button means staying, so closing the overlay is all it does; for others it also minimises
    // the window.
    const bool caller = isCaller(_controller);
    closeLeave();
    if (!caller && _services.onMinimize) {
        _services.onMinimize();
    }
}

// --- Signal badge and diagnostics ---------------------------------------------------------------

bool MeetingControlsState::signalShown() const {
    return _session != nullptr;
}

QString MeetingControlsState::signalQuality() const {
    using calls::livekit::ConnectionQuality;
    // A missing session counts as unknown quality, so the getter works without one.
    switch (_session ? _session->quality() : ConnectionQuality::unknown) {
        case ConnectionQuality::excellent:
            return QStringLiteral("excellent");
        case ConnectionQuality::good:
            return QStringLiteral("good");
        case ConnectionQuality::poor:
            return QStringLiteral("poor");
        case ConnectionQuality::lost:
            return QStringLiteral("lost");
        case ConnectionQuality::unknown:
            break;
    }
    return QStringLiteral("unknown");
}

QString MeetingControlsState::signalLabel() const {
    // Built on the name from signalQuality(); a name other than the four tested here reads as
    // still being measured.
    const QString quality = signalQuality();
    if (quality == u"excellent") {
        return QStringLiteral("网络极佳");
    }
    if (quality == u"good") {
        return QStringLiteral("网络良好");
    }
    if (quality == u"poor") {
        return QStringLiteral("网络较弱");
    }
    if (quality == u"lost") {
        return QStringLiteral("网络断开");
    }
    return QStringLiteral("网络检测中");
}

void MeetingControlsState::openDiagnostics() {
    if (!_session || !alive() || !_sheet.isEmpty()) {
        return;
    }
    // The rows are a snapshot taken when the sheet opens. A later quality change emits changed()
    // but does not refill them.
    _diagnostics.clear();
    for (const auto& [label, value] : _session->diagnosticSummary()) {
        _diagnostics.push_back(
            QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
    }
    openSheet(QStringLiteral("diagnostics"));
}

// --- Picture sheet --------------------------------------------------------------------------

QString MeetingControlsState::pictureSubtitle() const {
    if (!_controller) {
        return {};
    }
    // The limit appears twice in the text. With 2 streams active and a limit of 4 it reads "2/4"
    // and then names the 4 again as the maximum for the whole room.
    const QString limit = QString::number(values::maxActiveVideoStreams(*_controller));
    return QStringLiteral("已开启 ") + QString::number(values::activeVideoStreamCount(*_controller)) +
           QStringLiteral("/") + limit + QStringLiteral(" 路（全房最多同时 ") + limit +
           QStringLiteral(" 路摄像头或投屏）");
}

QVariantList MeetingControlsState::pictureRows() const {
    QVariantList rows;
    if (!_controller || !_services.policy) {
        return rows;
    }
    const auto& media = _services.policy->media();
    rows.push_back(media.cameraOn ? rowOf("camera", QStringLiteral("关闭摄像头"),
                                          QStringLiteral("停止发送个人摄像头画面"), true, "videocam_off")
                                  : rowOf("camera", QStringLiteral("开启摄像头"),
                                          QStringLiteral("按会议摄像头权限开启个人画面"), true, "videocam"));
    // The row stays while a share is running even if the right to share has gone, so the user can
    // still pause it.
    if (values::canShareScreen(*_controller) || media.screenSharing) {
        const QString title = !media.screenSharing      ? QStringLiteral("共享电脑屏幕")
                              : media.screenSharePaused ? QStringLiteral("继续屏幕共享")
                                                        : QStringLiteral("暂停屏幕共享");
        rows.push_back(
            rowOf("screen", title, QStringLiteral("共享整个桌面或单个窗口，手机参会人实时查看"), true,
                  media.screenSharing ? (media.screenSharePaused ? "play_arrow" : "pause") : "screen_share"));
    }
    if (media.screenSharing) {
        rows.push_back(
            rowOf("stop-screen", QStringLiteral("结束屏幕共享"), QString(), true, "stop_screen_share"));
    }
    // Without quality tiers there is nothing to show. Managers get a row that opens the choice
    // along with its time multiplier; others get a disabled row with an empty choice that names
    // the present quality.
    if (!values::qualityTiers(*_controller).empty()) {
        const QString label = values::videoQualityLabel(*_controller);
        if (_controller->canManageGroupMeeting()) {
            rows.push_back(rowOf("quality", QStringLiteral("切换会议画质"),
                                 label + QStringLiteral(" · ") +
                                     formatMultiplier(values::videoQualityMultiplier(*_controller)) +
                                     QStringLiteral(" 时长消耗（控制整场）"),
                                 true, "high_quality"));
        } else {
            rows.push_back(rowOf("", QStringLiteral("当前会议画质"),
                                 label + QStringLiteral(" · 仅主持人可调整"), false, "high_quality"));
        }
    }
    return rows;
}

void MeetingControlsState::openPicture() {
    if (!alive() || !joined() || busy() || !_sheet.isEmpty()) {
        return;
    }
    const auto& media = _services.policy->media();
    // A member whose rights were withdrawn while the camera or a share is running still gets the
    // sheet, since that is where it can be turned off. With nothing running, the refusal is
    // explained at once.
    if (!_controller->canManageGroupMeeting() && !media.cameraOn && !media.screenSharing) {
        if (!_controller->groupCanSpeak()) {
            notice(QStringLiteral("仅主持人或被主持人邀请上麦的成员可开启摄像头或投屏"));
            return;
        }
        if (!values::cameraAllowed(*_controller)) {
            notice(QStringLiteral("主持人已关闭上麦成员的摄像头和投屏权限"));
            return;
        }
    }
    openSheet(QStringLiteral("picture"));
}

void MeetingControlsState::choosePicture(const QString& choice) {
    // A late or repeated tap arrives after the sheet has closed and is ignored here, so one
    // opening leads to at most one action.
    if (_sheet != u"picture") {
        return;
    }
    closeSheet();
    if (!alive()) {
        return;
    }
    const auto& media = _services.policy->media();
    if (choice == u"camera") {
        start(toggleCamera(), QStringLiteral("meeting camera"));
    } else if (choice == u"screen") {
        // One row covers three actions, chosen by the state at the time of the tap: resume a
        // paused share, pause a running one, or start a new one.
        if (media.screenSharing && media.screenSharePaused) {
            start(resumeScreenShare(), QStringLiteral("screen resume"));
        } else if (media.screenSharing) {
            start(pauseScreenShare(), QStringLiteral("screen pause"));
        } else {
            start(startScreenShare(), QStringLiteral("screen start"));
        }
    } else if (choice == u"stop-screen") {
        start(stopScreenShare(), QStringLiteral("screen stop"));
    } else if (choice == u"quality") {
        openQuality();
    }
}

// --- More menu and devices --------------------------------------------------------------------

QVariantList MeetingControlsState::moreRows() const {
    QVariantList rows;
    if (!_controller || !_services.policy) {
        return rows;
    }
    const auto& media = _services.policy->media();
    // Title and icon name what a tap will do, not the present state: with the speaker on, the row
    // offers the earpiece.
    rows.push_back(rowOf("speaker",
                         _speakerOn ? QStringLiteral("切换到听筒") : QStringLiteral("切换到扬声器"),
                         QString(), media.joined && !busy(), _speakerOn ? "hearing" : "volume_up"));
    // In a video meeting the row is listed even with the camera off, but disabled; in other kinds
    // it appears once the camera is on.
    if (_controller->kind() == u"video" || media.cameraOn) {
        rows.push_back(rowOf("flip-camera", QStringLiteral("翻转摄像头"), QString(),
                             media.joined && media.cameraOn && !busy(), "cameraswitch"));
    }
    if (media.screenSharing) {
        // Disabled during a running media step as well, as this row leads to another change of
        // media.
        rows.push_back(rowOf("stop-screen", QStringLiteral("结束投屏"), QString(), !busy() && !_controlBusy,
                             "stop_screen_share"));
    }
    rows.push_back(
        media.audioOnly
            ? rowOf("audio-only", QStringLiteral("恢复查看会议画面"),
                    QStringLiteral("当前已暂停接收视频与投屏，点此恢复画面"), media.joined, "visibility")
            : rowOf("audio-only", QStringLiteral("省流听会（仅听语音）"),
                    QStringLiteral("只听清晰语音不拉视频流，大幅省电省流量"), media.joined, "headphones"));
    // Listing devices needs a session, so without one, or before joining, the row is left out
    // entirely.
    if (_session && media.joined) {
        rows.push_back(rowOf("devices", QStringLiteral("音视频设备与网络诊断"),
                             QStringLiteral("会中切换麦克风、耳机/扬声器、摄像头"), true,
                             "settings_input_component"));
    }
    if (_controller->canManageGroupMeeting()) {
        rows.push_back(rowOf("manage", QStringLiteral("会议管理"), QString(), true, "admin_panel_settings"));
    }
    return rows;
}

void MeetingControlsState::openMore() {
    if (alive() && _sheet.isEmpty()) {
        openSheet(QStringLiteral("more"));
    }
}

void MeetingControlsState::chooseMore(const QString& choice) {
    if (_sheet != u"more") {
        return;
    }
    // The rows are built again to check the choice against the present state. A row that has
    // become disabled since it was drawn does nothing and leaves the sheet open.
    for (const auto& entry : moreRows()) {
        const auto row = entry.toMap();
        if (row.value(QStringLiteral("choice")).toString() == choice &&
            !row.value(QStringLiteral("enabled")).toBool()) {
            return;
        }
    }
    // Must come before the follow-up: openDevices() returns at once if _sheet still holds a name.
    closeSheet();
    if (!alive()) {
        return;
    }
    if (choice == u"speaker") {
        start(toggleSpeaker(), QStringLiteral("meeting speaker"));
    } else if (choice == u"flip-camera") {
        start(flipCamera(), QStringLiteral("meeting camera flip"));
    } else if (choice == u"stop-screen") {
        start(stopScreenShare(), QStringLiteral("screen stop"));
    } else if (choice == u"audio-only") {
        _services.policy->setAudioOnlyMode(!_services.policy->media().audioOnly);
        // The mode changes without passing through controlMedia(), so the redraw that normally
        // ends a media step has to be made here.
        redraw();
    } else if (choice == u"devices") {
        start(openDevices(), QStringLiteral("meeting devices"));
    } else if (choice == u"manage") {
        openManage();
    }
}

// Asks the session for microphones, outputs and cameras one after the other, then opens the sheet
// with all three lists. Object and session are checked after each of the first two waits, because
// the session is used again straight away.
OwnedTask<> MeetingControlsState::openDevices() {
    if (!_session || !alive() || !_sheet.isEmpty()) {
        co_return;
    }
    const QPointer<MeetingControlsState> self(this);
    auto inputs = _session->audioInputs();
    auto audioInputs = co_await std::move(inputs);
    if (!self || !_session) {
        co_return;
    }
    auto outputs = _session->audioOutputs();
    auto audioOutputs = co_await std::move(outputs);
    if (!self || !_session) {
        co_return;
    }
    auto cameras = _session->videoInputs();
    auto videoInputs = co_await std::move(cameras);
    if (!self || !alive()) {
        co_return;
    }
    if (audioInputs.empty() && audioOutputs.empty() && videoInputs.empty()) {
        notice(QStringLiteral("当前设备未检测到可切换的音视频外设"));
        co_return;
    }
    // Another sheet may have opened during the waits; it keeps its place and the lists are
    // discarded.
    if (!_sheet.isEmpty()) {
        co_return;
    }
    // Stored together and right before the sheet opens, because chooseDevice() uses the view's
    // index on these same lists.
    _audioInputs = std::move(audioInputs);
    _audioOutputs = std::move(audioOutputs);
    _videoInputs = std::move(videoInputs);
    openSheet(QStringLiteral("devices"));
}

QVariantList MeetingControlsState::deviceSections() const {
    QVariantList sections;
    if (!_session) {
        return sections;
    }
    auto add = [&sections](const char* kind, const char* title, const char* icon,
                           const std::vector<calls::livekit::MediaDevice>& devices,
                           const std::optional<QString>& selected) {
        // A kind without devices gets no section, so the sheet shows no empty heading.
        if (devices.empty()) {
            return;
        }
        QVariantList rows;
        for (const auto& device : devices) {
            // A device without a label is shown by its id. If the session reports no selection,
            // the empty optional matches no device and no row is marked.
            rows.push_back(QVariantMap{
                {QStringLiteral("label"), device.label.isEmpty() ? device.deviceId : device.label},
                {QStringLiteral("selected"), selected == device.deviceId}});
        }
        sections.push_back(QVariantMap{{QStringLiteral("kind"), QString::fromUtf8(kind)},
                                       {QStringLiteral("title"), QString::fromUtf8(title)},
                                       {QStringLiteral("icon"), QString::fromUtf8(icon)},
                                       {QStringLiteral("devices"), rows}});
    };
    add("audioinput", "麦克风", "mic", _audioInputs, _session->selectedAudioInputId());
    add("audiooutput", "扬声器 / 耳机", "headphones", _audioOutputs, _session->selectedAudioOutputId());
    add("videoinput", "摄像头", "videocam", _videoInputs, _session->selectedVideoInputId());
    return sections;
}

void MeetingControlsState::chooseDevice(const QString& kind, int index) {
    // A kind other than the two audio names falls to the cameras, the same split as in the task
    // below. The index is checked against the chosen list, so an outdated one is ignored.
    const auto& list = kind == u"audioinput"    ? _audioInputs
                       : kind == u"audiooutput" ? _audioOutputs
                                                : _videoInputs;
    if (!_session || index < 0 || index >= static_cast<int>(list.size())) {
        return;
    }
    // Kind and device are taken by value, since openDevices() may replace the lists while the task
    // is waiting.
    auto choosing = [](QPointer<MeetingControlsState> self, QString kind,
                       calls::livekit::MediaDevice device) -> QCoro::Task<> {
        const QString label = device.label.isEmpty() ? device.deviceId : device.label;
        try {
            auto* session = self->_session.data();
            if (kind == u"audioinput") {
                auto selecting = session->selectAudioInput(device);
                co_await std::move(selecting);
            } else if (kind == u"audiooutput") {
                auto selecting = session->selectAudioOutput(device);
                co_await std::move(selecting);
            } else {
                auto selecting = session->selectVideoInput(device);
                co_await std::move(selecting);
            }
            if (!self) {
                co_return;
            }
            // A running capture restarts on the chosen device.
            auto* policy = self->_services.policy;
            // Switched off and on again so that capture starts on the new device. A muted
            // microphone is left alone, and so is an audio output, which has no capture to
            // restart.
            if (kind == u"audioinput" && policy && !policy->media().microphoneMuted) {
                auto off = self->_session->setMicrophoneEnabled(false);
                co_await std::move(off);
                auto on = self->_session->setMicrophoneEnabled(true);
                co_await std::move(on);
            } else if (kind == u"videoinput" && policy && policy->media().cameraOn) {
                // Count and profile are read before the restart, so the camera comes back with the
                // settings that apply now. The policy's camera flag is not touched, as the camera
                // ends up on again.
                const int count = self->participantCount();
                const auto profile = self->videoProfile();
                auto off = self->_session->setCameraEnabled(false, count);
                co_await std::move(off);
                auto on = self->_session->setCameraEnabled(true, count, profile);
                co_await std::move(on);
            }
            if (self) {
                // Lets the view read deviceSections() again, where the mark follows the session's
                // selected id.
                emit self->changed();
                self->notice(QStringLiteral("已切换到 ") + label);
            }
        } catch (const std::exception& failure) {
            qDebug().noquote() << "meeting device choice failed:" << redacted(failure);
            if (self) {
                self->notice(QStringLiteral("切换设备失败，请重试"));
            }
        }
    };
    start(choosing(this, kind, list[static_cast<std::size_t>(index)]), QStringLiteral("meeting device"));
}

}  // namespace corvena::ui
