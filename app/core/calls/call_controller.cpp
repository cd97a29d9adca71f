/*
 * Holds the account's call as one JSON map and answers questions about it by reading that map
 * afresh. A new map enters through apply, which rejects stale ones, resets the per-call flags when
 * the id changes, then updates the meeting marker, the system bridge and the heartbeat before it
 * emits changed. While the call is ringing or accepted the heartbeat starts refresh, whose answer
 * returns to apply. dispose closes this loop, and after it apply and notify do nothing.
 */
#include "core/calls/call_controller.h"

#include <QDebug>

#include "core/api/api_client.h"
#include "core/base/checked_count.h"
#include "core/base/crypto.h"
#include "core/calls/call_map.h"
#include "core/storage/preferences_store.h"

namespace corvena::calls {

// _timers is filled from the member _options, not from the moved-from parameter, so _options has
// to stay declared before _timers.
CallController::CallController(std::weak_ptr<api::RuvexApiClient> client, QString userId,
                               PreferencesStore& preferences, CallControllerOptions options, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _userId(std::move(userId)),
      _preferences(preferences),
      _options(std::move(options)),
      _timers(_options.timers ? _options.timers : api::TimerSource::qt()) {
    _system.start();
}

CallController::~CallController() {
    if (!_disposed) {
        dispose();
    }
}

// --- Reading the held call ----------------------------------------------------------

std::optional<QString> CallController::id() const {
    return _call ? map::text(*_call, "callId") : std::nullopt;
}

QString CallController::kind() const {
    return _call ? map::text(*_call, "kind").value_or(QStringLiteral("audio")) : QStringLiteral("audio");
}

QString CallController::chatId() const {
    return _call ? map::text(*_call, "chatId").value_or(QString()) : QString();
}

bool CallController::ringing() const {
    return _call && map::text(*_call, "status") == u"ringing";
}

bool CallController::accepted() const {
    return _call && map::text(*_call, "status") == u"accepted";
}

bool CallController::isGroup() const {
    return _call && map::text(*_call, "scope") == u"group";
}

// A group call counts as incoming while it rings, whoever began it. For a direct call a missing
// calleeId compares unequal, giving false.
bool CallController::incoming() const {
    if (!_call) {
        return false;
    }
    if (isGroup()) {
        return ringing();
    }
    return map::text(*_call, "calleeId") == _userId;
}

bool CallController::canManageGroupMeeting() const {
    return isGroup() && accepted() && map::flag(*_call, "canManage");
}

bool CallController::groupCanSpeak() const {
    if (canManageGroupMeeting()) {
        return true;
    }
    const Json self = _call ? map::object(*_call, "self") : Json::object();
    return map::flag(self, "canSpeak");
}

Json CallController::peer() const {
    return _call ? map::object(*_call, "peer") : Json::object();
}

void CallController::clearMeetingNotice() {
    if (_meetingNotice) {
        _meetingNotice.reset();
        notify();
    }
}

// --- The resume marker --------------------------------------------------------------

QString CallController::markerKey() const {
    const QString space = _options.accountNamespace.isEmpty() ? _userId : _options.accountNamespace;
    return QStringLiteral("meeting_resume_v1:") + space;
}

std::optional<QString> CallController::rememberedMeeting() const {
    const auto stored = _preferences.getString(markerKey().toStdString());
    if (!stored || stored->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*stored);
}

void CallController::forgetMeeting() {
    if (rememberedMeeting()) {
        if (!_preferences.remove(markerKey().toStdString())) {
            qWarning() << "Corvena calls: the meeting marker could not be removed";
        }
    }
    _resumableMeeting.reset();
}

// The meeting must be accepted, carry a self object and have the marker's id; the has check keeps
// at from throwing on a missing key.
bool CallController::canReturnTo(const Json& map) const {
    const auto remembered = rememberedMeeting();
    return map.is_object() && map::has(map, "self") && map.at("self").is_object() &&
           map::text(map, "status") == u"accepted" && remembered && map::text(map, "callId") == *remembered;
}

// --- Applying -----------------------------------------------------------------------

void CallController::notify() {
    if (!_disposed) {
        emit changed();
    }
}

void CallController::apply(const Json& given) {
    if (_disposed || !given.is_object()) {
        return;
    }
    const std::optional<QString> newId = map::text(given, "callId");
    const std::optional<QString> status = map::text(given, "status");
    const bool nowActive = status == u"ringing" || status == u"accepted";
    // A call ended by an action on this device stays ended: a late ringing or accepted map for it
    // is dropped, while an ended one still passes. applyStarted lifts the block on a rejoin.
    if (newId && _endedCallIds.contains(*newId) && nowActive) {
        return;
    }
    const std::optional<QString> heldId = id();
    // Only an older revision is stale: with 7 held, 6 is dropped and another 7 is applied. A
    // missing revision counts as 0.
    if (_call && newId == heldId && map::revision(given) < map::revision(*_call)) {
        return;
    }
    // The !_call test covers a first map without callId, where both ids are empty and compare
    // equal. Raising the generation makes refreshes and hang-up retries begun for the previous
    // call give up.
    if (newId != heldId || !_call) {
        ++_generation;
        _mediaCallId.reset();
        _connectionReported = false;
        _accepting = false;
        _hiddenOnThisDevice = false;
    }
    // Must be read before _call is replaced, since isGroup and active look at the held map.
    const bool wasActiveMeeting = isGroup() && active() && heldId == newId;
    _call = given;
    if (isGroup() && !active()) {
        const auto remembered = rememberedMeeting();
        if (newId && remembered == *newId) {
            forgetMeeting();
            // No notice when the user left by an action here, which puts the id into _endedCallIds
            // before applying the ended copy.
            if (wasActiveMeeting && !_endedCallIds.contains(*newId)) {
                _meetingNotice = QStringLiteral("会议已结束，或你已不在会议中");
            }
        }
    }
    if (newId && !isGroup()) {
        _system.sync(*newId, status.value_or(QStringLiteral("ended")));
    }
    if (accepted() && _mediaCallId && _mediaCallId == newId) {
        startDetached(reportConnection(), QStringLiteral("connected report"));
    }
    syncHeartbeat();
    notify();
}

void CallController::syncHeartbeat() {
    if (active()) {
        // A running timer is left alone; restarting it at each apply would push the next beat back
        // by another 15 seconds.
        if (!_heartbeatTimer) {
            const QPointer<CallController> self(this);
            _heartbeatTimer = _timers->start(kHeartbeat, true, [self] {
                if (self && !self->_disposed) {
                    self->startDetached(self->refresh(), QStringLiteral("heartbeat"));
                }
            });
        }
    } else {
        _heartbeatTimer.reset();
    }
}

// A raised revision makes late answers stale: once held revision 7 has been raised, an answer
// still at 7 is dropped. Without raising, an answer at 7 still applies.
Json CallController::endedCopy(bool raiseRevision) const {
    Json copy = _call.value_or(Json::object());
    copy["status"] = "ended";
    if (raiseRevision) {
        // At the top of the range the ended copy keeps the revision, which still applies.
        copy["revision"] = nextCount(map::revision(copy));
    }
    return copy;
}

void CallController::showCurrentCall() {
    if (_disposed || !active() || groupPending()) {
        return;
    }
    ++_showRequests;
    notify();
}

void CallController::hideOnThisDevice() {
    _hiddenOnThisDevice = true;
    notify();
}

void CallController::clear() {
    if (active()) {
        return;
    }
    _call.reset();
    _error.reset();
    notify();
}

QString CallController::newCallId() const {
    QByteArray bytes = crypto::randomBytes(16);
    // Forms a random version 4 UUID: byte 6 gets the high nibble 4 and byte 8 the top bits 10, so
    // 0xAB becomes 0x4B and 0xFF becomes 0xBF.
    bytes[6] = static_cast<char>((static_cast<quint8>(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((static_cast<quint8>(bytes[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' +
           hex.mid(20, 12);
}

void CallController::startDetached(QCoro::Task<> task, const QString& what) {
    _detached.run(std::move(task), QStringLiteral("calls: ") + what);
}

void CallController::dispose() {
    if (_disposed) {
        return;
    }
    _heartbeatTimer.reset();
    _signalTimer.reset();
    _retryTimers.clear();
    _system.dispose();
    // Only a live direct call is hung up; a meeting is left without a request. The coroutine takes
    // the client and id as parameters and touches nothing of the controller.
    if (active() && !isGroup()) {
        if (const auto callId = id()) {
            if (auto client = _client.lock()) {
                auto hangingUp = [](std::shared_ptr<api::RuvexApiClient> owner,
                                    QString target) -> QCoro::Task<> {
                    try {
                        auto sending = owner->callAction(target, QStringLiteral("hangup"));
                        co_await std::move(sending);
                    } catch (const std::exception&) {
                        // The server ends an abandoned call by its own heartbeat rule.
                    }
                };
                _detached.run(hangingUp(client, *callId), QStringLiteral("calls: hang-up on dispose"));
            }
        }
    }
    // Listeners see the ended call once more before _disposed silences notify and the connections
    // are cut.
    if (_call) {
        _call = endedCopy(false);
        emit changed();
    }
    _disposed = true;
    disconnect(this, &CallController::changed, nullptr, nullptr);
}

}  // namespace corvena::calls
