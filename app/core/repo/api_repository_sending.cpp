// Sending, recall, direct chats, navigation, the outbox hooks and the
// encryption-mode pins of sends in the server-backed repository.
#include "core/repo/api_social_repository.h"
#include "core/repo/repository_guards.h"
#include "core/repository/repository_errors.h"

namespace corvena::repo {

using repository::NotImplementedException;

QCoro::Task<void> ApiSocialRepository::_clearEncryptionModePins(QString) {
    co_return;
}

QCoro::Task<void> ApiSocialRepository::_refreshChatEncryptionSnapshot(QString) {
    co_return;
}

QCoro::Task<void> ApiSocialRepository::sendLocal(QString chatId, QString, std::optional<QString>) {
    _requireWritable(chatId);
    throw NotImplementedException("sendLocal");
    co_return;
}

QCoro::Task<void> ApiSocialRepository::deleteLocalMessage(QString chatId, model::Message) {
    _requireMember(chatId);
    throw NotImplementedException("deleteLocalMessage");
    co_return;
}

}  // namespace corvena::repo
