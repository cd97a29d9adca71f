#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <vector>

#include "core/api/api_requester.h"

namespace corvena::api {

// Pinned messages of chats and groups, pinned posts and message recall.
class PinEndpoints : public virtual ApiRequester {
public:
    // The current pins, each a JSON object in the server's order; TypeException
    // when "items" is no list or holds anything but objects.
    QCoro::Task<std::vector<Json>> chatPinnedMessages(QString chatId);
    QCoro::Task<std::vector<Json>> groupPinnedMessages(QString groupId);
    // The chat's pins after the change.
    QCoro::Task<std::vector<Json>> setChatPinnedMessage(QString chatId, QString messageId, bool pinned);
    QCoro::Task<> setPostPinned(QString postId, bool pinned);
    // Withdraws a sent message.
    QCoro::Task<Json> recallMessage(QString chatId, QString messageId);
};

}  // namespace corvena::api
