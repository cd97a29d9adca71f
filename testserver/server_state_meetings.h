#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class ServerState;

// A group chat's meeting as the server keeps it.
struct ServerMeeting {
    QString id;
    QString chatId;
    QString kind;  // "audio" or "video"
    QString hostId;
    QString status;  // "accepted" while it runs, "ended" after
    qint64 revision = 1;
    QDateTime createdAt;
    std::vector<QString> participantIds;  // in the order they joined
    std::map<QString, qint64> uids;       // member -> media user id
    // Members the host allowed to publish; the host always may.
    std::set<QString> speakers;
    std::map<QString, QString> screenShares;  // member -> "live" or "paused"
    // What the host set and what members asked for.
    std::vector<QString> raisedHands;  // in the order the hands went up
    std::set<QString> speakInvitations;
    std::set<QString> kicked;
    bool locked = false;
    bool allMicrophonesDisabled = false;
    bool participantCameraAllowed = true;
    QString qualityTier = QStringLiteral("sd");
    std::optional<QDateTime> allMutedAt;
    // Member -> the camera and microphone the member last reported.
    std::map<QString, std::pair<bool, bool>> reportedMedia;

    bool running() const { return status == u"accepted"; }
    bool joined(const QString& userId) const;
};

// Where one participant receives one other participant's media (loopback ports).
struct RoomPorts {
    int audioPort = 0;
    int videoPort = 0;
    int screenPort = 0;
};

// A participant of a room as the room service knows it.
struct RoomParticipant {
    QString identity;
    QString name;
    QString metadata;
    // Published sources ("microphone", "camera", "screenShare") and whether each is muted.
    std::map<QString, bool> tracks;
    // Sender identity -> where this participant receives that sender's media.
    std::map<QString, RoomPorts> receivesFrom;
};

// What a room token grants: one identity in one room.
struct RoomGrant {
    QString room;
    QString identity;
    QString name;
    qint64 uid = 0;
    QDateTime expiresAt;
};

// The group meetings and the room service behind them: room tokens with
// their grants, the participants of each room with their published tracks,
// and where each receives the others' media.
class MeetingDesk {
public:
    static constexpr qint64 kTokenSeconds = 3600;

    ServerMeeting* find(const QString& meetingId);
    ServerMeeting* runningIn(const QString& chatId);
    ServerMeeting& start(const QString& meetingId, const QString& chatId, const QString& kind,
                         const QString& hostId);
    void join(ServerMeeting& meeting, const QString& userId);
    // The member left; the meeting ends when nobody is left.
    void leave(ServerMeeting& meeting, const QString& userId);
    void end(ServerMeeting& meeting);

    // The call token answer: provider, room URL, room name, token, uid, role.
    Json credentials(ServerMeeting& meeting, const QString& userId, const QString& displayName,
                     const QString& roomUrl);
    // A room token outside any meeting, for tests of the room service.
    QString issueRoomToken(const QString& room, const QString& identity, const QString& name, qint64 uid);
    // The grant of a valid, unexpired room token.
    std::optional<RoomGrant> grantOf(const QString& token) const;
    // The grant names the identity may publish; empty: none.
    std::vector<QString> publishSources(const QString& room, const QString& identity) const;

    std::map<QString, RoomParticipant>& room(const QString& name) { return _rooms[name]; }

    Json toJson(const ServerMeeting& meeting, const QString& viewerId, ServerState& state) const;

    // A meeting action by `userId`; the status and message of a refusal.
    std::optional<std::pair<int, QString>> act(ServerMeeting& meeting, const QString& userId,
                                               const QString& action, const Json& body);
    // The member's answer ("accept" or "reject") to an invitation to speak.
    std::optional<std::pair<int, QString>> answerInvitation(ServerMeeting& meeting, const QString& userId,
                                                            const QString& decision);
    // The tiers the meeting offers, in order.
    static Json qualityTiers();

private:
    std::map<QString, ServerMeeting> _meetings;
    std::map<QString, RoomGrant> _grants;  // token -> grant
    std::map<QString, std::map<QString, RoomParticipant>> _rooms;
    qint64 _nextUid = 5001;
};

}  // namespace corvena::testserver
