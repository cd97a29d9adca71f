// Read positions, presence, the direct-message policy and the writable flag
// of the server-backed repository.
#include "core/repo/api_social_repository.h"
#include "core/repo/repository_guards.h"

namespace corvena::repo {

void ApiSocialRepository::_refreshChatPresence() {
    // The presence sweep of direct chats and tracked users lives in its own part.
}

// Does not ask whether the chat is known. A flag set early is kept, but canWriteChat answers false
// until the chat is among the known ones.
void ApiSocialRepository::_setChatWritable(const QString& chatId, bool writable) {
    _reading._chatWritable[chatId] = writable;
}

// An unknown chat is never writable, whatever its flag says. A known chat without a flag is
// writable, so only a stored false closes it.
bool ApiSocialRepository::canWriteChat(const QString& chatId) const {
    if (!_collections->state()._knownChats.contains(chatId)) {
        return false;
    }
    return _reading._chatWritable.value(chatId, true);
}

// The class name in the call matters: without it the method would call itself again without end.
// The same holds for the other forwarding methods below.
QCoro::Task<void> ApiSocialRepository::markVisibleMessageRead(QString chatId, QString messageId) {
    co_await SocialRepository::markVisibleMessageRead(chatId, messageId);
}

std::optional<QString> ApiSocialRepository::readPositionErrorFor(const QString& chatId) const {
    return SocialRepository::readPositionErrorFor(chatId);
}

std::optional<BigInt> ApiSocialRepository::othersReadSequenceFor(const QString& chatId) const {
    return SocialRepository::othersReadSequenceFor(chatId);
}

bool ApiSocialRepository::supportsReadPositions() const {
    return SocialRepository::supportsReadPositions();
}

// The shared refresh is awaited, so a failure in it reaches whoever awaits this task.
QCoro::Task<void> ApiSocialRepository::refreshPresence(QString chatId) {
    co_await SocialRepository::refreshPresence(chatId);
}

QCoro::Task<void> ApiSocialRepository::refreshUserPresence(QString userId) {
    co_await SocialRepository::refreshUserPresence(userId);
}

bool ApiSocialRepository::userOnline(const QString& userId) const {
    return SocialRepository::userOnline(userId);
}

// The optional leaves room for an answer that is neither online nor offline, which the plain bool
// of userOnline cannot give.
std::optional<bool> ApiSocialRepository::directOnline(const QString& chatId) const {
    return SocialRepository::directOnline(chatId);
}

std::optional<IsoTime> ApiSocialRepository::directLastSeen(const QString& chatId) const {
    return SocialRepository::directLastSeen(chatId);
}

QCoro::Task<void> ApiSocialRepository::refreshDirectPolicy(QString chatId) {
    co_await SocialRepository::refreshDirectPolicy(chatId);
}

// Answers at once without waiting; refreshDirectPolicy is the call that can suspend.
std::optional<model::DirectMessagePolicy> ApiSocialRepository::directPolicyFor(const QString& chatId) const {
    return SocialRepository::directPolicyFor(chatId);
}

std::optional<qint64> ApiSocialRepository::groupOnlineCount(const QString& chatId) const {
    return SocialRepository::groupOnlineCount(chatId);
}

}  // namespace corvena::repo
