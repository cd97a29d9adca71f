/*
 * Runs one group meeting from join to release: it builds the session, policy, controls and page
 * state, wires them with callbacks and holds the coroutines that work on them. start() goes
 * through join() to runJoin(), which fetches a token, connects, publishes and then lets the policy
 * apply. A dropped room goes to the reconnect helper, whose answer may carry a notice or a
 * failure, and whose callback joins again. Once _leaving is set, notices, policy passes and
 * automatic rejoins stop. Callbacks and long waits hold a guarded pointer, because work started
 * here can outlast the runner.
 */
#include "ui/calls/meeting_runner.h"

#include <QDebug>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "core/base/capture_access.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/gst_desktop_capturer.h"
#include "core/calls/gst_janus_meeting_room.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"
#include "core/media/avatar_diagnostics.h"
#include "ui/calls/qt_media_hardware.h"

namespace corvena::ui {

using api::Json;

namespace {

constexpr auto kJoinFailed = "加入会议室失败，请重试";

// Set by test runs on machines without a sound card or camera: a tone and a
// moving pattern stand in for them. Otherwise a missing device stays missing.
constexpr auto kMediaStandIns = "CORVENA_MEDIA_STAND_INS";

calls::livekit::Client desktopClient() {
    calls::JanusMeetingRoomOptions options;
    options.useDevices = qEnvironmentVariable(kMediaStandIns) != u"1";
    options.screenCapture = [](const QString& sourceId, double frameRate) {
        return calls::X11DesktopCapturer().captureDescription(sourceId, frameRate);
    };
    // The flag is copied out because options is moved from on the next line and the choice is
    // needed once more after that.
    const bool useDevices = options.useDevices;
    auto client = calls::janusMeetingClient(std::move(options));
    if (useDevices) {
        client.hardware = std::make_shared<QtMediaHardware>();
    }
    return client;
}

// What the user is told after joining without a device this machine lacks.
QString missingDevicesNotice(bool microphone, bool camera) {
    if (microphone && camera) {
        return QStringLiteral("未检测到麦克风和摄像头，已静音并关闭画面入会");
    }
    if (microphone) {
        return QStringLiteral("未检测到麦克风，已静音入会");
    }
    if (camera) {
        return QStringLiteral("未检测到摄像头，已关闭画面入会");
    }
    return {};
}

// The message of an API refusal goes to the user as it is. Other exceptions are logged in redacted
// form and the user gets the general text. The pointer must not be null, since rethrowing a null
// one is undefined.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.message();
    } catch (const std::exception& other) {
        qDebug().noquote() << "[RuvexRTC] meeting join failed:"
                           << media::AvatarDiagnostics::redact(QString::fromUtf8(other.what()));
    } catch (...) {
    }
    return QString::fromUtf8(kJoinFailed);
}

}  // namespace

