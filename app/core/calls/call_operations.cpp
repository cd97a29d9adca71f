// The controller's server operations: refresh and signal, start or join, the
// call actions with background hang-up retries, meeting operations, the
// connected report, reconciling with a group's meeting, and resuming.
#include <QDebug>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/base/errors.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/storage/preferences_store.h"

namespace corvena::calls {

namespace {

const QString kOtherCallRunning = QStringLiteral("请先离开当前会议或结束通话");

// Callers use this inside their try blocks, so a closed client is handled like a failed request.
// The returned pointer keeps the client alive across the co_await that follows.
std::shared_ptr<api::RuvexApiClient> requireClient(const std::weak_ptr<api::RuvexApiClient>& client) {
    auto locked = client.lock();
    if (!locked) {
        throw StateException("the account's API client is closed");
    }
    return locked;
}

// The API failure's own message, else the fallback.
QString failureMessage(const std::exception_ptr& failure, const QString& fallback) {
    // An exception_ptr cannot be inspected directly, so it is rethrown here to let the handlers
    // choose by type.
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.message();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

QCoro::Task<> CallController::ensureMediaPermissions(QString kind) {
    Q_UNUSED(kind);
    co_return;
}

// --- Refresh and signal -------------------------------------------------------------

QCoro::Task<> CallController::refresh() {
    // One refresh runs at a time. A request made meanwhile sets a flag and returns at once without
    // waiting for an answer; however many arrive, they become one further run.
    if (_disposed) {
        co_return;
    }
    if (_refreshing) {
        _refreshQueued = true;
        co_return;
    }
    auto running = runRefresh();
    co_await std::move(running);
}

// Asks the server about the held call, or, with none active, lists the account's active calls to
// find a direct call to adopt or the remembered meeting to offer. The state is snapshotted first,
// because an answer may arrive after the user has hung up, started another call or destroyed the
// controller.
QCoro::Task<> CallController::runRefresh() {
    const QPointer<CallController> self(this);
    _refreshing = true;
    const int generation = _generation;
    const std::optional<QString> heldId = id();
    // Decides whether an answer may still be used. self is tested first, since the other tests
    // read members of an object that may be gone. A hang-up during the wait raises the generation,
    // so the old answer is ignored.
    const auto stillCurrent = [&] {
        return self && !self->_disposed && self->_generation == generation && self->id() == heldId &&
               !self->_busy;
    };
    std::exception_ptr failure;
    // While an operation is busy nothing is sent, as its own answer will update the call; the
    // method goes straight on to the queue handling below.
    if (!_busy) {
        try {
            auto client = requireClient(_client);
            if (heldId && active()) {
                // A group call that is still ringing is only read; the heartbeat request is sent
                // for direct calls and for a meeting already accepted.
                auto reading = groupPending() ? client->callState(*heldId) : client->callHeartbeat(*heldId);
                const Json answer = co_await std::move(reading);
                if (stillCurrent() && active()) {
                    apply(answer);
                    auto reporting = reportConnection();
                    co_await std::move(reporting);
                    if (self) {
                        _error.reset();
                    }
                }
            } else {
                auto listing = client->activeCalls();
                const Json answer = co_await std::move(listing);
                if (stillCurrent() && !active()) {
                    // An answer without an items array counts as an empty list. contains comes
                    // first because operator[] on a const Json must not be given a missing key.
                    const Json items =
                        answer.is_object() && answer.contains("items") && answer["items"].is_array()
                            ? answer["items"]
                            : Json::array();
                    const Json* direct = nullptr;
                    for (const Json& item : items) {
                        // The first item that is not a group call wins; one without a scope counts
                        // as direct.
                        if (item.is_object() && map::text(item, "scope") != u"group") {
                            direct = &item;
                            break;
                        }
                    }
                    if (direct != nullptr) {
                        // A direct call takes precedence over a remembered meeting, so any earlier
                        // offer to return is withdrawn before the call is applied.
                        _resumableMeeting.reset();
                        apply(*direct);
                    } else if (rememberedMeeting()) {
                        const Json* meeting = nullptr;
                        for (const Json& item : items) {
                            if (item.is_object() && map::text(item, "scope") == u"group" &&
                                canReturnTo(item)) {
                                meeting = &item;
                                break;
                            }
                        }
                        if (meeting != nullptr) {
                            // The meeting is only offered here, not applied: the user is not back
                            // in it until resumeMeeting joins.
                            _resumableMeeting = *meeting;
                        } else {
                            // The marker names a meeting the list no longer holds for this user,
                            // so it is dropped; otherwise each later listing would raise the same
                            // notice.
                            forgetMeeting();
                            _meetingNotice = QStringLiteral("上次会议已结束，或你的参会席位已失效");
                        }
                    }
                    _error.reset();
                    notify();
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) {
        co_return;
    }
    // With an active call, 403, 404 and 409 mean it is over for this user, and the local copy is
    // ended with a raised revision. Other failures keep the call and show the reconnecting text,
    // leaving the next heartbeat to try again. Without an active call the failure is dropped
    // quietly.
    if (failure && stillCurrent() && active()) {
        const auto status = api::failureStatus(failure);
        if (status == 403 || status == 404 || status == 409) {
            apply(endedCopy(true));
        } else {
            _error = QStringLiteral("正在恢复通话连接…");
            notify();
        }
    }
    // Cleared before the queued refresh starts, which would otherwise find the flag set and only
    // queue itself again.
    _refreshing = false;
    if (_refreshQueued && !_disposed) {
        _refreshQueued = false;
        startDetached(refresh(), QStringLiteral("queued refresh"));
    }
}

void CallController::signal() {
    if (_disposed) {
        return;
    }
    ++_signals;
    // Meeting signals are gathered: the first starts a one-shot wait of 160 to 579 ms and later
    // ones share it. A random value of 1000 gives 1000 % 420 = 160, so 320 ms in all. The callback
    // clears the handle so that the next signal can start a new wait. Other calls refresh at once.
    if (isGroup() && active()) {
        if (!_signalTimer) {
            const auto jitter = static_cast<int>(_options.random() % kSignalJitter);
            const QPointer<CallController> self(this);
            _signalTimer = _timers->start(kSignalDelay + std::chrono::milliseconds(jitter), false, [self] {
                if (!self) {
                    return;
                }
                self->_signalTimer.reset();
                if (!self->_disposed) {
                    self->startDetached(self->refresh(), QStringLiteral("signal refresh"));
                }
            });
        }
        notify();
        return;
    }
    notify();
    startDetached(refresh(), QStringLiteral("signal refresh"));
}

// --- Start or join ------------------------------------------------------------------

QCoro::Task<> CallController::start(QString chatId, QString kind, StartOptions options) {
    if (_busy) {
        co_return;
    }
    // An active call blocks a new one: the same chat just brings it to the front, another chat
    // gets a local 409 without a request. A ringing group call passes, because joining it also
    // goes through start.
    if (active() && !groupPending()) {
        if (this->chatId() == chatId) {
            showCurrentCall();
            co_return;
        }
        throw api::ApiException(409, kOtherCallRunning);
    }
    const QPointer<CallController> self(this);
    // Makes a refresh in flight and pending hang-up retries of an earlier call give up, so that
    // neither can disturb the new one.
    ++_generation;
    _busy = true;
    _error.reset();
    _accepting = false;
    _hiddenOnThisDevice = false;
    notify();
    const bool joining = options.existingRoomId.has_value();
    // The id is fixed before the request is sent, so startRequest can look the call up and repeat
    // the start under the same id.
    const QString callId = options.existingRoomId.value_or(newCallId());
    std::exception_ptr failure;
    try {
        if (options.requestMediaPermissions) {
            // A video call begun with the camera off asks for audio only.
            const QString mediaKind =
                kind == u"video" && !options.cameraEnabled ? QStringLiteral("audio") : kind;
            auto asking = ensureMediaPermissions(mediaKind);
            co_await std::move(asking);
        }
        auto client = requireClient(_client);
        auto starting = startRequest(client, chatId, kind, callId, joining);
        const Json answer = co_await std::move(starting);
        if (self) {
            applyStarted(answer);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until busy is cleared and listeners are told, so the controller is
    // usable again when the caller sees the exception.
    if (self) {
        _busy = false;
        notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Starts the call and recovers when the transport fails and the outcome is unknown. It reads the
// call back under its id: a 404 means the start never took effect and is sent again, while a call
// found there serves as the answer. A refusal by the server is not retried and goes to the caller.
QCoro::Task<Json> CallController::startRequest(std::shared_ptr<api::RuvexApiClient> client, QString chatId,
                                               QString kind, QString callId, bool joining) {
    try {
        auto sending = client->startCall(chatId, kind, callId);
        co_return co_await std::move(sending);
    } catch (const api::ApiTransportException&) {
        // The request may have reached the server: read the call back under its id.
    }
    // The recovery stands after the handler because co_await is not allowed inside a catch block.
    bool missing = false;
    Json read;
    try {
        auto reading = client->callState(callId);
        read = co_await std::move(reading);
    } catch (const api::ApiException& refused) {
        if (refused.statusCode() != 404) {
            throw;
        }
        missing = true;
    }
    // When joining, the room exists whether or not the request arrived, so finding it proves
    // nothing. Only an accepted call with a self object shows that the join took effect; otherwise
    // it is sent again.
    const bool joined = read.is_object() && read.contains("self") && read.at("self").is_object() &&
                        map::text(read, "status") == u"accepted";
    if (missing || (joining && !joined)) {
        auto again = client->startCall(chatId, kind, callId);
        co_return co_await std::move(again);
    }
    co_return read;
}

void CallController::applyStarted(const Json& answer) {
    if (_disposed) {
        return;
    }
    const auto callId = map::text(answer, "callId");
    // The marker is written only once the server reports the meeting as accepted, so a meeting
    // that merely rings is not offered for return later.
    if (map::text(answer, "scope") == u"group" && map::text(answer, "status") == u"accepted" && callId) {
        if (!_preferences.set(markerKey().toStdString(), Json(callId->toStdString()))) {
            qWarning() << "Corvena calls: the meeting marker could not be written";
        }
        _resumableMeeting.reset();
        _meetingNotice.reset();
    }
    // Must precede apply, which drops active maps of ended calls: a user who left a meeting and
    // joins it again gets the same id back.
    if (callId) {
        _endedCallIds.remove(*callId);
    }
    // Reset here as well as in apply, since rejoining under the held id does not count there as a
    // new call.
    _connectionReported = false;
    _mediaCallId.reset();
    apply(answer);
}

// --- Call actions -------------------------------------------------------------------

QCoro::Task<> CallController::action(QString action) {
    const std::optional<QString> callId = id();
    if (!callId || _busy) {
        co_return;
    }
    const QPointer<CallController> self(this);
    _busy = true;
    _error.reset();
    notify();
    const bool accept = action == u"accept";
    if (accept) {
        _accepting = true;
        notify();
    } else {
        // The id has to be in _endedCallIds before apply runs, or leaving a meeting would show the
        // notice that it has ended. The revision is not raised, so the server's answer at the same
        // revision still applies.
        ++_generation;
        _endedCallIds.insert(*callId);
        apply(endedCopy(false));
    }
    // Taken after the raise above, so the retries belong to this ending and stop once another call
    // begins.
    const int generation = _generation;
    std::exception_ptr failure;
    try {
        if (accept) {
            auto asking = ensureMediaPermissions(kind());
            co_await std::move(asking);
        }
        auto client = requireClient(_client);
        auto sending = client->callAction(*callId, action);
        const Json answer = co_await std::move(sending);
        if (self && id() == callId) {
            apply(answer);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // With the controller gone nothing can be updated or retried; only the caller of accept still
    // learns of the failure.
    if (!self) {
        if (failure && accept) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    if (failure && accept) {
        _accepting = false;
        _error = failureMessage(failure, QStringLiteral("网络连接中断，请重试"));
        notify();
        _busy = false;
        notify();
        std::rethrow_exception(failure);
    }
    if (failure) {
        // The raised revision now shuts out maps still at the old one, as no answer to this
        // request will come to confirm the ending.
        if (id() == callId) {
            apply(endedCopy(true));
        }
        scheduleRetry(*callId, generation, 0);
    }
    _busy = false;
    notify();
}

void CallController::scheduleRetry(QString callId, int generation, std::size_t attempt) {
    if (_disposed) {
        return;
    }
    // Attempts 0, 1 and 2 wait 2, 5 and 15 seconds, each counted from the failure before it.
    // Attempt 3 is past the table: the user gets a notice and hangupFailed is emitted.
    if (attempt >= std::size(kRetryDelays)) {
        // Reported, not hidden: the server may still hold the user in the call.
        _meetingNotice = QStringLiteral("挂断未能送达服务器，请检查网络");
        notify();
        emit hangupFailed(callId);
        return;
    }
    const QPointer<CallController> self(this);
    _retryTimers.push_back(_timers->start(kRetryDelays[attempt], false, [self, callId, generation, attempt] {
        if (self) {
            self->startDetached(self->retryOnce(callId, generation, attempt),
                                QStringLiteral("hang-up retry"));
        }
    }));
}

// Sends hangup whatever the first action was. It gives up without a word if the generation has
// moved on, for instance because the user has started another call, or if this call is active
// again.
QCoro::Task<> CallController::retryOnce(QString callId, int generation, std::size_t attempt) {
    if (_disposed || _generation != generation || (id() == callId && active())) {
        co_return;
    }
    const QPointer<CallController> self(this);
    bool sent = false;
    try {
        auto client = requireClient(_client);
        auto sending = client->callAction(callId, QStringLiteral("hangup"));
        co_await std::move(sending);
        sent = true;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena calls: hang-up retry failed:" << failure.what();
    }
    // Scheduled only while the controller exists; a failure there moves to the next, longer delay.
    if (self && !sent) {
        scheduleRetry(callId, generation, attempt + 1);
    }
}

// --- Meetings -----------------------------------------------------------------------

QCoro::Task<> CallController::meetingAction(QString action, MeetingActionOptions options) {
    // The values are positional and follow the order of GroupMeetingAction, which differs from
    // that of MeetingActionOptions.
    api::GroupMeetingAction request{action, options.targetUserId, options.userIds, options.enabled,
                                    options.qualityTierId};
    auto sending = busyMeetingRequest(
        [request](std::shared_ptr<api::RuvexApiClient> client, QString callId) {
            return client->groupMeetingAction(std::move(callId), request);
        },
        QStringLiteral("会议操作未完成，请重试"));
    co_await std::move(sending);
}

// Shares the busy flag with the other operations, so a decision made while one is running returns
// without being sent and without an error.
QCoro::Task<> CallController::respondSpeakInvitation(QString decision) {
    auto sending = busyMeetingRequest(
        [decision](std::shared_ptr<api::RuvexApiClient> client, QString callId) {
            return client->groupSpeakInvitation(std::move(callId), decision);
        },
        QStringLiteral("邀请处理失败，请重试"));
    co_await std::move(sending);
}

// send is taken by value and so lives in the coroutine frame until the request ends. Outside a
// group call, or while busy, the method returns silently.
QCoro::Task<> CallController::busyMeetingRequest(
    std::function<QCoro::Task<Json>(std::shared_ptr<api::RuvexApiClient>, QString)> send, QString fallback) {
    const std::optional<QString> callId = id();
    if (!callId || _busy || !isGroup()) {
        co_return;
    }
    const QPointer<CallController> self(this);
    _busy = true;
    _error.reset();
    notify();
    std::exception_ptr failure;
    try {
        auto client = requireClient(_client);  // held for the whole request
        auto sending = send(client, *callId);
        const Json answer = co_await std::move(sending);
        // The call may have been replaced while waiting; an answer about the former one must not
        // overwrite it.
        if (self && id() == callId) {
            apply(answer);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (failure) {
            _error = failureMessage(failure, fallback);
        }
        _busy = false;
        notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Since it does not wait for busy, two of these can overlap. The revision test in apply settles
// their order: if the answer at 9 arrives before the one at 8, the 8 is dropped.
QCoro::Task<> CallController::updateMeetingMedia(bool cameraEnabled, bool microphoneEnabled) {
    const std::optional<QString> callId = id();
    if (!callId || !isGroup()) {
        co_return;
    }
    const QPointer<CallController> self(this);
    std::exception_ptr failure;
    try {
        auto client = requireClient(_client);
        // The client takes the microphone first and the camera second, the reverse of this
        // method's parameters.
        auto sending = client->groupMeetingMedia(*callId, microphoneEnabled, cameraEnabled);
        const Json answer = co_await std::move(sending);
        if (self && id() == callId) {
            apply(answer);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            _error = failureMessage(failure, QStringLiteral("媒体状态同步失败"));
            notify();
        }
        std::rethrow_exception(failure);
    }
}

void CallController::reportGroupMediaState(bool connected, QString reason) {
    const std::optional<QString> callId = id();
    auto client = _client.lock();
    if (_disposed || !isGroup() || !callId || !client) {
        return;
    }
    // The lambda captures nothing: its arguments are copied into the coroutine frame, which
    // outlives the lambda object, and owner keeps the client alive until the request is done.
    auto reporting = [](std::shared_ptr<api::RuvexApiClient> owner, QString target, bool up,
                        QString why) -> QCoro::Task<> {
        try {
            auto sending = owner->callConnectionState(target, up, why);
            co_await std::move(sending);
        } catch (const std::exception&) {
            // Only informative for the server; the next change reports again.
        }
    };
    startDetached(reporting(client, *callId, connected, std::move(reason)), QStringLiteral("media state"));
}

void CallController::mediaConnected(const QString& callId) {
    if (_disposed || id() != callId) {
        return;
    }
    // Media may connect before the call is accepted. The id is then only kept, and apply sends the
    // report when the accepted map arrives.
    _mediaCallId = callId;
    if (accepted()) {
        startDetached(reportConnection(), QStringLiteral("connected report"));
    }
}

// Tells the server once per call that media is up. It needs an accepted call whose id matches the
// one from mediaConnected, and returns at once if a report has succeeded or is under way.
QCoro::Task<> CallController::reportConnection() {
    const std::optional<QString> callId = id();
    if (_disposed || !accepted() || _connectionReported || _reportingConnection || !callId ||
        _mediaCallId != callId) {
        co_return;
    }
    auto client = _client.lock();
    if (!client) {
        co_return;
    }
    const QPointer<CallController> self(this);
    _reportingConnection = true;
    try {
        auto sending = client->callConnected(*callId);
        const Json answer = co_await std::move(sending);
        if (self && !self->_disposed && id() == callId && active()) {
            // Both flags are set before apply, which starts this method again for an accepted
            // call; the report flag makes that inner run return at once instead of sending
            // another.
            _connectionReported = true;
            _reportingConnection = false;
            apply(answer);
        }
    } catch (const std::exception&) {
        // Tried again by the next apply of the accepted call.
    }
    if (self) {
        _reportingConnection = false;
    }
}

// Compares the held meeting with what the group's chat now shows. The same call, accepted and with
// a self object, is applied; no meeting, another id or a missing self ends the held one locally.
void CallController::reconcileGroupMeeting(const QString& chatId, const std::optional<Json>& groupCall) {
    if (_disposed || !isGroup() || !active() || this->chatId() != chatId) {
        return;
    }
    if (groupCall && groupCall->is_object() && map::text(*groupCall, "callId") == id() &&
        map::text(*groupCall, "status") == u"accepted" && groupCall->contains("self") &&
        groupCall->at("self").is_object()) {
        apply(*groupCall);
        return;
    }
    // Drops the answer of a refresh in flight. apply then removes a marker naming this meeting and
    // sets the notice that it has ended.
    ++_generation;
    apply(endedCopy(true));
}

QCoro::Task<> CallController::resumeMeeting() {
    if (!_resumableMeeting || _busy) {
        co_return;
    }
    const QPointer<CallController> self(this);
    // Copied because applyStarted clears _resumableMeeting while start is being awaited.
    const Json meeting = *_resumableMeeting;
    StartOptions options;
    options.cameraEnabled = false;
    options.requestMediaPermissions = false;
    // canReturnTo has already matched this id with the marker, so start takes the joining path
    // instead of creating a call.
    options.existingRoomId = map::text(meeting, "callId");
    std::exception_ptr failure;
    try {
        auto starting = start(map::text(meeting, "chatId").value_or(QString()),
                              map::text(meeting, "kind").value_or(QStringLiteral("audio")), options);
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing was joined, so the list is read again: the meeting is either offered anew or
    // forgotten with a notice. The failure of start is thrown only after that.
    if (self && !_disposed && !active()) {
        auto refreshing = refresh();
        co_await std::move(refreshing);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace corvena::calls
