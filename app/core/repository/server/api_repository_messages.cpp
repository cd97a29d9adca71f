// Wires message loads, sync, paging and the conversation views into the
// server-backed repository.
#include "core/api/guards/repository_guards.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/message_sync.h"

namespace corvena::repository::server {

// Ties MessageSync and ChatMessageViews to the repository through hooks and sends the public load,
// paging and viewport calls to them. Hooks that touch _messageViews, _history or _e2eeState test
// for null, since these may not exist yet; _messageSync is built before the views and is used
// untested. Scrolling back tries three sources in turn: held messages not yet revealed, older
// pages on disk, then the server. Loads that a view asks for run on _detached, so the view does
// not wait for them.
void ApiSocialRepository::_buildMessageParts() {
    MessageSyncHooks sync;
    sync.notify = [this] {
        notifyRepo();
        // Scheduled after the notice, so that a viewport set by a listener in response is already
        // taken into account.
        _scheduleVisibleDecrypt();
    };
    sync.decryptPage = [this](const QString& chatId, QList<model::Message> page) {
        return _decryptLoadedPage(chatId, std::move(page));
    };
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
    sync.markHistoryDirty = [this](const QString& chatId) { _markHistoryDirty(chatId); };
    sync.latestPageLoaded = [this](const QString& chatId, std::optional<BigInt> pageOldest,
                                   bool reachedHeld) {
        // The page's oldest sequence becomes the start of the shown window on a first load, when
        // the page does not reach held messages, or when the chat has no boundary yet. In other
        // cases the boundary stays, and what the user already revealed remains visible.
        _boundLoadedEncryptedHistory(chatId, std::move(pageOldest), reachedHeld);
    };
    sync.historyPersistenceError = [this] {
        return _history ? _history->saveError() : std::optional<QString>();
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
    views.validateCachedChat = [this](const QString& chatId, bool refreshMessages) {
        _detached.run(_validateCachedChat(chatId, refreshMessages), QStringLiteral("cached chat validation"));
    };
    views.cutoff = [this](const QString& chatId) { return _reader->_cutoff(chatId); };
    views.startHistoryRestore = [this](const QString& chatId) {
        if (_history) {
            _history->_restoreHistory(chatId);
        }
    };
    views.hiddenHere = [this](const QString& chatId, const model::Message& message) {
        return _chatPreferences->messageHidden(chatId, localMessageKey(message));
    };
    views.deviceRegisteredAt = [this] { return olmDeviceIdentityTime(); };
    // Looks at the member itself because the state may not have been created. Nullopt means that
    // the chat has no boundary, which is also the case after a local clear.
    views.visibleFloor = [this](const QString& chatId) -> std::optional<BigInt> {
        if (!_e2eeState || !_e2eeState->lazyBoundaries.contains(chatId)) {
            return std::nullopt;
        }
        return _e2eeState->lazyBoundaries.value(chatId);
    };
    views.scheduleVisibleDecryption = [this](const QString&, const QSet<QString>&) {
        // Work for messages that left the view is dropped before new work is scheduled. The
        // arguments are ignored because both steps look at the whole repository, not at one chat.
        _pruneInvisibleDecryptWork();
        _scheduleVisibleDecrypt();
    };
    views.flushHistory = [this](const QString& chatId) {
        _detached.run(flushHistory(chatId), QStringLiteral("history flush"));
    };
    _messageViews = std::make_unique<ChatMessageViews>(_reading, _collections->state(), std::move(views));
}

QCoro::Task<void> ApiSocialRepository::loadMessages(QString chatId) {
    if (_history && !_disposed) {
        _history->dropRetryTime(chatId);
        // Only started here, not awaited, so the request to the server does not wait for the disk.
        _history->_restoreHistory(chatId);
    }
    auto loading = _messageSync->loadMessages(std::move(chatId));
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::refreshChat(QString chatId) {
    auto loading = loadMessages(std::move(chatId));
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::loadOlderMessages(QString chatId) {
    _requireMember(chatId);
    // Encrypted messages already loaded but kept hidden are revealed first.
    if (_revealEncryptedWindow(chatId)) {
        // One call shows one more window, so a successful reveal is the whole result and neither
        // disk nor server is asked.
        co_return;
    }
    if (_history) {
        // Older pages kept on disk come first, without the network.
        const std::weak_ptr<int> life = _life;
        // Until the restore has finished, hasOlderPage could miss pages on disk and the call would
        // go to the server for them.
        auto restoring = _history->waitForRestore(chatId);
        co_await std::move(restoring);
        if (life.expired()) {
            co_return;
        }
        if (_history->hasOlderPage(chatId)) {
            auto reading = _history->loadOlderFromDisk(chatId);
            const bool read = co_await std::move(reading);
            if (life.expired()) {
                co_return;
            }
            // If the disk read brought nothing, control falls through to the server request below.
            if (read) {
                // The page joined below the window: its newest part shows now.
                _revealEncryptedWindow(chatId);
                co_return;
            }
        }
    }
    const std::weak_ptr<int> life = _life;
    auto loading = _messageSync->loadOlderMessages(chatId);
    co_await std::move(loading);
    // A merged page, or after a failed request what is already held, shows
    // its next window.
    if (!life.expired() && !_disposed) {
        _revealEncryptedWindow(chatId);
    }
}

repository::PaginationStatus ApiSocialRepository::messagePaginationFor(const QString& chatId) const {
    repository::PaginationStatus status = _messageSync->messagePaginationFor(chatId);
    // Mirrors the three sources of loadOlderMessages. If the server has no more but 40 loaded
    // messages are still hidden, the answer must be true, or the list would stop asking and they
    // would never be revealed. A new source has to be added in both places.
    status.hasMore =
        status.hasMore || _hasHiddenEncryptedHistory(chatId) || (_history && _history->hasOlderPage(chatId));
    return status;
}

QList<model::Message> ApiSocialRepository::messagesFor(const QString& chatId) const {
    return _messageViews->messagesFor(chatId);
}

void ApiSocialRepository::openChat(const QString& chatId) {
    _requireActive();
    _messageViews->openChat(chatId);
    // Sees only the messages held at this moment; what a restore or load brings in later is not
    // warmed by this call.
    _warmRecentMedia(chatId);
}

void ApiSocialRepository::setMessageViewport(const QString& viewKey, const QString& chatId,
                                             const QStringList& visibleMessageIds) {
    // Turning the list into a set drops duplicate ids and their order, so only which messages are
    // visible is passed on.
    _messageViews->setMessageViewport(viewKey, chatId,
                                      QSet<QString>(visibleMessageIds.cbegin(), visibleMessageIds.cend()));
}

}  // namespace corvena::repository::server
