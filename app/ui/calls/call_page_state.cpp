/*
 * Drives one call page from two directions. Signals from the call controller enter
 * onControllerChanged(), which decides whether the call is over, was taken on another device,
 * should start joining its media, or only needs a redraw. Taps go the other way, through runAct()
 * to the controller or through control() to the media engine, as coroutines that check the page
 * still exists after each wait before they touch it. The flags _ending, _failed, _joined and
 * _controlBusy decide what is let through, and the getters derive the view's text from them. The
 * controller is not followed until begin() has run.
 */
#include "ui/calls/call_page_state.h"

#include <QDebug>

#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/gst_webrtc_engine.h"
#include "core/calls/rtc_engine_gate.h"
#include "core/media/avatar_diagnostics.h"

namespace corvena::ui {

using api::Json;

namespace {

const QString kSwitchFailed = QStringLiteral("暂时无法切换，请重试");

// Runs on after its owner: the engine's own operation, which holds the engine until it ends
// even when the page that asked for it has gone.
QCoro::Task<> engineOperation(std::shared_ptr<calls::RtcEngine> engine, QCoro::Task<> operation) {
    // The engine parameter is not named here, yet it matters: passed by value, it lives in the
    // coroutine frame and so is released only after this wait is done.
    co_await std::move(operation);
}

}  // namespace

CallPageState::CallPageState(CallPageServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _controller(_services.controller) {
    // Both defaults must be in place before the tick timer starts below, because the timer source
    // and now() are dereferenced without a null check.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
    if (_controller) {
        // The id is remembered, not re-read, so that a controller which later holds another call,
        // or none, can be told apart from this page's call.
        _callId = _controller->id().value_or(QString());
        _wasMeeting = _controller->isGroup();
        _speakerOn = _controller->kind() == u"video";
        _incoming = _controller->incoming();
    }
    // A meeting overrides what was just set: it starts muted, with the camera off and the speaker
    // on whatever its kind. A one-to-one call keeps the microphone open and has the speaker on
    // only for video.
    if (_wasMeeting) {
        _microphoneMuted = true;
        _cameraOn = false;
        _speakerOn = true;
    }
    if (_services.foreground) {
        _foreground = _services.foreground();
    }
    // The timer callback holds a QPointer instead of a bare this, so a tick that arrives after the
    // page is deleted finds null and does nothing.
    const QPointer<CallPageState> self(this);
    _tickTimer = _services.timers->start(kTick, true, [self] {
        if (self && !self->_ending) {
            self->rebuild();  // the clock is read at every build
        }
    });
}

CallPageState::~CallPageState() {
    // Cut first, so that a controller signal raised during the teardown cannot start new work on a
    // page that is half gone.
    disconnect(_controllerLink);
    _tickTimer.reset();
    _peerLostTimer.reset();
    _renewRetryTimer.reset();
    _transientErrorTimer.reset();
    // Set before the waiter is released, so that whatever resumes on it already finds alive()
    // false.
    _ending = true;
    if (_foregroundWaiter) {
        _foregroundWaiter->setValue(true);
    }
    // Needed only when a join was started and an engine exists but no release has begun; otherwise
    // the engine would be handed back twice, or there is none to hand back.
    if (!_releaseResult && _joinResult && _engine && _services.gate) {
        // The page is gone; its engine still goes back through the gate.
        auto engine = _engine;
        auto* gate = _services.gate;
        // Captures nothing and takes all it needs as parameters, which are copied into the
        // coroutine frame. Captures would live in the lambda object, which is gone once the
        // destructor returns, while the coroutine may still be waiting. The gate is passed as a
        // bare pointer, so it has to outlive this work.
        auto leaving = [](std::shared_ptr<calls::RtcEngine> owned, calls::RtcEngineGate* through,
                          bool joined) -> QCoro::Task<> {
            // An error while leaving the channel is swallowed so that the stop below still runs.
            try {
                if (joined) {
                    auto leave = owned->leaveChannel();
                    co_await std::move(leave);
                }
            } catch (const std::exception&) {
            }
            auto stopping = through->stop(owned);
            co_await std::move(stopping);
        };
        // Dropping a QCoro task does not cancel it: the coroutine has already started and runs on
        // by itself.
        QCoro::Task<> task = leaving(engine, gate, _channelJoined);
        Q_UNUSED(task);
    }
}

void CallPageState::begin() {
    if (_begun || !_controller) {
        return;
    }
    _begun = true;
    _controllerLink =
        connect(_controller, &calls::CallController::changed, this, &CallPageState::onControllerChanged);
    // Run once by hand, because the call may have been accepted or ended before the connection was
    // made, and no signal would tell of that.
    onControllerChanged();
}

void CallPageState::onControllerChanged() {
    if (_ending || !_controller) {
        return;
    }
    calls::CallController& calls = *_controller;
    // System audio for this call also ends the wait for the foreground, so the window need not be
    // shown first.
    if (_foregroundWaiter && calls.hasSystemAudio(_callId)) {
        _foregroundWaiter->setValue(true);
    }
    // Over means another id, no id, or an inactive call. An absent id compares unequal even to an
    // empty _callId. Setting _ending here makes later signals return at the top, so this branch
    // runs once.
    if (calls.id() != _callId || !calls.active()) {
        _ending = true;
        // A failed one-to-one call is not retired, and is brought back if it was minimised, so the
        // user gets to see the failure. A failed meeting retires like a call that ended normally.
        const bool failedCall = _failed && !_wasMeeting;
        if (!failedCall && _services.onRetire) {
            _services.onRetire();
        }
        if (failedCall && _minimized && _services.onRestore) {
            _services.onRestore();
        }
        rebuild();
        QCoro::Task<> finishing = finishAndClose();
        Q_UNUSED(finishing);
        return;
    }
    // An incoming call that is accepted while neither this page nor the controller is accepting it
    // was answered on another device. A successful accept leaves _accepting true, which keeps this
    // page's own answer from matching here.
    if (!_wasMeeting && calls.accepted() && _incoming && !_accepting && !calls.accepting() &&
        !_answeredElsewhere) {
        _answeredElsewhere = true;
        calls.hideOnThisDevice();
        closePage();
        return;
    }
    if (calls.accepted() && !_joinResult) {
        // Stored before the coroutine starts, since it runs at once up to its first wait. A signal
        // raised meanwhile then finds the result set and does not join a second time.
        _joinResult = std::make_shared<api::AsyncResult<bool>>();
        QCoro::Task<> joining = runInitialize();
        Q_UNUSED(joining);
    }
    rebuild();
}

void CallPageState::setForeground(bool foreground) {
    _foreground = foreground;
    if (foreground) {
        if (_foregroundWaiter) {
            _foregroundWaiter->setValue(true);
        }
        if (_controller) {
            _controller->signal();
        }
    }
}

void CallPageState::setMinimized(bool minimized) {
    if (_minimized != minimized) {
        _minimized = minimized;
        rebuild();
    }
}

void CallPageState::closePage() {
    if (_pageClosed) {
        return;
    }
    // Set before the callback, so a nested or repeated close does not call onClose again.
    _pageClosed = true;
    if (_services.onClose) {
        _services.onClose();
    }
}

// --- What the view reads ------------------------------------------------------------

bool CallPageState::video() const {
    return _controller && _controller->kind() == u"video";
}

bool CallPageState::ringing() const {
    return _controller && _controller->id() == _callId && _controller->ringing();
}

bool CallPageState::accepted() const {
    return _controller && _controller->id() == _callId && _controller->accepted();
}

bool CallPageState::incomingRinging() const {
    return ringing() && _controller->incoming();
}

// A name from the app's lookup wins, but it can only be asked for with a user id. Without one the
// peer's own displayName is used, and without that the generic word for a contact.
QString CallPageState::title() const {
    const Json peer = _controller ? _controller->peer() : Json::object();
    const QString fallback = calls::map::text(peer, "displayName").value_or(QStringLiteral("联系人"));
    const QString id = calls::map::text(peer, "id").value_or(QString());
    if (_services.userName && !id.isEmpty()) {
        return _services.userName(id, fallback);
    }
    return fallback;
}

QString CallPageState::peerAvatarUrl() const {
    const Json peer = _controller ? _controller->peer() : Json::object();
    return calls::map::text(peer, "avatarUrl").value_or(QString());
}

QString CallPageState::clockText() const {
    if (!_connectedAt) {
        return QStringLiteral("连接中");
    }
    // Minutes are not folded into hours: 75,400 ms gives 75 s and "01:15", while 3,725 s gives
    // "62:05". A negative difference is raised to zero.
    const auto seconds = std::max<qint64>(0, (now() - *_connectedAt).count() / 1000);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString CallPageState::status() const {
    if (_failed) {
        return QStringLiteral("通话已结束");
    }
    // ringing() is false once the controller holds another call, so a page left behind falls
    // through to the texts below.
    if (ringing()) {
        if (incomingRinging()) {
            return video() ? QStringLiteral("邀请你视频通话") : QStringLiteral("邀请你语音通话");
        }
        return QStringLiteral("正在等待对方接听…");
    }
    if (_ending) {
        return QStringLiteral("通话已结束");
    }
    if (accepted() && _connectedAt) {
        return clockText();
    }
    return QStringLiteral("正在连接…");
}

QString CallPageState::noticeLine() const {
    // The page's own notice hides the controller's error; an empty notice counts as none.
    if (_notice && !_notice->isEmpty()) {
        return *_notice;
    }
    if (_controller && _controller->error()) {
        return *_controller->error();
    }
    return {};
}

bool CallPageState::controlsEnabled() const {
    return _joined && !_controlBusy && !_ending && !(_controller && _controller->busy());
}

QString CallPageState::controls() const {
    if (_failed) {
        return QStringLiteral("failed");
    }
    if (incomingRinging()) {
        return QStringLiteral("incoming");
    }
    return video() ? QStringLiteral("video") : QStringLiteral("voice");
}

QString CallPageState::endLabel() const {
    return video() && ringing() ? QStringLiteral("取消") : QStringLiteral("挂断");
}

bool CallPageState::remoteVideoShown() const {
    return video() && _joined && _engine && _remoteUid && !_ending;
}

bool CallPageState::miniRemoteVideoShown() const {
    // The order matters: remoteVideoShown() has already made sure that _remoteUid holds a value
    // before it is dereferenced.
    return remoteVideoShown() && !_remoteVideoOff.contains(*_remoteUid);
}

bool CallPageState::localPreviewShown() const {
    return video() && _joined && _engine && _cameraOn && !_ending;
}

QString CallPageState::miniAccessibleName() const {
    return video() ? QStringLiteral("视频通话小窗") : QStringLiteral("语音通话小窗");
}

QObject* CallPageState::remoteFeed() const {
    return _engine && _remoteUid ? _engine->remoteVideo(*_remoteUid) : nullptr;
}

QObject* CallPageState::localFeed() const {
    return _engine ? _engine->localVideo() : nullptr;
}

QVariantMap CallPageState::receivedAudio() const {
    // With no engine the cast gets a null pointer and yields null, so that case ends in the empty
    // map as well.
    if (const auto* media = dynamic_cast<const calls::GstWebRtcEngine*>(_engine.get())) {
        return QVariantMap{{QStringLiteral("samples"), static_cast<qint64>(media->receivedAudioSamples())},
                           {QStringLiteral("peak"), media->receivedAudioPeak()}};
    }
    return {};
}

// --- Actions ------------------------------------------------------------------------

OwnedTask<> CallPageState::act(QString action) {
    // Checked before _accepting is set, so a tap dropped because the controller is busy leaves no
    // flag behind.
    if (!_controller || _controller->busy()) {
        co_return;
    }
    const QPointer<CallPageState> self(this);
    const bool accepting = action == u"accept";
    if (accepting) {
        _accepting = true;
    }
    std::exception_ptr failure;
    try {
        auto sending = _controller->action(action);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been deleted during the wait, so self is tested before any member is
    // touched.
    if (!self || !failure) {
        co_return;
    }
    // Cleared only on failure. After success it stays true, because onControllerChanged() reads it
    // to tell an answer given here from one given elsewhere.
    if (accepting) {
        _accepting = false;
    }
    qDebug().noquote() << "[RuvexRTC] call action" << action
                       << "failed:" << media::AvatarDiagnostics::redact(QString::fromUtf8([&] {
                              try {
                                  std::rethrow_exception(failure);
                              } catch (const std::exception& e) {
                                  return QByteArray(e.what());
                              } catch (...) {
                                  return QByteArray("unknown");
                              }
                          }()));
    // A call that has already failed keeps its own notice; a later action error must not replace
    // it.
    if (!_failed && _controller && _controller->error()) {
        _notice = *_controller->error();
    }
    rebuild();
}

void CallPageState::runAct(const QString& action) {
    // Once the call is ending, only a hangup still goes out; a late accept, reject or cancel is
    // dropped.
    if (_ending && action != u"hangup") {
        return;
    }
    QCoro::Task<> task = act(action);
    Q_UNUSED(task);
}

void CallPageState::accept() {
    runAct(QStringLiteral("accept"));
}

void CallPageState::reject() {
    runAct(QStringLiteral("reject"));
}

void CallPageState::endCall() {
    runAct(ringing() ? QStringLiteral("cancel") : QStringLiteral("hangup"));
}

void CallPageState::minimize() {
    if (_services.onMinimize) {
        _services.onMinimize();
    }
}

void CallPageState::restore() {
    if (_services.onRestore) {
        _services.onRestore();
    }
}

void CallPageState::close() {
    closePage();
}

void CallPageState::back() {
    if (_failed) {
        closePage();
    } else {
        minimize();
    }
}

// --- Media controls -----------------------------------------------------------------

void CallPageState::control(std::function<QCoro::Task<>(calls::RtcEngine&)> operation,
                            std::function<void()> afterSuccess) {
    // One control runs at a time: a tap made while another is in progress is dropped, not queued.
    if (!_engine || !_joined || _controlBusy || _ending) {
        return;
    }
    QCoro::Task<> task = runControl(std::move(operation), std::move(afterSuccess));
    Q_UNUSED(task);
}

OwnedTask<> CallPageState::runControl(std::function<QCoro::Task<>(calls::RtcEngine&)> operation,
                                      std::function<void()> afterSuccess) {
    const QPointer<CallPageState> self(this);
    const std::shared_ptr<calls::RtcEngine> engine = _engine;
    _transientErrorTimer.reset();
    // Set before the first wait, so control() turns away a second tap from here until the
    // operation is finished.
    _controlBusy = true;
    if (!_failed) {
        _notice.reset();
    }
    rebuild();
    bool ok = false;
    try {
        // operation() is called inside the try, so an exception thrown before it returns a task is
        // handled like one from the wait.
        auto running = engineOperation(engine, operation(*engine));
        co_await std::move(running);
        ok = true;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "[RuvexRTC] control failed:"
                           << media::AvatarDiagnostics::redact(failure.what());
    }
    // afterSuccess captures a bare this, so it must not be called once the page is gone.
    if (!self) {
        co_return;
    }
    // The flag behind a button flips only after the engine has done the work, so a failed switch
    // leaves the button as it was.
    if (ok) {
        afterSuccess();
    } else {
        showTransientError();
    }
    _controlBusy = false;
    rebuild();
}

void CallPageState::showTransientError() {
    if (_ending || _failed) {
        return;
    }
    _transientErrorTimer.reset();
    _notice = kSwitchFailed;
    ++_transientErrorSerial;
    rebuild();
    const QPointer<CallPageState> self(this);
    _transientErrorTimer = _services.timers->start(kTransientError, false, [self] {
        // The text is compared so that only this notice is removed; one that has replaced it
        // within the three seconds stays.
        if (self && !self->_ending && !self->_failed && self->_notice == kSwitchFailed) {
            self->_notice.reset();
            self->rebuild();
        }
    });
}

void CallPageState::toggleMicrophone() {
    // The target is fixed at the tap and the flag is flipped on success. The two agree because
    // _controlBusy keeps other toggles out in between: from unmuted, the engine is asked for true
    // and the flag goes from false to true.
    const bool mute = !_microphoneMuted;
    control([mute](calls::RtcEngine& engine) { return engine.muteLocalAudioStream(mute); },
            [this] { _microphoneMuted = !_microphoneMuted; });
}

void CallPageState::toggleSpeaker() {
    const bool speaker = !_speakerOn;
    control([speaker](calls::RtcEngine& engine) { return engine.setEnableSpeakerphone(speaker); },
            [this] { _speakerOn = !_speakerOn; });
}

void CallPageState::toggleCamera() {
    const bool enable = !_cameraOn;
    control([enable](calls::RtcEngine& engine) { return engine.enableLocalVideo(enable); },
            [this] { _cameraOn = !_cameraOn; });
}

void CallPageState::flipCamera() {
    if (!_cameraOn) {
        return;
    }
    // There is no flag to update, hence the empty success step; a failure still shows the short
    // notice.
    control([](calls::RtcEngine& engine) { return engine.switchCamera(); }, [] {});
}

}  // namespace corvena::ui
