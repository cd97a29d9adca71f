// The call page's media: the join sequence with its time limits, the engine's
// events, credential renewal, and the one release.
#include <QDebug>
#include <QRegularExpression>
#include <typeinfo>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/rtc_engine_gate.h"
#include "core/media/avatar_diagnostics.h"
#include "ui/calls/call_page_state.h"

namespace corvena::ui {

using api::Json;

namespace {

using calls::RtcException;

// A step that did not finish within its limit.
class TimeLimitException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the engine needs to enter a channel. canPublish stays true for a one-to-one call; only a
// meeting's role can take it away.
struct Credentials {
    QString appId;
    QString channel;
    QString token;
    std::uint32_t uid = 0;
    bool canPublish = true;
};

// Checks the call token answer of a one-to-one call or a meeting on the
// engine path; a broken answer is a format error.
Credentials validate(const Json& answer, bool group) {
    static const QRegularExpression appId(QStringLiteral("^[a-fA-F0-9]{32}$"));
    Credentials credentials;
    credentials.appId = calls::map::text(answer, "appId").value_or(QString());
    credentials.channel = calls::map::text(answer, "channel").value_or(QString());
    credentials.token = calls::map::text(answer, "token").value_or(QString());
    const auto uid = calls::map::integer(answer, "uid");
    // The uid is checked while still wide, before the cast to 32 bits: 4294967296 would otherwise
    // become 0, which markRemoteConnected ignores.
    if (!appId.match(credentials.appId).hasMatch() || credentials.channel.isEmpty() ||
        credentials.token.isEmpty() || !uid || *uid <= 0 || *uid > 0xFFFFFFFFLL) {
        throw FormatException("Invalid RTC session");
    }
    credentials.uid = static_cast<std::uint32_t>(*uid);
    if (group) {
        const auto role = calls::map::text(answer, "role");
        // A missing role is an empty optional and differs from both texts, so it is refused like
        // an unknown one.
        if (role != u"publisher" && role != u"subscriber") {
            throw FormatException("Invalid group RTC role");
        }
        credentials.canPublish = role == u"publisher";
    }
    return credentials;
}

// Text for the log only. The message is redacted first, and something thrown that is not a
// std::exception becomes "unknown".
QString whatOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return media::AvatarDiagnostics::redact(QString::fromUtf8(error.what()));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

}  // namespace

// Looks at the failure twice. An API refusal carries its own message and wins whatever the stage;
// for the rest the stage picks the sentence and the exception type the suffix. An RtcException
// with code 17 at stage "join" gives 加入通话频道失败（SDK 17）. A format error ignores the stage.
QString CallPageState::failureText(const std::exception_ptr& failure, const QString& stage) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.message();
    } catch (...) {
    }
    // The keys must match the texts that initialize() puts into _joinStage; a stage not listed
    // here falls back to the general sentence.
    static const std::map<QString, QString> bases = {
        {QStringLiteral("permissions"), QStringLiteral("麦克风或摄像头权限申请失败")},
        {QStringLiteral("credentials"), QStringLiteral("获取通话凭证失败")},
        {QStringLiteral("foreground"), QStringLiteral("无法启动通话服务，请保持 App 在前台")},
        {QStringLiteral("engine"), QStringLiteral("音视频引擎启动失败")},
        {QStringLiteral("audio"), QStringLiteral("麦克风启动失败")},
        {QStringLiteral("video"), QStringLiteral("摄像头启动失败")},
        {QStringLiteral("join"), QStringLiteral("加入通话频道失败")},
    };
    const auto found = bases.find(stage);
    const QString base = found != bases.end() ? found->second : QStringLiteral("通话启动失败");
    try {
        std::rethrow_exception(failure);
    } catch (const RtcException& engine) {
        return base + QStringLiteral("（SDK ") + QString::number(engine.code()) + QStringLiteral("）");
    } catch (const PlatformException& platform) {
        return base + (platform.code() == "missing_plugin" ? QStringLiteral("（组件未加载）")
                                                           : QStringLiteral("（系统服务异常）"));
    } catch (const TimeLimitException&) {
        return base + QStringLiteral("（超时，请稍后重试）");
    } catch (const FormatException&) {
        return QStringLiteral("通话凭证格式错误，请稍后重试");
    } catch (...) {
        return base;
    }
}

