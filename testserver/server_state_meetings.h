#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class ServerState;
class TestServer;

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
    std::vector<QString> raisedHands;         // in the order they were raised
    // Open invitations to speak and when each runs out; the answers given.
    std::map<QString, QDateTime> invitations;
    std::map<QString, QString> invitationAnswers;  // member -> "accepted" or "rejected"
    std::optional<QDateTime> allMutedAt;
    bool locked = false;
    bool camerasAllowed = true;
    bool microphonesDisabled = false;
    QString qualityTier = QStringLiteral("sd");
    std::set<QString> removed;  // members the host removed; they may not come back
    // Microphone and camera as each member last reported them (read while not in the room).
    std::map<QString, std::pair<bool, bool>> reportedMedia;
    qint64 extraSeats = 0;  // bought for this meeting

    bool running() const { return status == u"accepted"; }
    bool joined(const QString& userId) const;
    bool handRaised(const QString& userId) const;
    bool maySpeak(const QString& userId) const;
};

// Why the desk did not carry out a member's request.
struct MeetingRefusal {
    int status = 400;
    QString message;
};

// A participant of a room as the room service knows it.
struct RoomParticipant {
    QString identity;
    QString name;
    QString metadata;
    QDateTime joinedAt;
    // Published sources ("microphone", "camera", "screenShare") and whether each is muted.
    std::map<QString, bool> tracks;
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
    static constexpr qint64 kInvitationSeconds = 60;

    // How long a room token lasts; a token with less than half of it left is
    // renewed by the room service's next answer.
    void setTokenLifetime(qint64 seconds) {
        _tokenSeconds = seconds;
        changed();
    }
    qint64 tokenLifetime() const { return _tokenSeconds; }
    // Called after a change no request made (a token's lifetime, a revoked
    // token), so that the room service's sockets look again.
    void setChangeWatcher(std::function<void()> watcher) { _watcher = std::move(watcher); }
    // Whether a member who joins may speak at once; when not, only the host
    // speaks until it invites the member, as the service does.
    void setMembersSpeakOnJoin(bool speak) { _membersSpeakOnJoin = speak; }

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
    // Whether the token was good for a meeting that has ended since: its
    // holder is told the meeting ended, not that its token is refused.
    bool endedMeetingToken(const QString& token) const { return _endedTokens.contains(token); }
    // A fresh token of the same grant when this one is past half its life; empty otherwise.
    QString renewedToken(const QString& token);
    bool renewed(const QString& token) const { return _renewals.contains(token); }
    // Takes a token back before its time, as its expiry does.
    void revokeToken(const QString& token) {
        _grants.erase(token);
        changed();
    }

    // A member's meeting action ("mute_all", "kick", "raise_hand", ...), its
    // answer to an invitation to speak, and a report of its media. Each bumps
    // the revision and brings the room's grants and tracks in line.
    std::optional<MeetingRefusal> act(ServerMeeting& meeting, const QString& userId, const QString& action,
                                      const Json& body);
    std::optional<MeetingRefusal> answerInvitation(ServerMeeting& meeting, const QString& userId,
                                                   const QString& decision);
    std::optional<MeetingRefusal> reportMedia(ServerMeeting& meeting, const QString& userId, bool microphone,
                                              bool camera);
    // The grant names the identity may publish; empty: none.
    std::vector<QString> publishSources(const QString& room, const QString& identity) const;
    // What the identity may do in the room: {"canPublish", "canSubscribe", "canPublishSources"}.
    Json permissions(const QString& room, const QString& identity) const;
    // The room service's word on a member: {"present", "permissions", "tracks"}
    // (the sources it publishes and whether each is muted), and "ended" once
    // the room's meeting is over.
    Json memberState(const RoomGrant& grant) const;

    std::map<QString, RoomParticipant>& room(const QString& name) { return _rooms[name]; }

    Json toJson(const ServerMeeting& meeting, const QString& viewerId, ServerState& state) const;
    // The meeting's video quality tiers, lowest first.
    static Json qualityTiers();

private:
    std::map<QString, ServerMeeting> _meetings;
    std::map<QString, RoomGrant> _grants;  // token -> grant
    std::map<QString, QString> _renewals;  // token -> the token that renews it
    std::set<QString> _endedTokens;        // tokens of meetings that ended before they ran out
    std::map<QString, std::map<QString, RoomParticipant>> _rooms;
    qint64 _nextUid = 5001;
    qint64 _tokenSeconds = kTokenSeconds;
    bool _membersSpeakOnJoin = true;
    std::function<void()> _watcher;

    void changed() {
        if (_watcher) {
            _watcher();
        }
    }

    // The member's published track of this source, muted, as the room service does on a host's order.
    void muteTrack(ServerMeeting& meeting, const QString& userId, const QString& source);
};

// The meeting desk behind a server's meeting routes.
MeetingDesk& meetingDesk(TestServer& server);
class RoomServiceHub;
// The room service's socket of a server's meeting routes.
RoomServiceHub& roomService(TestServer& server);
// The meeting's seats: the host's membership limit and the seats bought for it
// (routes_meeting_entitlements.cpp).
qint64 meetingSeatLimit(const ServerMeeting& meeting, const ServerState& state);

}  // namespace corvena::testserver
