// What the notification screens read beside the inbox itself: the app
// content with its official announcement, and join requests that a test or
// the demo files directly.
#include "server_state.h"

namespace corvena::testserver {

Json ServerState::appContent() const {
    return Json{{"publicGroupColumns", _publicGroupColumns},
                {"announcement", _announcement ? *_announcement : Json(nullptr)},
                {"campaigns", _appCampaigns}};
}

ServerJoinRequest& ServerState::addJoinRequest(ServerGroup& group, const QString& requesterId,
                                               const QDateTime& createdAt) {
    ServerJoinRequest request;
    request.id = newId();
    request.requesterId = requesterId;
    request.inviteId = newId();
    request.createdAt = createdAt.toUTC();
    group.joinRequests.push_back(request);
    return group.joinRequests.back();
}

ServerChat& ServerState::addNotificationAssistantChat(const QString& userId) {
    const QString assistantId = QString::fromLatin1(kNotificationAssistantId);
    if (_users.find(assistantId) == _users.end()) {
        _users[assistantId] =
            ServerUser{assistantId, QStringLiteral("notice_bot"), QStringLiteral("通知助手")};
    }
    return addChat(QStringLiteral("channel"), QStringLiteral("通知助手"), {userId, assistantId});
}

}  // namespace corvena::testserver
