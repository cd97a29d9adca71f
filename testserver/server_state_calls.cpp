/*
 * Keeps one-to-one calls from ringing to ended and issues the media tokens for them. start()
 * stores a call, act() moves it on and raises its revision, and credentials() gives a member a
 * token that tokenExpiry() later checks against the channel. The channel is the call id, stored in
 * lower case. toJson() shows a call from one member's side, and outcomeOf() sums up how it ended.
 */
#include "server_state_calls.h"

#include <QRandomGenerator>

#include "media_rooms.h"
#include "server_state.h"

namespace corvena::testserver {

namespace {

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

QString randomHex(int bytes) {
    QString out;
    for (int i = 0; i < bytes; ++i) {
        // Pads to two digits, so 5 becomes "05" and 16 bytes give 32 characters.
        out += QString::asprintf("%02x", QRandomGenerator::global()->bounded(256));
    }
    return out;
}

}  // namespace

// Lower-cases the id to match the form start() stores. The pointer refers to the map's own entry,
// so changes through it are kept.
ServerCall* CallDesk::find(const QString& callId) {
    const auto found = _calls.find(callId.toLower());
    return found == _calls.end() ? nullptr : &found->second;
}

ServerCall* CallDesk::activeOf(const QString& userId) {
    for (auto& [id, call] : _calls) {
        if (call.involves(userId) && call.active()) {
            return &call;
        }
    }
    return nullptr;
}

std::vector<const ServerCall*> CallDesk::activeCallsOf(const QString& userId) const {
    std::vector<const ServerCall*> result;
    for (const auto& [id, call] : _calls) {
        if (call.involves(userId) && call.active()) {
            result.push_back(&call);
        }
    }
    return result;
}

ServerCall& CallDesk::start(const QString& callId, const QString& chatId, const QString& kind,
                            const QString& callerId, const QString& calleeId) {
    ServerCall call;
    call.id = callId.toLower();
    call.chatId = chatId;
    // Any kind other than "video" becomes "audio".
    call.kind = kind == u"video" ? QStringLiteral("video") : QStringLiteral("audio");
    call.callerId = callerId;
    call.calleeId = calleeId;
    call.status = QStringLiteral("ringing");
    call.createdAt = QDateTime::currentDateTimeUtc();
    // Each member gets a media user id of its own; the first call hands out 1001 and 1002.
    call.uids[callerId] = _nextUid++;
    call.uids[calleeId] = _nextUid++;
    // Starting again with a known id replaces that call in place.
    return _calls.insert_or_assign(call.id, std::move(call)).first->second;
}

// An empty result means there was no error, not that something changed; the revision rises only on
// a real change.
std::optional<QString> CallDesk::act(ServerCall& call, const QString& userId, const QString& action) {
    if (!call.involves(userId)) {
        return QStringLiteral("通话不存在");
    }
    if (!call.active()) {
        return std::nullopt;  // ending an ended call is no change
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (action == u"accept") {
        // Only the callee can accept, and only while it rings, so acceptedAt is set once.
        if (userId != call.calleeId || call.status != u"ringing") {
            return QStringLiteral("通话已结束或已被接听");
        }
        call.status = QStringLiteral("accepted");
        call.acceptedAt = now;
    } else if (action == u"reject" || action == u"cancel" || action == u"hangup") {
        call.status = QStringLiteral("ended");
        call.endedAt = now;
        // Kept because outcomeOf() tells a rejected call from a cancelled one by this action.
        call.endedBy = action;
    } else {
        return QStringLiteral("未知的通话操作");
    }
    ++call.revision;
    return std::nullopt;
}

// The user must be a member: reading uids for a stranger would add an entry with id 0.
Json CallDesk::credentials(ServerCall& call, const QString& userId, MediaRooms* rooms) {
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(kTokenSeconds);
    const QString token =
        rooms != nullptr ? rooms->signToken(expiry) : QStringLiteral("rtc.") + randomHex(16);
    if (rooms != nullptr) {
        // A room of two; each token the call was given opens it.
        if (const auto refused = rooms->admit(call.id, 2, token)) {
            throw std::runtime_error(refused->toStdString());
        }
    }
    // Stored after the room has admitted the token, so a refusal leaves the call and the issued
    // list as they were. An earlier token stays in the list and is still accepted until its own
    // expiry.
    call.tokens[userId] = token;
    _issued[token] = {call.id, expiry};
    return Json{{"rtcProvider", "agora"}, {"appId", kAppId},          {"channel", utf8Of(call.id)},
                {"token", utf8Of(token)}, {"uid", call.uids[userId]}, {"expiresInSeconds", kTokenSeconds}};
}

std::optional<QDateTime> CallDesk::tokenExpiry(const QString& channel, const QString& token) const {
    const auto found = _issued.find(token);
    // The channel is compared exactly, so it must be in lower case like the call id. A token
    // expiring at this very moment is already invalid.
    if (found == _issued.end() || found->second.first != channel ||
        found->second.second <= QDateTime::currentDateTimeUtc()) {
        return std::nullopt;
    }
    return found->second.second;
}

Json CallDesk::toJson(const ServerCall& call, const QString& viewerId, const ServerState& state) const {
    const QString peerId = call.peerOf(viewerId);
    Json peer = {{"id", utf8Of(peerId)}};
    // A peer the state does not know is described by its id alone.
    if (const auto user = state.user(peerId)) {
        peer["displayName"] = utf8Of(user->displayName);
        peer["avatarUrl"] = user->avatarUrl.isEmpty() ? Json(nullptr) : Json(utf8Of(user->avatarUrl));
    }
    Json value = {{"callId", utf8Of(call.id)},
                  {"scope", "direct"},
                  {"kind", utf8Of(call.kind)},
                  {"status", utf8Of(call.status)},
                  {"chatId", utf8Of(call.chatId)},
                  {"callerId", utf8Of(call.callerId)},
                  {"calleeId", utf8Of(call.calleeId)},
                  {"revision", call.revision},
                  {"peer", peer},
                  {"createdAt", utf8Of(call.createdAt.toString(Qt::ISODateWithMs))}};
    if (call.acceptedAt) {
        value["acceptedAt"] = utf8Of(call.acceptedAt->toString(Qt::ISODateWithMs));
    }
    if (call.endedAt) {
        value["endedAt"] = utf8Of(call.endedAt->toString(Qt::ISODateWithMs));
    }
    return value;
}

// Acceptance is tested first, so an accepted call counts as completed however it ended. A hangup
// while still ringing falls through to "missed".
QString CallDesk::outcomeOf(const ServerCall& call) {
    if (call.acceptedAt) {
        return QStringLiteral("completed");
    }
    if (call.endedBy == u"reject") {
        return QStringLiteral("rejected");
    }
    if (call.endedBy == u"cancel") {
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("missed");
}

}  // namespace corvena::testserver
