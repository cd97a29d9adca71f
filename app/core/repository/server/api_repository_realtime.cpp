// Wires the realtime events, the resynchronisation, revocation and link
// status into the server-backed repository.
#include <QDebug>
#include <algorithm>

#include "core/api/guards/repository_guards.h"
#include "core/calls/call_controller.h"
#include "core/desktop/system_notifications.h"
#include "core/media/local_preview_cache.h"
#include "core/media/media_cache.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/article_list.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_presence.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/message_sync.h"
#include "core/repository/server/read_positions.h"
#include "core/repository/server/realtime_events.h"
#include "core/social/feed_loader.h"
#include "core/social/notification_repository.h"

namespace corvena::repository::server {

namespace {

// A service of another part that refuses (or fails) is logged, never fatal
// to the event or the revocation that called it.
template <typename F>
void tolerate(const char* what, F&& call) {
    // Covers only what is thrown during the call itself: a task that the call hands to _detached
    // can still fail later, outside this catch. Exceptions not derived from std::exception pass
    // through.
    try {
        call();
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena" << what << "skipped:" << failure.what();
    }
}

}  // namespace

bool ApiSocialRepository::_lazyAndHidden(const QString& chatId) const {
    // Without message views nothing can be called hidden, so the answer is false and callers treat
    // the chat like a shown one.
    if (!_lazyEncryptedHistory(chatId) || !_messageViews) {
        return false;
    }
    const auto& viewports = _messageViews->viewports();
    return std::none_of(viewports.begin(), viewports.end(),
                        [&chatId](const auto& view) { return view.first == chatId; });
}

// Fills two sets of hooks and hands them to the event handler and the resync, which reach the
// repository through them. Collections and reader must exist already, since both constructors use
// them. Most hooks capture this and read members when called, so parts such as the read positions
// may appear later; the hooks test those for null.
void ApiSocialRepository::_buildRealtimeParts() {
    RealtimeEventHooks events;
    events.isDisposed = [this] { return _disposed; };
    events.notify = [this] { notifyRepo(); };
    events.raiseChatListVersion = [this] { _raiseChatListVersion(); };
    events.raiseGroupRevision = [this] { ++_groupRevisionCounter; };
    // Operations that took the privacy epoch before this point and compare it after their wait
    // find a different number. The feed is fetched again only if it asks for that itself.
    events.raiseRevisionCounters = [this] {
        ++_groupRevisionCounter;
        ++_privacyEpoch;
        _collections->bumpCollectionsGeneration();
        _raiseChatListVersion();
        _raisePlazaVersion();
        if (_feed->afterReconnect()) {
            _detached.run(refreshFeed(), QStringLiteral("feed after reconnect"));
        }
        ++_relationshipRevision;
        _articles->emptyForReload();
    };
    // Reaches the resync, which is built only at the end of this method, so no event may ask for
    // one before the method has returned.
    events.requestResync = [this](std::optional<QStringList> chats) {
        _chatResync->requestResync(std::move(chats));
    };
    events.revokeChat = [this](const QString& chatId) { _revokeChat(chatId); };
    // A chat that is not loaded gets its newest page when it is opened.
    events.reloadChat = [this](const QString& chatId) {
        // Both conditions count: the chat must have been opened, and it must not be lazily loaded
        // encrypted history that no view shows.
        if (_collections->state()._openedChats.contains(chatId) && !_lazyAndHidden(chatId)) {
            _detached.run(loadMessages(chatId), QStringLiteral("reload after a burst"));
        }
    };
    events.acknowledgePendingText = [this](const QString& chatId, const QString& messageId) {
        acknowledgePendingText(chatId, messageId);
    };
    events.clearReadPositionError = [this](const QString& chatId) {
        if (_readPositions) {
            _readPositions->clearReadPositionError(chatId);
        }
    };
    // The prepared views and the visible list are dropped before the history is marked, so neither
    // keeps serving the messages from before the change.
    events.markHistoryDirty = [this](const QString& chatId) {
        if (_messageViews) {
            _messageViews->invalidate(chatId);
        }
        _reading._visibleMessages.remove(chatId);
        _markHistoryDirty(chatId);
    };
    events.invalidateNotifications = [this](bool privacyChanged) {
        tolerate("notification inbox", [&] { _notificationRepository->invalidate(privacyChanged); });
    };
    // Passes along whether the feed currently shows the following filter, read at the time of the
    // event and not when the hooks are built.
    events.invalidateRelationships = [this](bool privacyChanged, const QStringList& userIds) {
        _invalidateRelationships(privacyChanged, _feed->filter() == model::FeedFilter::following, userIds);
    };
    events.signalCalls = [this] { tolerate("call controller", [&] { _calls->signal(); }); };
    events.applyProfileUpdate = [this](const ProfileUpdate& update) { _applyOwnProfileUpdate(update); };
    events.chatsWithPins = [this] { return QStringList(_pinsByChat.keys()); };
    events.refreshPinnedMessage = [this](const QString& chatId) {
        _detached.run(refreshGroupPinnedMessage(chatId), QStringLiteral("chat pins"));
    };
    events.unpinRecalled = [this](const QString& chatId, const QString& messageId) {
        return _unpinRecalled(chatId, messageId);
    };
    // Answers from the pins held in memory; a chat without held pins has an empty list and gives
    // false.
    events.isPinned = [this](const QString& chatId, const QString& messageId) {
        const auto records = _pinsByChat.value(chatId);
        return std::any_of(records.begin(), records.end(),
                           [&messageId](const auto& record) { return record.id == messageId; });
    };
    events.absoluteAvatarUrl = [this](const QString& url) { return _normalizedAvatarUrl(url); };
    events.registerOlmDevice = [this] {
        _detached.run(_registerOlmDevice(), QStringLiteral("Olm device registration"));
    };
    events.clearLinkPreviews = [this] { tolerate("link previews", [&] { linkPreviews().clear(); }); };
    events.isMuted = [this](const QString& chatId) { return _chatPreferences->muted(chatId); };
    // Without a notification service the announce hook stays empty. The clearing hook further down
    // is set in either case, because its helper tests for the service itself.
    if (auto* notifications = _options.notifications) {
        // Not awaited: a host without the channel only leaves a line in the log.
        events.announce = [this, notifications](const QString& chatId, const QString& title,
                                                const model::Message& message) {
            _detached.run(notifications->show(this, chatId, title, message),
                          QStringLiteral("desktop notification"));
        };
    }
    events.clearDesktopNotifications = [this](const QString& chatId,
                                              const std::optional<QString>& messageId) {
        _clearDesktopNotifications(chatId, messageId);
    };
    events.clearEncryptionModePins = [this](const QString& chatId) {
        _detached.run(_clearEncryptionModePins(chatId), QStringLiteral("encryption pins"));
    };
    events.ownEncryptedSendRunning = [this](const QString& chatId, const model::Message& message) {
        return _ownEncryptedSendRunning(chatId, message);
    };
    events.applyCachedPayload = [this](const QString& chatId, const model::Message& message) {
        // The payload is applied only if one is cached and the message is confirmed to be in its
        // direct chat. An undecided answer counts as no, and the message is returned unchanged.
        const auto payload = _cachedPrivatePayload(message.id());
        // Elsewhere than its direct chat the decryption refuses it.
        return payload && _inItsDirectChat(chatId, message).value_or(false)
                   ? _applyPrivatePayload(chatId, message, *payload)
                   : message;
    };
    events.decryptThenCommit = [this](const QString& chatId, const Json& chatRow,
                                      const model::Message& message) {
        _detached.run(_decryptRealtimeMessageBeforeCommit(chatId, chatRow, message),
                      QStringLiteral("realtime decrypt"));
    };
    // A new message's media warms up at once; an encrypted one first waits
    // for its decryption.
    events.afterCommit = [this](const QString& chatId, const model::Message& message) {
        // Only an encrypted message that still waits and has not been redacted takes this path. It
        // returns before the prefetch, since its media cannot be read yet; all others warm up
        // their media directly.
        if (message.e2ee() && message.e2eePending() && !message.redacted()) {
            _scheduleVisibleDecrypt();
            _scheduleOlmReceiveRetry(chatId, message.id(), true);
            return;
        }
        _prefetchIncomingMedia(message);
    };
    // The hooks are moved in here, so each one has to be set above this line.
    _realtimeEvents = std::make_unique<RealtimeEvents>(*_reader, _collections->state(), _user.id(), _timers,
                                                       std::move(events));

    ChatResyncHooks resync;
    resync.isDisposed = [this] { return _disposed; };
    resync.notify = [this] { notifyRepo(); };
    resync.collectionsRefreshing = [this] { return _collections->isLoading(); };
    // Plain lambdas that return the task: a capturing coroutine lambda's frame
    // would point into the hook, which dies with the resync.
    resync.refreshCollections = [this] { return _collections->refresh(); };
    resync.reloadArticlesIfAsked = [this] { return _articles->reloadIfAsked(); };
    // Captures the client itself and not the repository, so the call uses the client present when
    // the hooks were built.
    resync.fetchChat = [client = _client](QString chatId) { return client->chat(std::move(chatId)); };
    // Without message sync the generation is 0.
    resync.loadGeneration = [this](const QString& chatId) {
        return _messageSync ? _messageSync->loadGeneration(chatId) : 0;
    };
    resync.loadMessages = [this](QString chatId) { return loadMessages(std::move(chatId)); };
    // Reloading encrypted history that no view shows would only move its
    // revealed window; a shown chat is reloaded, and the window stays when
    // the page reaches the messages held before the link dropped.
    resync.lazyAndHidden = [this](const QString& chatId) { return _lazyAndHidden(chatId); };
    // Clears what three parts keep about the chat: its sync state, its encrypted history window
    // and its history pages. The persisted pages go in a detached task, so they may still be on
    // disk when this hook returns.
    resync.forgetMessageState = [this](const QString& chatId) {
        if (_messageSync) {
            _messageSync->forgetChat(chatId);
        }
        if (_e2eeState) {
            _e2eeState->lazyBoundaries.remove(chatId);
            _e2eeState->lazyLoadedChats.remove(chatId);
        }
        if (_history) {
            _history->forgetChat(chatId);
            _detached.run(_history->_clearPersistedHistoryPages(chatId), QStringLiteral("history clear"));
        }
    };
    resync.saveHistory = [this] {
        if (_history) {
            _history->_saveHistory();
        }
    };
    // Despite its name this also drops the chat's presence; each part is skipped if it has not
    // been built.
    resync.forgetReadPosition = [this](const QString& chatId) {
        if (_readPositions) {
            _readPositions->forgetReadPosition(chatId);
        }
        if (_presence) {
            _presence->forgetChat(chatId);
        }
    };
    resync.recordReconnectAnchor = [this](const QString& chatId) {
        if (_messageSync) {
            _messageSync->recordReconnectAnchor(chatId);
        }
    };
    resync.privacyEpoch = [this] { return _privacyEpoch; };
    resync.groupRevision = [this] { return _groupRevisionCounter; };
    // The index operator creates a missing entry, so a chat never counted before starts from zero.
    resync.raiseAccessRevision = [this](const QString& chatId) { ++_chatAccessRevisions[chatId]; };
    resync.raiseChatListVersion = [this] { _raiseChatListVersion(); };
    // Link previews are cleared as a whole, not per chat. Previews and media cache are tolerated
    // separately, so a refusal by the first does not keep the second from being cleaned.
    resync.forgetChatServices = [this](const QString& chatId) {
        _clearDesktopNotifications(chatId);
        tolerate("link previews", [&] { linkPreviews().clear(); });
        tolerate("media cache", [&] {
            // Originals and thumbnails are separate cache groups: for a chat "c1" they are "c1"
            // and "c1:thumbnails", and both have to go.
            _detached.run(_mediaCache->removeGroup(chatId), QStringLiteral("media cache group"));
            _detached.run(_mediaCache->removeGroup(chatId + QStringLiteral(":thumbnails")),
                          QStringLiteral("media cache group"));
        });
    };
    // The callback is optional on the client; without one nothing happens here.
    resync.onUnauthorized = [this] {
        if (_client->onUnauthorized) {
            _client->onUnauthorized();
        }
    };
    resync.refreshRemarks = [this] { _detached.run(_refreshRemarks(), QStringLiteral("remarks refresh")); };
    // The publish queue learns of the recovered network here; a refusal from it is logged and does
    // not stop the resync.
    resync.networkRecovered = [this] {
        tolerate("publish queue", [&] { _postPublishQueue->networkRecovered(); });
    };
    // The history prefix contains the namespace, which keeps the stored entries of different
    // namespaces apart: for "n1" it is "ruvex_history_v2:n1:". As above, all hooks must be set
    // before they are moved in.
    _chatResync =
        std::make_unique<ChatResync>(*_reader, _collections->state(), _preferences,
                                     QStringLiteral("ruvex_history_v2:") + _namespace + u':',
                                     _hasApiConnectionIssue, _options.clock, _timers, std::move(resync));
}

// Does nothing without a notification service. An absent message id is handed on as it is; the
// resync's cleanup calls it that way when it forgets a whole chat.
void ApiSocialRepository::_clearDesktopNotifications(const QString& chatId,
                                                     std::optional<QString> messageId) {
    if (_options.notifications != nullptr) {
        _detached.run(_options.notifications->clear(this, chatId, std::move(messageId)),
                      QStringLiteral("desktop notification clear"));
    }
}

// Neither pointer is tested, so _buildRealtimeParts must have run before. The two objects are told
// to stop but stay allocated.
void ApiSocialRepository::_disposeRealtimeParts() {
    _realtimeEvents->dispose();
    _chatResync->dispose();
}

}  // namespace corvena::repository::server