// Puts a time limit on a task by letting the task and a timer write to one shared result and
// waiting for that instead of the task. Reaching the limit does not cancel the task: it runs on,
// and only the caller stops waiting. Callers must therefore cope with work that finishes late.
template <typename T>
OwnedTask<T> CallPageState::limited(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    // Shared, because the runner can still be going after this coroutine has ended on a timeout.
    auto result = std::make_shared<api::AsyncResult<T>>();
    // Captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would die with the lambda object at the first suspension.
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<api::AsyncResult<T>> out) -> QCoro::Task<> {
        try {
            T value = co_await std::move(inner);
            out->setValue(std::move(value));
        } catch (...) {
            out->setError(std::current_exception());
        }
    };
    QCoro::Task<> running = runner(std::move(task), result);
    Q_UNUSED(running);
    auto timer = _services.timers->start(limit, false, [result] {
        result->setError(std::make_exception_ptr(TimeLimitException("time limit")));
    });
    auto waiting = api::AsyncResult<T>::wait(result);
    co_return co_await waiting;
}

OwnedTask<> CallPageState::limitedVoid(QCoro::Task<> task, std::chrono::milliseconds limit) {
    // limited() needs a value to hand over, so a task without one is wrapped to yield true.
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    auto running = limited<bool>(wrapped(std::move(task)), limit);
    co_await std::move(running);
}

// --- The join -----------------------------------------------------------------------

OwnedTask<> CallPageState::waitForJoin() {
    if (!_joinResult) {
        co_return;
    }
    auto waiting = api::AsyncResult<bool>::wait(_joinResult);
    co_await waiting;
}

// Marks the join as over, not as successful: initialize() catches its own failures, so the result
// becomes true after a failed or abandoned join as well. releaseEngine() waits for it. _joinResult
// must be set before this runs.
OwnedTask<> CallPageState::runInitialize() {
    const QPointer<CallPageState> self(this);
    const auto result = _joinResult;
    auto running = initialize();
    co_await std::move(running);
    result->setValue(true);
    Q_UNUSED(self);
}

OwnedTask<> CallPageState::waitForForeground() {
    if (_foreground) {
        co_return;
    }
    if (!_foregroundWaiter) {
        _foregroundWaiter = std::make_shared<api::AsyncResult<bool>>();
    }
    const auto waiter = _foregroundWaiter;
    // Running out of time counts as an answer and not as an error, so the join goes on to the
    // engine even if the app never reported being in the foreground.
    auto timer = _services.timers->start(kForegroundLimit, false, [waiter] { waiter->setValue(true); });
    auto waiting = api::AsyncResult<bool>::wait(waiter);
    co_await waiting;
}