MeetingRunner::MeetingRunner(MeetingRunnerServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _controller(_services.controller) {
    // The defaults come first because the reconnect helper, session, policy and controls built
    // below are all handed these services.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
    // The call id is fixed at construction. A controller that later reports another id means this
    // meeting is over for the page.
    if (_controller) {
        _callId = _controller->id();
    }
    // The callbacks share this guarded pointer. It turns null only in the QObject base destructor,
    // so while ~MeetingRunner runs they still see a live self; their extra checks on _page,
    // _controls and _policy cover members that are already reset.
    const QPointer<MeetingRunner> self(this);
    calls::LiveKitMeetingCallbacks callbacks;
    callbacks.onChanged = [self] {
        if (self && self->_page) {
            self->_page->refresh();
            emit self->changed();
        }
    };
    callbacks.onDisconnected = [self](const QString& reason) {
        if (self) {
            // Both flags fall before roomDropped() runs, so a page updated by its notice already
            // reads as not joined. With _connected false, policy passes and screen sharing wait
            // for the next successful join.
            self->_connected = false;
            if (self->_policy) {
                self->_policy->media().joined = false;
            }
            qDebug().noquote() << "[RuvexRTC] meeting room disconnected:" << reason;
            self->roomDropped(reason);
            emit self->changed();
        }
    };
    callbacks.onReconnecting = [self] {
        if (self && self->_page && !self->_leaving) {
            self->_page->showNotice(QStringLiteral("网络不稳定，正在重新连接…"));
        }
    };
    callbacks.onReconnected = [self] {
        if (self && self->_reconnect) {
            self->_reconnect->connected();
        }
    };
    callbacks.onScreenShareEnded = [self] {
        if (!self || !self->_policy) {
            return;
        }
        // A capture that ended under a running share is an interruption; an own stop is not.
        if (self->_controls && self->_policy->media().screenSharing && !self->_controls->stoppingShare()) {
            self->_detached.run(self->_controls->screenCaptureInterrupted(),
                                QStringLiteral("screen interrupted"));
        }
        emit self->changed();
    };
    _reconnect = std::make_unique<calls::MeetingReconnect>(_services.timers, [self] {
        if (self && !self->_leaving) {
            // join() hands out the attempt stored in _joining, even a finished one. Without this
            // reset a rejoin would get the old result back and never connect.
            self->_joining.reset();
            self->_detached.run(self->join(), QStringLiteral("meeting rejoin"));
        }
    });
    _session = std::make_unique<calls::LiveKitMeetingSession>(
        _services.client ? _services.client() : desktopClient(), std::move(callbacks), _services.timers);
    MeetingPageServices page;
    page.controller = _controller;
    page.session = _session.get();
    page.onMinimize = _services.onMinimize;
    page.onClose = _services.onClose;
    page.onLeave = [self] {
        if (self && self->_controls) {
            self->_controls->openLeave();
        }
    };
    page.onRetryScreenStop = [self] {
        if (self && self->_controls) {
            self->_controls->retryScreenStopTapped();
        }
    };
    page.closeLeaveOverlay = [self] {
        if (!self || !self->_controls || !self->_controls->leaveOpen()) {
            return false;
        }
        self->_controls->closeLeave();
        return true;
    };
    page.onRetry = [self] {
        if (self) {
            self->_joining.reset();
            self->_detached.run(self->join(), QStringLiteral("meeting retry"));
        }
    };
    // The caller's invitation settings are kept, and the fields set below replace its own
    // controller, timers, clock, alive and notice entries.
    SpeakInvitationServices invitation = std::move(_services.speakInvitation);
    invitation.controller = _controller;
    invitation.timers = _services.timers;
    if (_services.clock) {
        invitation.clock = _services.clock;
    }
    invitation.alive = [self] { return self && !self->_leaving; };
    invitation.notice = [self](const QString& text) {
        if (self && self->_page && !self->_leaving) {
            self->_page->showNotice(text);
        }
    };
    _speakInvitation = std::make_unique<SpeakInvitationState>(std::move(invitation));
    // A policy exists only alongside a controller. Otherwise the page and the controls are given a
    // null policy.
    if (_controller) {
        calls::MeetingPolicyHooks hooks;
        hooks.alive = [self] { return self && !self->_leaving; };
        hooks.changed = [self] {
            if (self && self->_page) {
                self->_page->refresh();
            }
        };
        hooks.notice = [self](const QString& text) {
            if (self && self->_page && !self->_leaving) {
                self->_page->showNotice(text);
            }
        };
        hooks.foreground = [self] {
            // With no foreground callback, or with the runner gone, the app counts as being in the
            // foreground.
            return !self || !self->_services.foreground || self->_services.foreground();
        };
        hooks.showSpeakInvitation = [self](const QDateTime& expiresAt) {
            if (self && self->_speakInvitation) {
                self->_speakInvitation->show(expiresAt);
            }
        };
        hooks.syncScreenStop = [self]() -> QCoro::Task<> {
            // The policy is built before the controls, so this hook does nothing until they exist.
            if (self && self->_controls) {
                auto syncing = self->_controls->syncScreenStop();
                co_await std::move(syncing);
            }
        };
        _policy = std::make_unique<calls::MeetingPolicy>(*_controller, std::move(hooks), _services.timers,
                                                         _services.clock);
        _policy->useLiveKit(_session.get());
        page.policy = _policy.get();
        // This is connected before the page connects to the same signal, and Qt calls slots in
        // connection order, so the runner reacts to a change before the page redraws.
        _link =
            connect(_controller, &calls::CallController::changed, this, &MeetingRunner::onControllerChanged);
    }
    _page = std::make_unique<MeetingPageState>(std::move(page));
    MeetingControlsServices controls;
    controls.controller = _controller;
    controls.policy = _policy.get();
    controls.session = _session.get();
    controls.timers = _services.timers;
    controls.notice = [self](const QString& text) {
        if (self && self->_page && !self->_leaving) {
            self->_page->showNotice(text);
        }
    };
    controls.transientError = [self] {
        if (self && self->_page && !self->_leaving) {
            self->_page->showNotice(QStringLiteral("暂时无法切换，请重试"));
        }
    };
    controls.alive = [self] { return self && !self->_leaving; };
    controls.foreground = [self] {
        return !self || !self->_services.foreground || self->_services.foreground();
    };
    controls.onMinimize = _services.onMinimize;
    controls.onHangup = [self] {
        if (self) {
            self->leaveMeeting();
        }
    };
    controls.desktopSources = _services.desktopSources;
    if (!controls.desktopSources) {
        // The capturer is a local of the coroutine, so it lives until the listing is done. The
        // lambda captures nothing, so the coroutine doesn't depend on how long the function object
        // exists.
        controls.desktopSources = []() -> QCoro::Task<std::vector<calls::LiveKitDesktopSource>> {
            calls::X11DesktopCapturer capturer;
            auto listing = calls::listLiveKitDesktopSources(capturer);
            co_return co_await std::move(listing);
        };
    }
    controls.changed = [self] {
        if (self && self->_page) {
            self->_page->refresh();
            emit self->changed();
        }
    };
    _controls = std::make_unique<MeetingControlsState>(std::move(controls));
}

MeetingRunner::~MeetingRunner() {
    // With the link cut, a controller change can't start new work during teardown, and _leaving
    // makes callbacks that still arrive hold back.
    disconnect(_link);
    _leaving = true;
    // The page and the controls read the session and the policy: they go first.
    _tick.reset();
    _controls.reset();
    _page.reset();
    _policy.reset();
}

bool MeetingRunner::sharing() const {
    return _policy && _policy->media().screenSharing;
}

void MeetingRunner::onControllerChanged() {
    // Once the runner is leaving, further changes are ignored; the release that is under way
    // closes the page.
    if (_leaving || !_controller) {
        return;
    }
    // Over for this page: another call, or this one neither ringing nor accepted
    // (the host ended it, or the member was removed).
    if (_controller->id() != _callId || !(_controller->ringing() || _controller->accepted())) {
        // Set before the release starts, so another change signal during the wait can't start a
        // second one.
        _leaving = true;
        _detached.run(releaseAndClose(), QStringLiteral("meeting end"));
        return;
    }
    applyPolicy();
}

void MeetingRunner::applyPolicy() {
    // Changes that arrive before the join is complete are skipped here; runJoin() runs the first
    // pass itself when it finishes.
    if (!_policy || !_connected || _leaving) {
        return;
    }
    _detached.run(_policy->apply(), QStringLiteral("meeting policy"));
}

void MeetingRunner::roomDropped(const QString& reason) {
    // A drop that comes with the end of the call is no fault to report, so it goes to neither the
    // reconnect helper nor the user.
    if (_leaving || !_controller || _controller->id() != _callId ||
        !(_controller->ringing() || _controller->accepted())) {
        return;
    }
    // An attempt that exists but is undecided means the room dropped in the middle of joining, and
    // the helper is told so.
    const bool joinRunning = _joining && !_joining->isDecided();
    const auto outcome = _reconnect->disconnected(reason, joinRunning);
    if (outcome.notice && _page) {
        _page->showNotice(*outcome.notice);
    }
    if (!outcome.failure) {
        return;
    }
    // Before reporting this kind of failure the call is read again, because it may already be over
    // for this member. If it is, the page closes without a failure text.
    if (outcome.refreshFirst) {
        detachQuietly(this, failIfStillRunning(*outcome.failure), "meeting removal");
    } else {
        fail(*outcome.failure);
    }
}

// The text is taken by value because the outcome it comes from is gone by the time the refresh
// returns.
OwnedTask<void> MeetingRunner::failIfStillRunning(QString text) {
    auto refreshing = _controller->refresh();
    co_await std::move(refreshing);
    // The refresh can itself lead to onControllerChanged(), which sets _leaving when the call has
    // ended; the failure is shown only if the same call still rings or is accepted.
    if (!_leaving && _controller && _controller->id() == _callId &&
        (_controller->ringing() || _controller->accepted())) {
        fail(text);
    }
}

void MeetingRunner::fail(const QString& text) {
    if (_page) {
        _page->setFailed(true, text);
    }
    emit changed();
}

void MeetingRunner::start() {
    _detached.run(join(), QStringLiteral("meeting join"));
}

OwnedTask<> MeetingRunner::join() {
    // Callers that arrive while an attempt is stored share it: one runJoin() runs and they all
    // wait on the same result. It stays stored after it finishes, so a new attempt needs _joining
    // reset first.
    if (!_joining) {
        _joining = std::make_shared<api::AsyncResult<bool>>();
        auto result = _joining;
        // The pointer and the result are parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures would die with the lambda when join() ends.
        auto running = [](QPointer<MeetingRunner> self,
                          std::shared_ptr<api::AsyncResult<bool>> out) -> QCoro::Task<> {
            try {
                auto joining = self->runJoin();
                co_await std::move(joining);
                out->setValue(true);
            } catch (...) {
                out->setError(std::current_exception());
            }
        };
        _detached.run(running(this, result), QStringLiteral("meeting join"));
    }
    auto waiting = api::AsyncResult<bool>::wait(_joining);
    co_await waiting;
}

OwnedTask<> MeetingRunner::runJoin() {
    const QPointer<MeetingRunner> self(this);
    // Only a group call with an id can be joined. This throws before the page is touched, so no
    // retry state is left behind.
    if (!_controller || !_controller->isGroup() || !_controller->id()) {
        throw StateException("meeting-not-running");
    }
    const QString callId = *_controller->id();
    if (_page) {
        // The old failure is cleared first, because showNotice() drops messages while the page is
        // failed, and the missing device notice below would be lost.
        _page->setFailed(false, QString());
        _page->setRetrying(true);
    }
    try {
        auto client = _controller->client();
        if (!client) {
            throw StateException("meeting-signed-out");
        }
        auto asking = client->callToken(callId);
        const Json answer = co_await std::move(asking);
        // The user may have left during the wait. Returning instead of throwing settles the
        // attempt without a failure text; the same check follows the later waits.
        if (!self || _leaving) {
            co_return;
        }
        // The provider is read from "rtcProvider", then "provider", then taken as "agora". An
        // answer naming neither is therefore refused by the check below, which accepts only
        // "livekit".
        const auto provider =
            calls::map::text(answer, "rtcProvider")
                .value_or(calls::map::text(answer, "provider").value_or(QStringLiteral("agora")));
        const auto url = calls::map::text(answer, "url");
        const auto token = calls::map::text(answer, "token");
        const auto uid = calls::map::integer(answer, "uid");
        const auto role = calls::map::text(answer, "role");
        if (provider != u"livekit" || !url || url->isEmpty() || !token || token->isEmpty() || !uid ||
            *uid <= 0) {
            throw FormatException("Invalid LiveKit RTC session");
        }
        // The role is checked before connecting, so an answer with an unknown role never enters
        // the room.
        if (role != u"publisher" && role != u"subscriber") {
            throw FormatException("Invalid group RTC role");
        }
        std::optional<Json> profile = calls::meeting::videoProfile(*_controller);
        // A profile in the token answer replaces the controller's, but only when it is an object;
        // a null or another type leaves the controller's in place.
        if (const auto given = answer.find("videoProfile"); given != answer.end() && given->is_object()) {
            profile = *given;
        }
        const int count = calls::meeting::participantCount(*_controller);
        auto connecting = _session->connect(count, true, *token, *url, profile);
        co_await std::move(connecting);
        if (!self || _leaving) {
            co_return;
        }
        auto& media = _policy->media();
        // Marked before the devices are opened, so the page can already show the room while they
        // start. A subscriber skips the whole publishing step.
        media.joined = true;
        media.canPublish = role == u"publisher";
        if (media.canPublish) {
            // A device this machine lacks keeps its control off; the meeting goes on without it.
            bool microphoneMissing = false;
            bool cameraMissing = false;
            try {
                auto microphone = _session->setMicrophoneEnabled(true);
                co_await std::move(microphone);
            } catch (const DeviceMissingException&) {
                // Just a missing device is absorbed here. Any other error reaches the outer catch
                // and fails the join.
                microphoneMissing = true;
            }
            if (!self || _leaving) {
                co_return;
            }
            media.microphoneMuted = microphoneMissing;
            // In a call that is not video, the camera is neither opened nor is cameraOn changed.
            if (_controller && _controller->kind() == u"video") {
                try {
                    auto camera = _session->setCameraEnabled(true, count, profile);
                    co_await std::move(camera);
                } catch (const DeviceMissingException&) {
                    cameraMissing = true;
                }
                if (!self || _leaving) {
                    co_return;
                }
                media.cameraOn = !cameraMissing;
            }
            if (const QString missing = missingDevicesNotice(microphoneMissing, cameraMissing);
                !missing.isEmpty()) {
                _page->showNotice(missing);
            }
        }
        _policy->clearRevision();
        if (_controller) {
            _controller->mediaConnected(callId);
            // The policy's first pass reads what the server knows of this member's media
            // now that it is published: a map read before (a change in flight, a refresh
            // that was already running) would have it turn the camera off again.
            auto reading = client->callState(callId);
            const Json fresh = co_await std::move(reading);
            if (!self || _leaving) {
                co_return;
            }
            // The controller may have moved on to another call during the wait; the state just
            // read belongs to callId and must not be applied to that one.
            if (_controller && _controller->id() == callId) {
                _controller->apply(fresh);
            }
        }
        // Set only after the fresh state is in. On a rejoin applyPolicy() has returned early since
        // the drop, so a change signalled in between could not run a pass on older state.
        _connected = true;
        _reconnect->connected();
    } catch (...) {
        // The page shows the failure only if it is still wanted, but the error is rethrown either
        // way so that join() can pass it to its waiters.
        if (self && !_leaving) {
            _page->setRetrying(false);
            fail(failureText(std::current_exception()));
        }
        throw;
    }
    _page->setRetrying(false);
    if (_tick) {
        // A rejoin after a drop: the meeting clock runs on.
        _page->refresh();
        applyPolicy();
        emit changed();
        co_return;
    }
    _connectedAt = _services.clock->elapsed();
    _page->setElapsedSeconds(0);
    // The time is computed from the moment of connecting, not by counting ticks, so late ticks
    // cause no drift. The cast cuts fractions: 61.9 seconds shows as 61.
    _tick = _services.timers->start(std::chrono::seconds(1), true, [self] {
        if (self && self->_page) {
            const auto since = self->_services.clock->elapsed() - self->_connectedAt;
            self->_page->setElapsedSeconds(std::chrono::duration_cast<std::chrono::seconds>(since).count());
        }
    });
    _page->refresh();
    applyPolicy();
    emit changed();
}

OwnedTask<> MeetingRunner::setScreenShare(bool on) {
    // Nothing happens before the room is connected or when sharing is already in the wanted state,
    // so repeated calls are harmless.
    if (!_connected || !_policy || sharing() == on) {
        co_return;
    }
    const QPointer<MeetingRunner> self(this);
    if (on) {
        const QString source = _services.screenSource ? _services.screenSource() : QStringLiteral("screen:0");
        auto starting =
            _session->startScreenShare(false, source, calls::meeting::participantCount(*_controller),
                                       calls::meeting::videoProfile(*_controller));
        co_await std::move(starting);
    } else {
        auto stopping = _session->stopScreenShare();
        co_await std::move(stopping);
    }
    if (!self) {
        co_return;
    }
    // Reached only when the session call succeeded; if it throws, the flag keeps its old value.
    _policy->media().screenSharing = on;
    _page->refresh();
    emit changed();
}

void MeetingRunner::toggleScreenShare() {
    // As in join(), the values are passed as parameters so they outlive the lambda. The direction
    // is fixed at the tap, when !sharing() is evaluated.
    auto sharingTask = [](QPointer<MeetingRunner> self, bool on) -> QCoro::Task<> {
        try {
            auto changing = self->setScreenShare(on);
            co_await std::move(changing);
        } catch (const std::exception& failure) {
            if (self) {
                // Passing false shows the text as a plain notice and leaves the meeting usable,
                // where true would put the whole page into its failed state.
                self->_page->setFailed(false, QStringLiteral("屏幕共享启动失败，请重试"));
                qDebug().noquote() << "[RuvexRTC] screen share failed:"
                                   << media::AvatarDiagnostics::redact(QString::fromUtf8(failure.what()));
            }
        }
    };
    _detached.run(sharingTask(this, !sharing()), QStringLiteral("screen share"));
}

// Runs on after its owner: the hang-up is sent whether or not the meeting page stays.
QCoro::Task<> MeetingRunner::leave() {
    if (_leaving) {
        co_return;
    }
    // Set before the hang-up is sent, because the change it causes in the controller would
    // otherwise make onControllerChanged() start a release of its own. It also turns a second
    // leave() into a no-op.
    _leaving = true;
    const QPointer<MeetingRunner> self(this);
    if (_controller && _controller->active()) {
        try {
            auto hangingUp = _controller->action(QStringLiteral("hangup"));
            co_await std::move(hangingUp);
        } catch (const std::exception&) {
            // The controller retries the hang-up in the background.
        }
    }
    if (!self) {
        co_return;
    }
    // The release follows the hang-up attempt whether it succeeded or threw, so a network error
    // doesn't keep the page open.
    auto releasing = releaseAndClose();
    co_await std::move(releasing);
}

// Runs on after its owner: the meeting's media are released on close.
QCoro::Task<> MeetingRunner::releaseAndClose() {
    const QPointer<MeetingRunner> self(this);
    auto disposing = _session->dispose();
    co_await std::move(disposing);
    // The page is closed only after the session has been disposed, and the runner isn't touched
    // after this callback, which leaves the owner free to drop it there.
    if (self && _services.onClose) {
        _services.onClose();
    }
}

void MeetingRunner::leaveMeeting() {
    _detached.run(leave(), QStringLiteral("meeting leave"));
}

}  // namespace corvena::ui
