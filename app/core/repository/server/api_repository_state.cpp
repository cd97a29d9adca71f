/*
 * Sets up the state that the server repository's parts share and guards the access to it. The
 * guards build on each other: writing requires membership, and membership requires a repository
 * that is not disposed, so a caller needs only the strictest one that fits. Work that waits takes
 * the privacy epoch beforehand and has it compared afterwards. Membership is judged by the local
 * set of known chats, which _markChatKnown fills. Retried requests get their keys from the
 * mutations or, where a key is kept in the preferences, from the durable keys.
 */
#include "core/repository/server/api_repository_state.h"

#include "core/api/api_origins.h"
#include "core/calls/call_controller.h"
#include "core/e2ee/e2ee_attachment_key_vault.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/media/attachment_downloads.h"
#include "core/media/attachment_thumbnails.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/forward_queue.h"
#include "core/media/local_preview_cache.h"
#include "core/media/local_thumbnails.h"
#include "core/media/media_cache.h"
#include "core/media/persistent_media_geometry.h"
#include "core/media/playable_videos.h"
#include "core/media/post_media_draft_store.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/repository_errors.h"
#include "core/repository/server/article_list.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_presence.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/message_sync.h"
#include "core/repository/server/read_positions.h"
#include "core/repository/server/realtime_events.h"
#include "core/repository/server/social_images.h"
#include "core/social/feed_loader.h"
#include "core/social/notification_repository.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

QString storageOriginOf(const api::RuvexApiClient& client) {
    return api::apiStorageOrigin(client.baseUri(), client.config());
}

}  // namespace

// The order of the members matters: the origin is read from the stored client, since the parameter
// has been moved from, and the namespace needs both origin and user. With origin O and user 42 the
// namespace is O:42. Stored entries are named after it, so another form would no longer find them.
ApiRepositoryState::ApiRepositoryState(std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user,
                                       PreferencesStore& preferences, ApiSocialRepositoryOptions options,
                                       QObject* parent)
    : SocialRepository(parent),
      _client(std::move(client)),
      _user(std::move(user)),
      _preferences(preferences),
      _options(std::move(options)),
      _timers(_options.timers ? _options.timers : api::TimerSource::qt()),
      _storageOrigin(storageOriginOf(*_client)),
      _namespace(_storageOrigin + u':' + _user.id()),
      _profileUser(_user),
      _mutations(
          [clock = _options.clock, random = _options.random] {
              // Clock and random source are captured by value, so making a key does not reach back
              // into the repository.
              return api::createIdempotencyKey(QStringLiteral("ruvex"), *clock, random);
          },
          [this] { notifyRepo(); }),
      _durableKeys(preferences, _storageOrigin + u':' + _namespace, _options.clock, _options.random) {}

// Defined here and not in the header because destroying owned members needs their complete types,
// which the includes above provide.
ApiRepositoryState::~ApiRepositoryState() = default;

void ApiRepositoryState::trace(const QString& step) const {
    if (_options.trace) {
        _options.trace(step);
    }
}

// Late callbacks may call this after disposal; it then does nothing, so they need no test of their
// own.
void ApiRepositoryState::notifyRepo() {
    if (!_disposed) {
        _notify();
    }
}

// --- Guards ---------------------------------------------------------------------------

void ApiRepositoryState::_requireActive() const {
    if (_disposed || isDisposed()) {
        throw StateException(guard_text::kDisposed);
    }
}

void ApiRepositoryState::_requireMember(const QString& chatId) const {
    _requireActive();
    // No request is made: a chat absent from the local set is answered with 404, the way a server
    // would.
    if (!_collections->state()._knownChats.contains(chatId)) {
        throw api::ApiException(404, QString::fromUtf8(guard_text::kNotMember));
    }
}

void ApiRepositoryState::_requireWritable(const QString& chatId) const {
    // Membership comes first, so a stranger to the chat gets 404, and 403 is left for members who
    // may only read.
    _requireMember(chatId);
    if (!canWriteChat(chatId)) {
        throw api::ApiException(403, QString::fromUtf8(guard_text::kReadOnly));
    }
}

// The caller passes the epoch it read before waiting. If that was 3 and it is now 4, the result
// belongs to the old settings and is refused with 409.
void ApiRepositoryState::_requirePrivacyEpoch(qint64 epochBefore) const {
    _requireActive();
    if (_privacyEpoch != epochBefore) {
        throw api::ApiException(409, QString::fromUtf8(guard_text::kPrivacyChanged));
    }
}

QCoro::Task<void> ApiRepositoryState::_mutate(QString key, std::function<QCoro::Task<void>(QString)> action) {
    auto running = _mutations.mutate(std::move(key), std::move(action));
    co_await std::move(running);
}

QCoro::Task<QString> ApiRepositoryState::_durableIdempotencyKey(QString prefix, QString identity) {
    _requireActive();
    co_return _durableKeys.key(prefix, identity);
}

// Has no guard for disposal, so a finished request can still drop its key. A failed clear is
// thrown and not ignored, because the old key would otherwise be found again for the same prefix
// and identity.
QCoro::Task<void> ApiRepositoryState::_clearDurableIdempotencyKey(QString prefix, QString identity) {
    if (!_durableKeys.clear(prefix, identity)) {
        throw StateException(guard_text::kDurableKeyUnsaved);
    }
    co_return;
}

// A chat awaiting validation is known as well, so the membership guard already lets it pass. A
// later call with false only takes it off the waiting list.
void ApiRepositoryState::_markChatKnown(const QString& chatId, bool awaitingValidation) {
    auto& state = _collections->state();
    state._knownChats.insert(chatId);
    if (awaitingValidation) {
        state._chatsAwaitingValidation.insert(chatId);
    } else {
        state._chatsAwaitingValidation.remove(chatId);
    }
}

// A chat without an entry counts as revision 0, and asking does not create one.
qint64 ApiRepositoryState::_chatAccessRevision(const QString& chatId) const {
    const auto found = _chatAccessRevisions.find(chatId);
    return found == _chatAccessRevisions.end() ? 0 : found->second;
}

}  // namespace corvena::repository::server
