// Wires message loads, sync, paging and the conversation views into the
// server-backed repository.
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/message_sync.h"
#include "core/repository/server/repository_guards.h"

namespace corvena::repository::server {

void ApiSocialRepository::_buildMessageParts() {
    MessageSyncHooks sync;
    sync.notify = [this] { notifyRepo(); };
    sync.isDisposed = [this] { return _disposed; };
    sync.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    sync.logMessageFailure = [](const QString& chatId, const QString& phase, std::exception_ptr failure) {
        logMessageFailure(chatId, phase, failure);
    };
    sync.dropVisible = [this](const QString& chatId) {
        if (_messageViews) {
            _messageViews->invalidate(chatId);
        }
    };
    _messageSync = std::make_unique<MessageSync>(_client, *_reader, _collections->state(), _preferences,
                                                 QStringLiteral("ruvex_history_v2:") + _namespace + u':',
                                                 _options.clock, std::move(sync));

    ChatViewHooks views;
    views.isDisposed = [this] { return _disposed; };
    views.startLoad = [this](const QString& chatId) {
        _detached.run(loadMessages(chatId), QStringLiteral("message load"));
    };
    views.refreshDirectPolicy = [this](const QString& chatId) {
        _detached.run(refreshDirectPolicy(chatId), QStringLiteral("direct policy"));
    };
    views.lastMessageLoad = [this](const QString& chatId) { return _messageSync->lastMessageLoad(chatId); };
    views.now = [this] { return _options.clock->now(); };
    views.cutoff = [this](const QString& chatId) { return _reader->_cutoff(chatId); };
    views.hiddenHere = [this](const QString& chatId, const model::Message& message) {
        return _chatPreferences->messageHidden(chatId, localMessageKey(message));
    };
    _messageViews = std::make_unique<ChatMessageViews>(_reading, _collections->state(), std::move(views));
}

QCoro::Task<void> ApiSocialRepository::loadMessages(QString chatId) {
    auto loading = _messageSync->loadMessages(std::move(chatId));
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::loadOlderMessages(QString chatId) {
    auto loading = _messageSync->loadOlderMessages(std::move(chatId));
    co_await std::move(loading);
}

repository::PaginationStatus ApiSocialRepository::messagePaginationFor(const QString& chatId) const {
    return _messageSync->messagePaginationFor(chatId);
}

QList<model::Message> ApiSocialRepository::messagesFor(const QString& chatId) const {
    return _messageViews->messagesFor(chatId);
}

void ApiSocialRepository::openChat(const QString& chatId) {
    _requireActive();
    _messageViews->openChat(chatId);
    _warmRecentMedia(chatId);
}

void ApiSocialRepository::setMessageViewport(const QString& viewKey, const QString& chatId,
                                             const QStringList& visibleMessageIds) {
    _messageViews->setMessageViewport(viewKey, chatId,
                                      QSet<QString>(visibleMessageIds.cbegin(), visibleMessageIds.cend()));
}

}  // namespace corvena::repository::server
