// The per-chat settings the chat list and the chat pages change (muting,
// pinning) and the directory the chat list searches.
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/desktop/system_notifications.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_directory_answer.h"

namespace corvena::repository::server {

bool ApiSocialRepository::isChatMuted(const QString& chatId) const {
    return _chatPreferences->muted(chatId);
}

bool ApiSocialRepository::isChatPinned(const QString& chatId) const {
    return _chatPreferences->pinned(chatId);
}

// Muting is decided by the server and then mirrored in the local preferences. An exception from
// the push call leaves this method before the flag, the notifications or the listeners are
// touched.
QCoro::Task<void> ApiSocialRepository::setChatMuted(QString chatId, bool muted) {
    _requireActive();
    // Members may be reached after a wait only once this token proves that the repository still
    // exists; the disposed check therefore comes before _requireActive.
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // The server's push muting first: when it refuses, nothing is stored here.
    auto muting = client->setPushChatMuted(chatId, muted);
    co_await std::move(muting);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireActive();
    _chatPreferences->setFlag(chatId, chat::ChatFlag::muted, muted);
    // Unmuting leaves notifications alone. The clearing runs detached, so the caller does not wait
    // for it.
    if (muted && _options.notifications != nullptr) {
        _detached.run(_options.notifications->clear(this, chatId), QStringLiteral("clear notifications"));
    }
    notifyRepo();
}

// Pinning makes no server call here. The flag is stored before the version rises and listeners
// hear of it, so a list rebuilt on that signal reads the new value.
QCoro::Task<void> ApiSocialRepository::setChatPinned(QString chatId, bool pinned) {
    _requireActive();
    _chatPreferences->setFlag(chatId, chat::ChatFlag::pinned, pinned);
    _raiseChatListVersion();
    notifyRepo();
    co_return;
}

QCoro::Task<Json> ApiSocialRepository::chatDirectory(QString query) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto syncing = _syncLegacyHiddenChats();
    co_await std::move(syncing);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Taken after the hidden chats are synced and before the search starts: a change of epoch
    // during the search rejects the answer before its avatars are remembered.
    const qint64 epoch = _privacyEpoch;
    auto searching = client->chatDirectory(query.trimmed());
    Json answer = co_await std::move(searching);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requirePrivacyEpoch(epoch);
    co_return chatDirectoryAnswer(
        answer, [this](const std::optional<QString>& url) { return _normalizedAvatarUrl(url); },
        [this](const QString& userId, const std::optional<QString>& url) {
            _rememberUserAvatar(userId, url, true);
        });
}

}  // namespace corvena::repository::server
