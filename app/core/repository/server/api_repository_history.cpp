// Wires the encrypted message history into the server-backed repository:
// every message change marks its chat for the next write, a chat's history is
// restored from disk on first use, and revocation clears what was stored.
#include "core/api/guards/repository_guards.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/message_sync.h"

namespace corvena::repository::server {

void ApiSocialRepository::_buildHistoryParts() {
    if (_options.secureStore == nullptr) {
        // Without a secure store there is no key to seal with, and history is
        // never kept in the clear.
        return;
    }
    ChatHistoryHooks hooks;
    hooks.isDisposed = [this] { return _disposed; };
    hooks.isKnown = [this](const QString& chatId) {
        return _collections->state()._knownChats.contains(chatId);
    };
    hooks.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    hooks.notify = [this] { notifyRepo(); };
    hooks.dropVisible = [this](const QString& chatId) {
        if (_messageViews) {
            _messageViews->invalidate(chatId);
        }
    };
    hooks.detach = [this](QCoro::Task<void> task, QString what) { _detached.run(std::move(task), what); };
    hooks.logMessageFailure = [](const QString& chatId, const QString& phase, std::exception_ptr failure) {
        logMessageFailure(chatId, phase, failure);
    };
    hooks.commitReceivedMessage = [this](QString, QString messageId) {
        return _commitStoredMessage(std::move(messageId));
    };
    // Rows dropped from pages never loaded here still left their media behind.
    hooks.purgeEncryptedMedia = [this](QString chatId, std::vector<Json> rows) {
        return _purgeEncryptedHistoryMedia(std::move(chatId), std::move(rows));
    };
    hooks.scheduleVisibleDecrypt = [this](const QString&) { _scheduleVisibleDecrypt(); };
    hooks.restoredRowsInstalled = [this](const QString& chatId) { _boundRestoredEncryptedHistory(chatId); };
    trace(QStringLiteral("create _history"));
    _history = std::make_unique<ChatHistory>(
        *_historyStore, *_historyCipher, *_reader, *_messageSync, _preferences,
        QStringLiteral("ruvex_history_v2:") + _namespace + u':', _timers, _options.clock, std::move(hooks));
}

void ApiSocialRepository::_markHistoryDirty(const QString& chatId) {
    if (_history && !_disposed) {
        _history->_markHistoryDirty(chatId);
    }
}

void ApiSocialRepository::clearMessageViewport(const QString& viewKey) {
    if (_disposed || !_messageViews) {
        return;
    }
    // A closed view leaves no decryption work and no unwritten history behind.
    _messageViews->setMessageViewport(viewKey, QString(), {});
    _pruneInvisibleDecryptWork();
    if (_history) {
        _detached.run(_history->_flushHistory(), QStringLiteral("history flush"));
    }
}

QCoro::Task<void> ApiSocialRepository::flushHistory(QString chatId) {
    if (!_history) {
        co_return;
    }
    auto writing = _history->flushHistory(std::move(chatId));
    co_await std::move(writing);
}

}  // namespace corvena::repository::server
