// Search inside end-to-end encrypted direct chats, whose messages only this
// device can read.
#include <algorithm>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/private_message_search.h"

namespace corvena::repository::server {

// Decides whether a chat is searched on this device, and runs that search over the messages
// already held for it. A chat qualifies when it is direct and either has encryption switched on or
// still holds an encrypted message.
bool ApiSocialRepository::_searchesOnDevice(const QString& chatId) const {
    if (_reading._chatKinds.value(chatId) != u"direct") {
        return false;
    }
    if (encryptionForChat(chatId).version() > 0) {
        return true;
    }
    // With encryption version 0, one encrypted message among those held is enough; a chat with
    // none held gives false.
    const HeldMessages& held = _reading._messagesByChat.value(chatId);
    return std::any_of(held.begin(), held.end(),
                       [](const model::Message& message) { return message.e2ee(); });
}

ProfilePage<model::Message> ApiSocialRepository::_searchPrivateMessages(
    const QString& chatId, const QString& query, const std::optional<QString>& cursor) const {
    const PrivateMessageSearch search(
        chatId, [this](const std::optional<QString>& createdAt) { return _predatesDevice(createdAt); });
    return search.search(_reading._messagesByChat.value(chatId).items(), query, cursor);
}

}  // namespace corvena::repository::server
