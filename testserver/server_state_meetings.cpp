#include "server_state_meetings.h"

#include <QRandomGenerator>
#include <algorithm>

#include "server_state.h"

namespace corvena::testserver {

namespace {

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

QString randomHex(int bytes) {
    QString out;
    for (int i = 0; i < bytes; ++i) {
        out += QString::asprintf("%02x", QRandomGenerator::global()->bounded(256));
    }
    return out;
}

}  // namespace

bool ServerMeeting::joined(const QString& userId) const {
    return std::find(participantIds.begin(), participantIds.end(), userId) != participantIds.end();
}

ServerMeeting* MeetingDesk::find(const QString& meetingId) {
    const auto found = _meetings.find(meetingId.toLower());
    return found == _meetings.end() ? nullptr : &found->second;
}

ServerMeeting* MeetingDesk::runningIn(const QString& chatId) {
    for (auto& [id, meeting] : _meetings) {
        if (meeting.chatId == chatId && meeting.running()) {
            return &meeting;
        }
    }
    return nullptr;
}

ServerMeeting& MeetingDesk::start(const QString& meetingId, const QString& chatId, const QString& kind,
                                  const QString& hostId) {
    ServerMeeting meeting;
    meeting.id = meetingId.isEmpty() ? ServerState::newId().toLower() : meetingId.toLower();
    meeting.chatId = chatId;
    meeting.kind = kind == u"audio" ? QStringLiteral("audio") : QStringLiteral("video");
    meeting.hostId = hostId;
    meeting.status = QStringLiteral("accepted");
    meeting.createdAt = QDateTime::currentDateTimeUtc();
    auto& stored = _meetings[meeting.id] = std::move(meeting);
    join(stored, hostId);
    return stored;
}

void MeetingDesk::join(ServerMeeting& meeting, const QString& userId) {
    if (!meeting.joined(userId)) {
        meeting.participantIds.push_back(userId);
        ++meeting.revision;
    }
    if (!meeting.uids.contains(userId)) {
        meeting.uids[userId] = _nextUid++;
    }
    // Everyone speaks in the meetings of this server; the host may take it back.
    meeting.speakers.insert(userId);
}

void MeetingDesk::leave(ServerMeeting& meeting, const QString& userId) {
    std::erase(meeting.participantIds, userId);
    std::erase(meeting.raisedHands, userId);
    meeting.speakInvitations.erase(userId);
    meeting.reportedMedia.erase(userId);
    meeting.screenShares.erase(userId);
    room(meeting.id).erase(userId);
    ++meeting.revision;
    if (meeting.participantIds.empty()) {
        end(meeting);
    }
}

void MeetingDesk::end(ServerMeeting& meeting) {
    meeting.status = QStringLiteral("ended");
    meeting.participantIds.clear();
    meeting.screenShares.clear();
    _rooms.erase(meeting.id);
    std::erase_if(_grants, [&](const auto& entry) { return entry.second.room == meeting.id; });
    ++meeting.revision;
}

Json MeetingDesk::credentials(ServerMeeting& meeting, const QString& userId, const QString& displayName,
                              const QString& roomUrl) {
    RoomGrant grant{meeting.id, userId, displayName, meeting.uids[userId], {}};
    const QString token = issueRoomToken(grant.room, grant.identity, grant.name, grant.uid);
    const bool speaks = meeting.speakers.contains(userId) || userId == meeting.hostId;
    return Json{{"rtcProvider", "livekit"},
                {"url", utf8Of(roomUrl)},
                {"channel", utf8Of(meeting.id)},
                {"token", utf8Of(token)},
                {"uid", grant.uid},
                {"role", speaks ? "publisher" : "subscriber"},
                {"expiresInSeconds", kTokenSeconds}};
}

QString MeetingDesk::issueRoomToken(const QString& room, const QString& identity, const QString& name,
                                    qint64 uid) {
    RoomGrant grant{room, identity, name, uid, QDateTime::currentDateTimeUtc().addSecs(kTokenSeconds)};
    const QString token = QStringLiteral("lk-") + randomHex(24);
    _grants[token] = std::move(grant);
    return token;
}

std::optional<RoomGrant> MeetingDesk::grantOf(const QString& token) const {
    const auto found = _grants.find(token);
    if (found == _grants.end() || found->second.expiresAt <= QDateTime::currentDateTimeUtc()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<QString> MeetingDesk::publishSources(const QString& roomName, const QString& identity) const {
    const auto meeting = _meetings.find(roomName);
    if (meeting == _meetings.end() || !meeting->second.running()) {
        // A room without a meeting (tests of the room service alone) lets everyone publish.
        return {QStringLiteral("MICROPHONE"), QStringLiteral("CAMERA"), QStringLiteral("SCREEN_SHARE")};
    }
    if (identity != meeting->second.hostId && !meeting->second.speakers.contains(identity)) {
        return {};
    }
    return {QStringLiteral("MICROPHONE"), QStringLiteral("CAMERA"), QStringLiteral("SCREEN_SHARE")};
}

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
                      {"canSpeak", userId == meeting.hostId || meeting.speakers.contains(userId)}};
        if (user && !user->avatarUrl.isEmpty()) {
            entry["avatarUrl"] = utf8Of(user->avatarUrl);
        }
        if (roomFound != _rooms.end()) {
            if (const auto in = roomFound->second.find(userId); in != roomFound->second.end()) {
                const auto mic = in->second.tracks.find(QStringLiteral("microphone"));
                const auto camera = in->second.tracks.find(QStringLiteral("camera"));
                entry["microphoneEnabled"] = mic != in->second.tracks.end() && !mic->second;
                entry["cameraEnabled"] = camera != in->second.tracks.end() && !camera->second;
            }
        }
        if (const auto reported = meeting.reportedMedia.find(userId);
            reported != meeting.reportedMedia.end()) {
            entry["cameraEnabled"] = reported->second.first;
            entry["microphoneEnabled"] = reported->second.second;
        }
        entry["handRaised"] = std::find(meeting.raisedHands.begin(), meeting.raisedHands.end(), userId) !=
                              meeting.raisedHands.end();
        if (meeting.speakInvitations.contains(userId)) {
            entry["speakInvitationStatus"] = "pending";
        }
        if (user && !user->handle.isEmpty()) {
            entry["handle"] = utf8Of(user->handle);
        }
        if (const auto share = meeting.screenShares.find(userId); share != meeting.screenShares.end()) {
            entry["screenSharing"] = true;
            shares.push_back(Json{{"userId", utf8Of(userId)},
                                  {"displayName", utf8Of(name)},
                                  {"uid", meeting.uids.at(userId)},
                                  {"state", utf8Of(share->second)}});
        }
        if (userId == viewerId) {
            self = entry;
        }
        participants.push_back(std::move(entry));
    }
    Json peer = {{"id", utf8Of(meeting.chatId)}};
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
               {"canSpeak", meeting.speakers.contains(viewerId) || viewerId == meeting.hostId},
               {"createdAt", utf8Of(meeting.createdAt.toString(Qt::ISODateWithMs))}};
    // Members may use their cameras and share; the host manages.
    value["canManage"] = viewerId == meeting.hostId;
    value["participantCameraAllowed"] = meeting.participantCameraAllowed;
    value["screenShareEnabled"] = true;
    value["locked"] = meeting.locked;
    value["allMicrophonesDisabled"] = meeting.allMicrophonesDisabled;
    value["raisedHandCount"] = static_cast<qint64>(meeting.raisedHands.size());
    if (meeting.allMutedAt) {
        value["allMutedAt"] = utf8Of(meeting.allMutedAt->toString(Qt::ISODateWithMs));
    }
    const Json tiers = qualityTiers();
    value["qualityTiers"] = tiers;
    for (const auto& tier : tiers) {
        if (tier.value("id", "") == utf8Of(meeting.qualityTier)) {
            value["videoQualityTier"] = tier["id"];
            value["videoQualityLabel"] = tier["label"];
            value["videoQualityMultiplier"] = tier["quotaMultiplier"];
        }
    }
    if (self.is_object() && meeting.speakInvitations.contains(viewerId)) {
        self["speakInvitationExpiresAt"] =
            utf8Of(QDateTime::currentDateTimeUtc().addSecs(45).toString(Qt::ISODateWithMs));
    }
    if (self.is_object()) {
        value["self"] = self;
    }
    return value;
}

}  // namespace corvena::testserver
