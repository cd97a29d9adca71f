#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"

namespace corvena::api {

// What a host's meeting action sends; absent members are left out.
struct GroupMeetingAction {
    QString action;
    std::optional<QString> targetUserId;
    std::optional<std::vector<QString>> userIds;
    std::optional<bool> enabled;
    std::optional<QString> qualityTierId;
};

// One-to-one calls and group meetings. Voice and video calls are allowed in
// groups and between friends only: starting a call, accepting one and fetching
// its media token first read the chat (and for a direct chat its message
// policy), failing with ApiException 403 before the guarded request.
class CallEndpoints : public virtual ApiRequester {
public:
    QCoro::Task<Json> activeCalls();
    QCoro::Task<Json> callState(QString callId);
    // The group's current meeting.
    QCoro::Task<Json> groupCall(QString groupId);
    // `callId` is chosen by the caller.
    QCoro::Task<Json> startCall(QString chatId, QString kind, QString callId);
    QCoro::Task<Json> callAction(QString callId, QString action);
    QCoro::Task<Json> callToken(QString callId);
    QCoro::Task<Json> callHeartbeat(QString callId);
    QCoro::Task<Json> callConnected(QString callId);
    QCoro::Task<Json> callConnectionState(QString callId, bool connected, QString reason);
    QCoro::Task<Json> groupMeetingAction(QString callId, GroupMeetingAction action);
    QCoro::Task<Json> groupSpeakInvitation(QString callId, QString decision);
    // The first 60 participants, matching the trimmed search text when there is one.
    QCoro::Task<Json> meetingParticipants(QString callId, QString query = {});
    QCoro::Task<Json> meetingEntitlements(QString callId);
    // The key travels in the body only.
    QCoro::Task<Json> purchaseMeetingEntitlement(QString callId, qint64 size, QString idempotencyKey);
    QCoro::Task<Json> meetingQuota();

    QCoro::Task<> _requireCallFriendship(QString chatId);
    QCoro::Task<> _requireExistingCallFriendship(QString callId);
};

}  // namespace corvena::api