// Runs the join step by step: permissions, credentials, foreground, engine, audio, video, channel.
// _joinStage is set before each step so that a failure is reported under the step that broke. The
// page can close during any wait, so gone() is asked again after the waits and ends the join
// quietly, leaving the clean-up to releaseEngine().
OwnedTask<> CallPageState::initialize() {
    const QPointer<CallPageState> self(this);
    // self is tested first because the other two tests read members through it.
    const auto gone = [&] { return !self || self->_ending || !self->_controller; };
    std::exception_ptr failure;
    try {
        auto permitting = _controller->ensureMediaPermissions(_controller->kind());
        co_await std::move(permitting);
        if (gone()) {
            co_return;
        }
        _joinStage = QStringLiteral("credentials");
        auto client = _controller->client();
        if (!client) {
            throw StateException("the account is closed");
        }
        auto asking = limited<Json>(client->callToken(_callId), kCredentialsLimit);
        const Json answer = co_await std::move(asking);
        if (gone()) {
            co_return;
        }
        const Credentials credentials = validate(answer, _wasMeeting);
        _joinStage = QStringLiteral("foreground");
        auto waiting = waitForForeground();
        co_await std::move(waiting);
        if (gone()) {
            co_return;
        }

        _joinStage = QStringLiteral("engine");
        const QPointer<CallPageState> watched(this);
        // The last argument lets the gate ask whether the engine is still wanted. It matters after
        // a timeout too: the start is not cancelled by limited(), but _failed is set by then and
        // the answer turns true.
        auto starting = limited<std::shared_ptr<calls::RtcEngine>>(
            _services.gate->start(calls::RtcEngineContext{credentials.appId},
                                  [watched] { return !watched || watched->_ending || watched->_failed; }),
            kEngineLimit);
        std::shared_ptr<calls::RtcEngine> engine = co_await std::move(starting);
        if (gone()) {
            co_return;
        }
        // Stored before the handler is registered, since the handler accepts a join only from the
        // engine held in _engine. From here on releaseEngine() also has something to stop.
        _engine = engine;
        _channel = credentials.channel;
        registerHandler(engine);

        _joinStage = QStringLiteral("audio");
        auto audio = limitedVoid(engine->enableAudio(), kStepLimit);
        co_await std::move(audio);
        if (gone()) {
            co_return;
        }
        try {
            auto route = engine->setDefaultAudioRouteToSpeakerphone(_speakerOn);
            co_await std::move(route);
        } catch (const std::exception&) {
            // The route is a preference; the call goes on without it.
        }
        if (gone()) {
            co_return;
        }
        // Applied before the channel is joined, so a microphone muted while connecting is muted
        // from the start.
        if (_microphoneMuted) {
            auto muting = engine->muteLocalAudioStream(true);
            co_await std::move(muting);
        }
        const bool videoCall = _controller->kind() == u"video";
        if (videoCall) {
            _joinStage = QStringLiteral("video");
            auto enabling = limitedVoid(engine->enableVideo(), kStepLimit);
            co_await std::move(enabling);
            if (gone()) {
                co_return;
            }
            // The video module is on in both cases, as the other side's picture needs it; with the
            // camera off only the local capture is stopped.
            if (_cameraOn) {
                auto preview = limitedVoid(engine->startPreview(), kStepLimit);
                co_await std::move(preview);
            } else {
                auto disabling = engine->enableLocalVideo(false);
                co_await std::move(disabling);
            }
            if (gone()) {
                co_return;
            }
        }
        _joinStage = QStringLiteral("join");
        calls::ChannelMediaOptions options;
        // Publishing needs the right, the kind of call and the user's switch together. A
        // subscriber in a video meeting publishes neither track and joins as audience, yet still
        // receives sound and picture. In a voice call the camera stays unpublished even if
        // _cameraOn is true.
        options.publishCameraTrack = credentials.canPublish && videoCall && _cameraOn;
        options.publishMicrophoneTrack = credentials.canPublish && !_microphoneMuted;
        options.autoSubscribeAudio = true;
        options.autoSubscribeVideo = videoCall;
        options.clientRole =
            credentials.canPublish ? calls::ClientRole::broadcaster : calls::ClientRole::audience;
        auto joining = limitedVoid(engine->joinChannel(credentials.token, _channel, credentials.uid, options),
                                   kStepLimit);
        // The end of this wait is not yet the joined state; that is set by onJoinChannelSuccess.
        co_await std::move(joining);
        if (gone()) {
            co_return;
        }
        rebuild();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives while the page is ending is dropped, so no notice appears and no
    // second hangup is sent.
    if (!failure || gone()) {
        co_return;
    }
    const QString text = failureText(failure, _joinStage);
    qDebug().noquote() << "[RuvexRTC] join failed at" << _joinStage << ":" << whatOf(failure);
    // Set before the hangup, because finishAndClose() reads it to keep a failed one-to-one page
    // open with its notice. It also keeps later engine events from replacing that notice.
    _failed = true;
    _notice = text;
    rebuild();
    runAct(QStringLiteral("hangup"));
}

// --- Engine events ------------------------------------------------------------------

void CallPageState::registerHandler(const std::shared_ptr<calls::RtcEngine>& engine) {
    const QPointer<CallPageState> self(this);
    // Weak, because the engine is given this handler: a strong pointer in it would have the engine
    // keep itself alive.
    const std::weak_ptr<calls::RtcEngine> registered = engine;
    const auto live = [self] { return self && !self->_ending; };
    // Rejects events from an engine the page has let go. Without the expired() test a dead engine
    // and an empty _engine would both be null and compare equal.
    const auto same = [self, registered] {
        return self && !registered.expired() && self->_engine == registered.lock();
    };
    calls::RtcEventHandler handler;
    handler.onJoinChannelSuccess = [self, live, same](const QString&, std::uint32_t) {
        if (!live() || self->_failed || !same()) {
            return;
        }
        // releaseEngine() leaves the channel only when this flag is set, so it follows the
        // engine's report and not the request to join.
        self->_channelJoined = true;
        self->_joined = true;
        self->rebuild();
    };
    handler.onError = [self, live](int code, const QString&) {
        if (!live() || self->_failed) {
            return;
        }
        // Only a notice: the call is not ended here, and the next connected state clears it.
        self->_notice = QStringLiteral("音视频连接异常（SDK %1），请重新呼叫").arg(code);
        self->rebuild();
    };
    handler.onLocalAudioStateChanged = [self, live](calls::LocalAudioState state, int reason) {
        if (!live()) {
            return;
        }
        qDebug().noquote() << "[RuvexRTC] local audio state=" + calls::toString(state) +
                                  " reason=" + QString::number(reason);
        // A failed microphone does not end the call, since the user can still hear the other side.
        // The reason only chooses between a missing device and a hint about permissions.
        if (state == calls::LocalAudioState::failed && !self->_failed) {
            self->_notice = reason == calls::local_media_reason::kNoDevice
                                ? QStringLiteral("未检测到麦克风，对方暂时听不到你的声音")
                                : QStringLiteral("麦克风启动失败，请检查系统权限");
            self->rebuild();
        }
    };
    handler.onLocalVideoStateChanged = [self, live](calls::VideoSourceKind source,
                                                    calls::LocalVideoState state, int reason) {
        if (!live() || source != calls::VideoSourceKind::camera || state != calls::LocalVideoState::failed ||
            self->_failed) {
            return;
        }
        self->_notice = reason == calls::local_media_reason::kNoDevice
                            ? QStringLiteral("未检测到摄像头，对方暂时看不到你的画面")
                            : QStringLiteral("摄像头启动失败，请检查系统权限");
        self->rebuild();
    };
    handler.onConnectionStateChanged = [self, live, same](calls::ConnectionState state,
                                                          calls::ConnectionReason reason) {
        if (!live() || self->_failed || !same()) {
            return;
        }
        qDebug().noquote() << "[RuvexRTC] connection state=" + calls::toString(state) +
                                  " reason=" + calls::toString(reason);
        // Connected clears whatever notice is up, also one about a microphone or camera. States
        // not listed leave the notice as it was.
        switch (state) {
            case calls::ConnectionState::reconnecting:
                self->_notice = QStringLiteral("网络不稳定，正在重新连接…");
                break;
            case calls::ConnectionState::connected:
                self->_notice.reset();
                break;
            case calls::ConnectionState::failed:
                self->_notice = QStringLiteral("通话连接失败，请结束后重拨");
                break;
            default:
                break;
        }
        self->rebuild();
    };
    // Serves both the early warning and the request for a new token. If both come close together,
    // the second joins the renewal already under way in renew().
    const auto renewing = [self, live] {
        if (live()) {
            QCoro::Task<> task = self->renew();
            Q_UNUSED(task);
        }
    };
    handler.onTokenPrivilegeWillExpire = renewing;
    handler.onRequestToken = renewing;
    handler.onUserOffline = [self, live](std::uint32_t uid, calls::UserOfflineReason reason) {
        if (live() && !self->_failed) {
            self->onUserOffline(uid, reason);
        }
    };
    handler.onUserJoined = [self, live](std::uint32_t uid) {
        if (live()) {
            self->markRemoteConnected(uid);
        }
    };
    handler.onRemoteVideoStateChanged = [self, live](std::uint32_t uid, calls::RemoteVideoState state, int) {
        if (!live()) {
            return;
        }
        // Only decoding proves there is a picture to show, and only stopped and failed take it
        // away; the states in between leave the set unchanged.
        if (state == calls::RemoteVideoState::decoding) {
            self->_remoteVideoOff.remove(uid);
        } else if (state == calls::RemoteVideoState::stopped || state == calls::RemoteVideoState::failed) {
            self->_remoteVideoOff.insert(uid);
        }
        self->rebuild();
    };
    handler.onUserMuteAudio = [self, live](std::uint32_t uid, bool muted) {
        if (!live()) {
            return;
        }
        // insert and remove return different types, so both are cast to void to fit one
        // conditional expression.
        muted ? void(self->_remoteAudioMuted.insert(uid)) : void(self->_remoteAudioMuted.remove(uid));
        self->rebuild();
    };
    handler.onUserMuteVideo = [self, live](std::uint32_t uid, bool muted) {
        if (!live()) {
            return;
        }
        // Shares its set with onRemoteVideoStateChanged, so the later of the two events decides
        // whether the picture counts as off.
        muted ? void(self->_remoteVideoOff.insert(uid)) : void(self->_remoteVideoOff.remove(uid));
        self->rebuild();
    };
    engine->registerEventHandler(std::move(handler));
}

void CallPageState::markRemoteConnected(std::uint32_t uid) {
    if (_ending || _failed || uid == 0) {
        return;
    }
    // Stops the hangup that onUserOffline() has scheduled. It must come before the early return
    // below, which would otherwise leave the timer running.
    _peerLostTimer.reset();
    // A repeated report changes nothing, unless a notice is still up that this sign of life should
    // clear.
    if (_remoteUids.contains(uid) && _connectedAt && !_notice) {
        return;
    }
    if (_controller) {
        _controller->mediaConnected(_callId);
    }
    _remoteUids.insert(uid);
    _remoteUid = uid;
    // Set once, so a peer who drops out and returns does not restart the call's time.
    if (!_connectedAt) {
        _connectedAt = now();
    }
    _notice.reset();
    rebuild();
}

// A peer who quit ends the call at once. With other reasons the call waits for kPeerLost and hangs
// up only if markRemoteConnected() has not dropped the timer by then.
void CallPageState::onUserOffline(std::uint32_t uid, calls::UserOfflineReason reason) {
    _remoteUids.remove(uid);
    _remoteVideoOff.remove(uid);
    _remoteAudioMuted.remove(uid);
    if (reason == calls::UserOfflineReason::quit) {
        runAct(QStringLiteral("hangup"));
        return;
    }
    _remoteUid.reset();
    _notice = QStringLiteral("对方网络中断，正在等待重连…");
    if (_controller) {
        _controller->signal();
    }
    const QPointer<CallPageState> self(this);
    _peerLostTimer = _services.timers->start(kPeerLost, false, [self] {
        if (self && !self->_ending) {
            self->runAct(QStringLiteral("hangup"));
        }
    });
    rebuild();
}

// --- Renewal ------------------------------------------------------------------------

OwnedTask<> CallPageState::renew() {
    if (_ending) {
        co_return;
    }
    // Callers during a running renewal wait for the same result, so two events make one token
    // request. A decided result is replaced, because a call can need several renewals.
    if (!_renewResult || _renewResult->isDecided()) {
        _renewResult = std::make_shared<api::AsyncResult<bool>>();
        const auto result = _renewResult;
        auto running = [](QPointer<CallPageState> page,
                          std::shared_ptr<api::AsyncResult<bool>> out) -> QCoro::Task<> {
            try {
                if (page) {
                    auto renewing = page->renewSession();
                    co_await std::move(renewing);
                }
                out->setValue(true);
            } catch (...) {
                out->setError(std::current_exception());
            }
        };
        QCoro::Task<> task = running(QPointer<CallPageState>(this), result);
        Q_UNUSED(task);
    }
    auto waiting = api::AsyncResult<bool>::wait(_renewResult);
    co_await waiting;
}

OwnedTask<> CallPageState::renewSession() {
    if (_renewing || _ending) {
        co_return;
    }
    const QPointer<CallPageState> self(this);
    _renewing = true;
    // Kept as a flag because C++ does not allow co_await inside a catch block, and the failure
    // path below has to wait for the refresh.
    bool renewed = false;
    try {
        auto client = _controller ? _controller->client() : nullptr;
        if (!client) {
            throw StateException("the account is closed");
        }
        auto asking = limited<Json>(client->callToken(_callId), kCredentialsLimit);
        const Json answer = co_await std::move(asking);
        // The page or the engine may have gone while the token was fetched. The token is then
        // dropped, and this still counts as renewed, so no retry follows.
        if (self && !_ending && _engine) {
            const QString token = calls::map::text(answer, "token").value_or(QString());
            auto renewing = _engine->renewToken(token);
            co_await std::move(renewing);
        }
        renewed = true;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "[RuvexRTC] token renewal failed:"
                           << media::AvatarDiagnostics::redact(failure.what());
    }
    if (!self) {
        co_return;
    }
    if (!renewed && !_ending) {
        _notice = QStringLiteral("通话凭证续期失败，正在重试…");
        rebuild();
        if (_controller) {
            auto refreshing = _controller->refresh();
            co_await std::move(refreshing);
        }
        if (self && !_ending) {
            // Tries again after kRenewRetry through renew(), so a lasting failure repeats at that
            // pace until it succeeds or the page ends.
            _renewRetryTimer = _services.timers->start(kRenewRetry, false, [self] {
                if (self && !self->_ending) {
                    // renewSession() returns at once while this is set, so it has to be cleared
                    // before the retry.
                    self->_renewing = false;
                    QCoro::Task<> task = self->renew();
                    Q_UNUSED(task);
                }
            });
        }
    } else if (_notice == QStringLiteral("通话凭证续期失败，正在重试…")) {
        // Removes only the renewal's own notice; one about the network or a device stays up.
        _notice.reset();
        rebuild();
    }
    if (self) {
        _renewing = false;
    }
}

// --- Release and the end ------------------------------------------------------------

// Runs on after its owner: the engine's release finishes whether or not the page is still there.
QCoro::Task<> CallPageState::waitForRelease() {
    if (!_releaseResult) {
        co_return;
    }
    auto waiting = api::AsyncResult<bool>::wait(_releaseResult);
    co_await waiting;
}

// Runs on after its owner: a closing call page still leaves the channel and stops its engine.
QCoro::Task<> CallPageState::release() {
    // The result is kept after it is decided, unlike the one in renew(), so the engine is released
    // once and later callers get the same outcome.
    if (!_releaseResult) {
        _releaseResult = std::make_shared<api::AsyncResult<bool>>();
        const auto result = _releaseResult;
        auto running = [](QPointer<CallPageState> page,
                          std::shared_ptr<api::AsyncResult<bool>> out) -> QCoro::Task<> {
            if (page) {
                auto releasing = page->releaseEngine();
                co_await std::move(releasing);
            }
            out->setValue(true);
        };
        QCoro::Task<> task = running(QPointer<CallPageState>(this), result);
        Q_UNUSED(task);
    }
    auto waiting = api::AsyncResult<bool>::wait(_releaseResult);
    co_await waiting;
}

// Runs on after its owner: the channel is left even when the page went during the join.
QCoro::Task<> CallPageState::releaseEngine() {
    // Without a join no engine was ever started, so there is nothing to stop.
    if (!_joinResult) {
        co_return;
    }
    const QPointer<CallPageState> self(this);
    // The engine appears in the middle of the join, so the join must be over before _engine is
    // read; an earlier look could find it empty and miss an engine that is just starting.
    auto joining = waitForJoin();
    co_await std::move(joining);
    if (!self) {
        co_return;
    }
    // Taken out of the page before the first wait below, so late events from this engine no longer
    // pass same().
    const std::shared_ptr<calls::RtcEngine> engine = std::exchange(_engine, nullptr);
    const bool joined = std::exchange(_channelJoined, false);
    if (!engine) {
        co_return;
    }
    // Leaving may fail without harm to the next step: the error is logged and the engine is
    // stopped all the same.
    if (joined) {
        try {
            auto leaving = engine->leaveChannel();
            co_await std::move(leaving);
        } catch (const std::exception& failure) {
            qDebug().noquote() << "[RuvexRTC] leave failed:"
                               << media::AvatarDiagnostics::redact(failure.what());
        }
    }
    if (self && _services.gate) {
        try {
            auto stopping = limitedVoid(_services.gate->stop(engine), kStopLimit);
            co_await std::move(stopping);
        } catch (const std::exception& failure) {
            qDebug().noquote() << "[RuvexRTC] engine stop failed:"
                               << media::AvatarDiagnostics::redact(failure.what());
        }
    }
}

// Runs on after its owner: the release it waits for is sent on close.
QCoro::Task<> CallPageState::finishAndClose() {
    const QPointer<CallPageState> self(this);
    // Wakes a join that waits for the foreground. The release waits for the join, so it would
    // otherwise be held up for as long as kForegroundLimit.
    if (_foregroundWaiter) {
        _foregroundWaiter->setValue(true);
    }
    try {
        // The limit frees only the page: a release that takes longer goes on by itself while the
        // page closes.
        auto releasing = limitedVoid(release(), kReleaseLimit);
        co_await std::move(releasing);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "rtc-cleanup failed type=" + QString::fromLatin1(typeid(failure).name());
    }
    // A failed one-to-one call stays open so that its notice can be read. A failed meeting closes,
    // and so does a call that did not fail.
    if (self && !(_failed && !_wasMeeting)) {
        closePage();
    }
}

}  // namespace corvena::ui
