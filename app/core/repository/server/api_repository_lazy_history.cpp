// Where the lazily revealed window of a chat's encrypted history starts: a
// restore from disk shows its newest 40 messages, a latest-page load shows
// that page, and older loaded messages wait to be revealed 40 at a time.
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/held_messages.h"

namespace corvena::repository::server {

namespace {

constexpr qsizetype kRestoredWindow = 40;

}  // namespace

void ApiSocialRepository::_boundRestoredEncryptedHistory(const QString& chatId) {
    if (_disposed || !_lazyEncryptedHistory(chatId) || e2eeState().lazyBoundaries.contains(chatId)) {
        return;
    }
    const QList<model::Message>& held = _reading._messagesByChat.value(chatId).items();
    if (held.isEmpty()) {
        return;
    }
    const model::Message& first = held.at(std::max<qsizetype>(0, held.size() - kRestoredWindow));
    if (first.sequence()) {
        _setEncryptedHistoryBoundary(chatId, *first.sequence());
    }
}

void ApiSocialRepository::_boundLoadedEncryptedHistory(const QString& chatId,
                                                       std::optional<BigInt> pageOldest, bool reachedHeld) {
    if (_disposed || !pageOldest || !_lazyEncryptedHistory(chatId)) {
        return;
    }
    E2eeState& state = e2eeState();
    const bool firstLoad = !state.lazyLoadedChats.contains(chatId);
    state.lazyLoadedChats.insert(chatId);
    if (firstLoad || !reachedHeld || !state.lazyBoundaries.contains(chatId)) {
        _setEncryptedHistoryBoundary(chatId, *pageOldest);
    }
}

}  // namespace corvena::repository::server
