/*
 * Keeps group meetings in memory together with the room tokens and room participants that belong
 * to them. A meeting begins in start, which enters the host through join; credentials then hands a
 * member a token, grantOf turns that token back into its grant, and renewedToken replaces it late
 * in its life. The lower-case meeting id ties the maps together: it is the key of the meeting, the
 * name of its room and the room in each grant made by credentials. When the last member leaves,
 * end closes the room and withdraws its tokens but keeps the meeting itself. What a member may
 * publish is worked out from the meeting at each question, not stored in the token.
 */
#include "server_state_meetings.h"

#include <QRandomGenerator>
#include <algorithm>

#include "server_state.h"

namespace corvena::testserver {

namespace {

// Json holds std::string in UTF-8, so text passes through here on its way into an answer.
std::string utf8Of(const QString& text) {
    return text.toStdString();
}

// Gives two characters for each byte, so 24 bytes make 48 characters; zero or fewer bytes give an
// empty string.
QString randomHex(int bytes) {
    QString out;
    for (int i = 0; i < bytes; ++i) {
        // The bound is exclusive, so values run from 0 to 255, and the padding keeps the length
        // fixed: 10 becomes "0a", not "a".
        out += QString::asprintf("%02x", QRandomGenerator::global()->bounded(256));
    }
    return out;
}

}  // namespace

// Searches in line because participantIds is a vector, which keeps the joining order that a set
// would lose.
bool ServerMeeting::joined(const QString& userId) const {
    return std::find(participantIds.begin(), participantIds.end(), userId) != participantIds.end();
}

bool ServerMeeting::handRaised(const QString& userId) const {
    return std::find(raisedHands.begin(), raisedHands.end(), userId) != raisedHands.end();
}

// The host is recognised by id alone, so taking the host out of speakers does not silence it.
bool ServerMeeting::maySpeak(const QString& userId) const {
    return userId == hostId || speakers.contains(userId);
}

// Accepts an id in either case because start stores it in lower case. The result points into the
// map: adding other meetings does not move it, and null means the id is unknown.
ServerMeeting* MeetingDesk::find(const QString& meetingId) {
    const auto found = _meetings.find(meetingId.toLower());
    return found == _meetings.end() ? nullptr : &found->second;
}

// Ended meetings stay in the map with their chat id, so the status has to be tested too. Should a
// chat have several running, the first in id order is returned.
ServerMeeting* MeetingDesk::runningIn(const QString& chatId) {
    for (auto& [id, meeting] : _meetings) {
        if (meeting.chatId == chatId && meeting.running()) {
            return &meeting;
        }
    }
    return nullptr;
}

// Creates the meeting and enters the host as its first participant. An empty id gets a new one; an
// id already in the map has its old meeting replaced, with the revision and the uids beginning
// afresh.
ServerMeeting& MeetingDesk::start(const QString& meetingId, const QString& chatId, const QString& kind,
                                  const QString& hostId) {
    ServerMeeting meeting;
    meeting.id = meetingId.isEmpty() ? ServerState::newId().toLower() : meetingId.toLower();
    meeting.chatId = chatId;
    // Anything other than "audio", an empty text included, counts as video, so the stored kind has
    // just two values.
    meeting.kind = kind == u"audio" ? QStringLiteral("audio") : QStringLiteral("video");
    meeting.hostId = hostId;
    meeting.status = QStringLiteral("accepted");
    meeting.createdAt = QDateTime::currentDateTimeUtc();
    // std::move is only a cast, so the key is still read from a full id before the assignment
    // moves it away. From here on the work must go through stored, since the local meeting has
    // been emptied.
    auto& stored = _meetings[meeting.id] = std::move(meeting);
    join(stored, hostId);
    return stored;
}

// Presence and uid are tested apart because leave removes the one and keeps the other. A member
// already present changes nothing, while one who returns is listed again and bumps the revision
// but keeps the earlier uid.
void MeetingDesk::join(ServerMeeting& meeting, const QString& userId) {
    if (!meeting.joined(userId)) {
        meeting.participantIds.push_back(userId);
        ++meeting.revision;
    }
    if (!meeting.uids.contains(userId)) {
        // The counter belongs to the desk, not to the meeting, so two meetings never hand out the
        // same number: the first member gets 5001, the next 5002, whichever meeting they join.
        meeting.uids[userId] = _nextUid++;
        // A member who comes back keeps what the host decided.
        if (!meeting.microphonesDisabled && _membersSpeakOnJoin) {
            meeting.speakers.insert(userId);
        }
    }
}

// Clears what depends on being present: the screen share, the raised hand, the open invitation and
// the place in the room. The uid and the right to speak stay for a return. The host is treated
// like anyone else, so the meeting runs on under the same hostId while others remain.
void MeetingDesk::leave(ServerMeeting& meeting, const QString& userId) {
    std::erase(meeting.participantIds, userId);
    meeting.screenShares.erase(userId);
    std::erase(meeting.raisedHands, userId);
    meeting.invitations.erase(userId);
    // room() creates an empty room if there is none, so this works for a member who joined the
    // meeting but never connected.
    room(meeting.id).erase(userId);
    ++meeting.revision;
    // The last departure raises the revision twice, once above and once in end.
    if (meeting.participantIds.empty()) {
        end(meeting);
    }
}

// The meeting stays in the map as "ended", which is how memberState can tell a finished meeting
// from a room that never had one. The uids stay as well.
void MeetingDesk::end(ServerMeeting& meeting) {
    meeting.status = QStringLiteral("ended");
    meeting.participantIds.clear();
    meeting.screenShares.clear();
    meeting.raisedHands.clear();
    meeting.invitations.clear();
    _rooms.erase(meeting.id);
    // Each token is noted as ended while its grant is dropped. Otherwise endedMeetingToken could
    // not tell it from a token that was never issued.
    std::erase_if(_grants, [&](const auto& entry) {
        if (entry.second.room != meeting.id) {
            return false;
        }
        _endedTokens.insert(entry.first);
        return true;
    });
    // Must follow the removal of the grants, because a renewal is dropped when the token it leads
    // to no longer has one.
    std::erase_if(_renewals, [&](const auto& entry) { return !_grants.contains(entry.second); });
    ++meeting.revision;
}

// Call it after join. For a member without a uid the lookup below would enter 0, and a later join
// would then take that member for a returning one and give neither a number nor the right to
// speak. Each call issues another token and leaves earlier ones valid.
Json MeetingDesk::credentials(ServerMeeting& meeting, const QString& userId, const QString& displayName,
                              const QString& roomUrl) {
    // Only bundles the values for this answer, hence the empty expiry; the grant that is stored
    // gets its expiry in issueRoomToken.
    RoomGrant grant{meeting.id, userId, displayName, meeting.uids[userId], {}};
    const QString token = issueRoomToken(grant.room, grant.identity, grant.name, grant.uid);
    // The role is a snapshot for the answer. Later changes of speakers show in permissions,
    // without a new token.
    const bool speaks = meeting.maySpeak(userId);
    return Json{{"rtcProvider", "livekit"},
                {"url", utf8Of(roomUrl)},
                {"channel", utf8Of(meeting.id)},
                {"token", utf8Of(token)},
                {"uid", grant.uid},
                {"role", speaks ? "publisher" : "subscriber"},
                {"expiresInSeconds", _tokenSeconds}};
}

// The expiry is fixed at issue, so a later setTokenLifetime does not move it. The token is "lk-"
// and 48 hex digits, 51 characters in all.
QString MeetingDesk::issueRoomToken(const QString& room, const QString& identity, const QString& name,
                                    qint64 uid) {
    RoomGrant grant{room, identity, name, uid, QDateTime::currentDateTimeUtc().addSecs(_tokenSeconds)};
    const QString token = QStringLiteral("lk-") + randomHex(24);
    _grants[token] = std::move(grant);
    return token;
}

// Unknown, revoked and expired tokens all give nothing, and a token counts as expired at the very
// second of its expiry. The caller gets a copy, which stays usable if the grant is removed
// meanwhile.
std::optional<RoomGrant> MeetingDesk::grantOf(const QString& token) const {
    const auto found = _grants.find(token);
    if (found == _grants.end() || found->second.expiresAt <= QDateTime::currentDateTimeUtc()) {
        return std::nullopt;
    }
    return found->second;
}

QString MeetingDesk::renewedToken(const QString& token) {
    const auto grant = grantOf(token);
    // Doubling the remaining time avoids halving an odd lifetime. With 3600 seconds, 1800 left
    // gives 3600 and no renewal, while 1799 left gives 3598 and a new token. The comparison uses
    // the lifetime set now, not the one the token was issued with.
    if (!grant || QDateTime::currentDateTimeUtc().secsTo(grant->expiresAt) * 2 >= _tokenSeconds) {
        return {};
    }
    // The old token stays good until it runs out: a request in flight with it still succeeds.
    if (const auto given = _renewals.find(token);
        given != _renewals.end() && _grants.contains(given->second)) {
        // Asking again with the same old token gives the same successor, so repeated requests do
        // not pile up tokens. If that successor was revoked, a new one is issued and takes its
        // place.
        return given->second;
    }
    return _renewals[token] = issueRoomToken(grant->room, grant->identity, grant->name, grant->uid);
}

// Looks the room up as it is written, without lowering the case, because grants from credentials
// already carry the stored id.
std::vector<QString> MeetingDesk::publishSources(const QString& roomName, const QString& identity) const {
    const auto meeting = _meetings.find(roomName);
    if (meeting == _meetings.end() || !meeting->second.running()) {
        // A room without a meeting (tests of the room service alone) lets everyone publish.
        return {QStringLiteral("MICROPHONE"), QStringLiteral("CAMERA"), QStringLiteral("SCREEN_SHARE")};
    }
    const ServerMeeting& running = meeting->second;
    if (!running.maySpeak(identity)) {
        return {};
    }
    // Without cameras a member loses the screen share too and keeps just the microphone; the host
    // is exempt.
    if (identity != running.hostId && !running.camerasAllowed) {
        return {QStringLiteral("MICROPHONE")};
    }
    return {QStringLiteral("MICROPHONE"), QStringLiteral("CAMERA"), QStringLiteral("SCREEN_SHARE")};
}

// canPublish is derived from the list, so the two cannot contradict each other. A member who may
// not speak gets false and an empty array, and can still subscribe.
Json MeetingDesk::permissions(const QString& room, const QString& identity) const {
    Json sources = Json::array();
    for (const QString& source : publishSources(room, identity)) {
        sources.push_back(source.toStdString());
    }
    return Json{{"canPublish", !sources.empty()}, {"canSubscribe", true}, {"canPublishSources", sources}};
}

Json MeetingDesk::memberState(const RoomGrant& grant) const {
    // Tested first because end erases the room: without this, a finished meeting would look like a
    // member who has merely not connected.
    if (const auto meeting = _meetings.find(grant.room);
        meeting != _meetings.end() && !meeting->second.running()) {
        return Json{{"present", false}, {"ended", true}};
    }
    Json tracks = Json::array();
    bool present = false;
    // Uses find because room() would create the missing room, which a const method cannot do. A
    // member outside the room still gets its permissions, with present false and no tracks.
    if (const auto room = _rooms.find(grant.room); room != _rooms.end()) {
        if (const auto self = room->second.find(grant.identity); self != room->second.end()) {
            present = true;
            for (const auto& [source, muted] : self->second.tracks) {
                tracks.push_back(Json{{"source", source.toStdString()}, {"muted", muted}});
            }
        }
    }
    return Json{
        {"present", present}, {"permissions", permissions(grant.room, grant.identity)}, {"tracks", tracks}};
}

// Only "hd" and "fhd" name a maxParticipants and only "fhd" a badge, so readers must treat both
// keys as optional.
Json MeetingDesk::qualityTiers() {
    return Json::array({{{"id", "sd"},
                         {"label", "标清（省流）"},
                         {"quotaMultiplier", 1},
                         {"description", "适合多人讨论，流量和时长消耗最低"},
                         {"camera", {{"height", 360}}},
                         {"screen", {{"height", 720}}}},
                        {{"id", "hd"},
                         {"label", "高清"},
                         {"quotaMultiplier", 1.5},
                         {"description", "人像和投屏更清晰"},
                         {"maxParticipants", 50},
                         {"camera", {{"height", 720}}},
                         {"screen", {{"height", 1080}}}},
                        {{"id", "fhd"},
                         {"label", "超清"},
                         {"quotaMultiplier", 2},
                         {"badge", "小班"},
                         {"maxParticipants", 20},
                         {"camera", {{"height", 1080}}},
                         {"screen", {{"height", 1440}}}}});
}

// Builds the meeting as one viewer sees it: self, canSpeak, canManage and joinBlockedReason depend
// on viewerId, the rest is the same for everyone. Each participant must have a uid, which join
// ensures, since at() throws for a missing one.
Json MeetingDesk::toJson(const ServerMeeting& meeting, const QString& viewerId, ServerState& state) const {
    Json participants = Json::array();
    Json shares = Json::array();
    Json self;
    const auto roomFound = _rooms.find(meeting.id);
    for (const QString& userId : meeting.participantIds) {
        const auto user = state.user(userId);
        const QString name = user ? user->displayName : QString();
        Json entry = {{"userId", utf8Of(userId)},
                      {"displayName", utf8Of(name)},
                      {"uid", meeting.uids.at(userId)},
                      {"active", true},
                      {"isHost", userId == meeting.hostId},
                      {"canSpeak", meeting.maySpeak(userId)},
                      {"handRaised", meeting.handRaised(userId)}};
        // An open invitation hides the answer to an earlier one, so a member invited again shows
        // as "pending", not "rejected".
        if (const auto invited = meeting.invitations.find(userId); invited != meeting.invitations.end()) {
            entry["speakInvitationStatus"] = "pending";
            entry["speakInvitationExpiresAt"] = utf8Of(invited->second.toString(Qt::ISODateWithMs));
        } else if (const auto answer = meeting.invitationAnswers.find(userId);
                   answer != meeting.invitationAnswers.end()) {
            entry["speakInvitationStatus"] = utf8Of(answer->second);
        }
        // Written before the room is looked at, so that the real tracks below overwrite the report
        // once the member is connected.
        if (const auto reported = meeting.reportedMedia.find(userId);
            reported != meeting.reportedMedia.end()) {
            entry["microphoneEnabled"] = reported->second.first;
            entry["cameraEnabled"] = reported->second.second;
        }
        if (user && !user->avatarUrl.isEmpty()) {
            entry["avatarUrl"] = utf8Of(user->avatarUrl);
        }
        if (user && !user->handle.isEmpty()) {
            entry["handle"] = utf8Of(user->handle);
        }
        if (roomFound != _rooms.end()) {
            if (const auto in = roomFound->second.find(userId); in != roomFound->second.end()) {
                const auto mic = in->second.tracks.find(QStringLiteral("microphone"));
                const auto camera = in->second.tracks.find(QStringLiteral("camera"));
                // A device is on only if its track exists and is not muted: no track gives false,
                // a muted one false, an unmuted one true.
                entry["microphoneEnabled"] = mic != in->second.tracks.end() && !mic->second;
                entry["cameraEnabled"] = camera != in->second.tracks.end() && !camera->second;
                entry["connectedAt"] = utf8Of(in->second.joinedAt.toString(Qt::ISODateWithMs));
            }
        }
        if (const auto share = meeting.screenShares.find(userId); share != meeting.screenShares.end()) {
            entry["screenSharing"] = true;
            shares.push_back(Json{{"userId", utf8Of(userId)},
                                  {"displayName", utf8Of(name)},
                                  {"uid", meeting.uids.at(userId)},
                                  {"state", utf8Of(share->second)}});
        }
        if (userId == viewerId) {
            // Copied before entry is moved into the list below; after the move it would be empty.
            // screenShareState goes into this copy alone.
            self = entry;
            if (const auto share = meeting.screenShares.find(userId); share != meeting.screenShares.end()) {
                // The viewer reads "active" where the shares list carries the stored "live".
                self["screenShareState"] = share->second == u"paused" ? "paused" : "active";
            }
        }
        participants.push_back(std::move(entry));
    }
    Json peer = {{"id", utf8Of(meeting.chatId)}};
    // The group's name comes first and the chat's title is the fallback; with neither, the peer
    // has no displayName.
    for (const ServerGroup* group : state.allGroups()) {
        if (group->chatId == meeting.chatId) {
            peer["displayName"] = utf8Of(group->name);
        }
    }
    if (!peer.contains("displayName")) {
        if (const ServerChat* chat = state.chat(meeting.chatId); chat && !chat->title.isEmpty()) {
            peer["displayName"] = utf8Of(chat->title);
        }
    }
    Json value{{"callId", utf8Of(meeting.id)},
               {"scope", "group"},
               {"kind", utf8Of(meeting.kind)},
               {"status", utf8Of(meeting.status)},
               {"chatId", utf8Of(meeting.chatId)},
               {"callerId", utf8Of(meeting.hostId)},
               {"revision", meeting.revision},
               {"peer", peer},
               {"participants", participants},
               {"participantCount", static_cast<qint64>(meeting.participantIds.size())},
               {"screenShares", shares},
               {"canSpeak", meeting.maySpeak(viewerId)},
               {"raisedHandCount", static_cast<qint64>(meeting.raisedHands.size())},
               {"locked", meeting.locked},
               {"allMicrophonesDisabled", meeting.microphonesDisabled},
               {"createdAt", utf8Of(meeting.createdAt.toString(Qt::ISODateWithMs))}};
    // Members may use their cameras and share; the host manages.
    value["canManage"] = viewerId == meeting.hostId;
    value["participantCameraAllowed"] = meeting.camerasAllowed;
    if (meeting.allMutedAt) {
        value["allMutedAt"] = utf8Of(meeting.allMutedAt->toString(Qt::ISODateWithMs));
    }
    if (meeting.removed.contains(viewerId)) {
        value["joinBlockedReason"] = "kicked";
    }
    value["maxParticipants"] = meetingSeatLimit(meeting, state);
    value["qualityTiers"] = qualityTiers();
    // The tier's label and multiplier are copied up beside the list. A quality tier that is not in
    // the list leaves all three keys out.
    for (const Json& tier : value["qualityTiers"]) {
        if (tier.value("id", "") == utf8Of(meeting.qualityTier)) {
            value["videoQualityTier"] = tier["id"];
            value["videoQualityLabel"] = tier["label"];
            value["videoQualityMultiplier"] = tier["quotaMultiplier"];
        }
    }
    value["screenShareEnabled"] = true;
    // Still null when the viewer is not a participant, and then the key is left out.
    if (self.is_object()) {
        value["self"] = self;
    }
    return value;
}

}  // namespace corvena::testserver
