/*
 * Answers the repository interface by forwarding to the services the repository holds:
 * collections, feed, notifications, history, queues and stores. Each coroutine first requires an
 * active repository, then starts the service's task and awaits it. The link preview cache and the
 * post draft store are built on first use and kept. Draft reads and writes carry a check that
 * throws once the repository is gone or its privacy epoch has moved. Clearing the drafts also
 * removes stored upload receipts and publication keys, but only when the publish queue retains no
 * media.
 */
#include "core/api/media/storage_hosts.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/forward_queue.h"
#include "core/media/local_preview_cache.h"
#include "core/media/media_cache.h"
#include "core/media/post_media_draft_store.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/repository_errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_history.h"
#include "core/social/feed_loader.h"
#include "core/social/notification_repository.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

// --- Interface members answered from the repository's own services
// ------------------------------------------------------------------

model::MediaHostRules ApiSocialRepository::mediaHostRules() const {
    // Derived from the client's configuration on each call; nothing is cached here.
    return api::StorageHosts::fromConfig(_client->config()).mediaHostRules();
}

// A display name of spaces only counts as empty and gives the default name.
QString ApiSocialRepository::accountName() const {
    const QString name = _profileUser.displayName().trimmed();
    return name.isEmpty() ? QString::fromUtf8(kDefaultAccountName) : name;
}

// Always holds a value: an empty handle comes back as an empty string, not as none.
std::optional<QString> ApiSocialRepository::accountHandle() const {
    return _profileUser.handle().toLower();
}

// Reports one error at a time, in the order history, attachment uploads, UI store; a later one
// stays hidden while an earlier one lasts. History is checked for null because it exists only when
// there is a secure store.
std::optional<QString> ApiSocialRepository::localPersistenceError() const {
    if (_history) {
        if (auto error = _history->saveError()) {
            return error;
        }
    }
    if (auto error = _attachmentUploadQueue->persistenceError()) {
        return error;
    }
    return _uiStore->localPersistenceError();
}

// Being known is not enough: a chat still awaiting validation answers false, as does an unknown
// one.
bool ApiSocialRepository::isChatValidated(const QString& chatId) const {
    const auto& state = _collections->state();
    return state._knownChats.contains(chatId) && !state._chatsAwaitingValidation.contains(chatId);
}

// A chat without a recorded revision answers 0.
int ApiSocialRepository::messageRevisionFor(const QString& chatId) const {
    return static_cast<int>(_reading._messageRevisions.value(chatId, 0));
}

// The queue getters lend a plain pointer; the repository keeps ownership, so callers must not
// delete it or hold it past the repository's life.
media::ForwardQueue* ApiSocialRepository::forwardQueue() const {
    return _forwardQueue.get();
}
media::AttachmentUploadQueue* ApiSocialRepository::attachmentUploadQueue() const {
    return _attachmentUploadQueue.get();
}
media::PostPublishQueue* ApiSocialRepository::postPublishQueue() const {
    return _postPublishQueue.get();
}

// Built on first use. The namespace is part of the storage key, which keeps the previews of
// different namespaces apart.
media::LocalPreviewCache& ApiSocialRepository::linkPreviews() {
    if (!_linkPreviews) {
        _linkPreviews = std::make_unique<media::LocalPreviewCache>(
            _preferences, QStringLiteral("ruvex_link_previews_v1:") + _namespace);
    }
    return *_linkPreviews;
}

// Built once and then shared, so reads and writes of draft images go through the same store. The
// related keys are passed as a callback and so are worked out when asked for, not fixed at
// construction.
media::PostMediaDraftStore& ApiSocialRepository::postMediaDraftStore() {
    if (!_postMediaDraftStore) {
        _postMediaDraftStore = std::make_shared<media::PostMediaDraftStore>(
            _preferences, *_mediaCache, _postDraftMetaKey(), [this] { return _relatedPostDraftKeys(); },
            _life, _postDraftWrites);
    }
    return *_postMediaDraftStore;
}

void ApiSocialRepository::removeLinkPreview(const QString& url) {
    _requireActive();
    linkPreviews().remove(url);
}

QCoro::Task<std::optional<repository::WindowsRelease>> ApiSocialRepository::checkWindowsUpdate() {
    _requireActive();
    // The client outlives this call even when the repository is disposed meanwhile.
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto loading = client->latestWindowsRelease();
    co_return co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::refresh() {
    _requireActive();
    auto loading = _collections->refresh();
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::loadMore(model::SocialCollection collection) {
    _requireActive();
    // Posts are paged by the feed, the other collections by _collections. paginationFor must split
    // the same way, or a list would show the status of a source it does not load from.
    if (collection == model::SocialCollection::posts) {
        auto paging = _feed->loadMore();
        co_await std::move(paging);
        co_return;
    }
    auto loading = _collections->loadMore(collection);
    co_await std::move(loading);
}

repository::PaginationStatus ApiSocialRepository::paginationFor(model::SocialCollection collection) const {
    if (collection == model::SocialCollection::posts) {
        return _feed->pagination();
    }
    return _collections->paginationFor(collection);
}

bool ApiSocialRepository::isLoading() const {
    return _collections->isLoading();
}

QList<model::ChatPreview> ApiSocialRepository::chats() const {
    return _collections->chats();
}

QList<model::GroupSummary> ApiSocialRepository::groups() const {
    return _collections->groups();
}

QCoro::Task<std::vector<repository::AttachmentDraft>> ApiSocialRepository::postDraftImages() {
    _requireActive();
    // Taken before the read starts, so the check compares against the epoch the caller began in.
    const qint64 epoch = _privacyEpoch;
    const std::weak_ptr<int> life = _life;
    // A composer that outlived an access change reads nothing of the new state.
    auto reading = postMediaDraftStore().read([this, life, epoch] {
        // Tested first because _requirePrivacyEpoch needs a living repository; the captured this
        // may dangle once life has expired.
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        _requirePrivacyEpoch(epoch);
    });
    co_return co_await std::move(reading);
}

// Stores the given drafts under the same check as the read; an empty list is how
// clearPostDraftImages empties the store.
QCoro::Task<void> ApiSocialRepository::setPostDraftImages(std::vector<repository::AttachmentDraft> drafts) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::weak_ptr<int> life = _life;
    auto writing = postMediaDraftStore().write(std::move(drafts), [this, life, epoch] {
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        _requirePrivacyEpoch(epoch);
    });
    co_await std::move(writing);
}

// Works in a fixed order: wait for the publish queue, store an empty draft list, then delete the
// recovery records if the queue retains no media.
QCoro::Task<void> ApiSocialRepository::clearPostDraftImages() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    // hasRetainedMedia below decides whether records are deleted, so it is asked only after the
    // queue has reported ready.
    auto restoring = _postPublishQueue->ready();
    co_await std::move(restoring);
    // A repository that went away during the wait ends the call quietly; going on would touch its
    // members.
    if (life.expired()) {
        co_return;
    }
    auto writing = setPostDraftImages({});
    co_await std::move(writing);
    // With media still retained, the drafts are already emptied but the receipts and keys stay for
    // the queue. Expiry is tested first, before the queue is reached through this.
    if (life.expired() || _postPublishQueue->hasRetainedMedia()) {
        co_return;
    }
    // Nothing queued needs them any more: upload receipts and publication keys go.
    const QString scope = _storageOrigin + u':' + _namespace + u':';
    // With origin "o" and namespace "n" the second prefix is
    // "ruvex_idempotency_v1:o:n:post-media:". Naming post-media and post-create leaves other
    // idempotency keys of the same scope in place.
    for (const QString& prefix :
         {QStringLiteral("ruvex_post_upload_receipt_v1:") + scope,
          QStringLiteral("ruvex_idempotency_v1:") + scope + QStringLiteral("post-media:"),
          QStringLiteral("ruvex_idempotency_v1:") + scope + QStringLiteral("post-create:")}) {
        for (const std::string& stored : _preferences.keysWithPrefix(prefix.toStdString())) {
            // The first key that cannot be removed stops the loop. Keys removed before it stay
            // removed, and the uploads remembered in memory are not cleared.
            if (!_preferences.remove(stored)) {
                throw StateException("无法更新发布恢复记录，请保留草稿后重试");
            }
        }
    }
    _uploadedPostMedia.clear();
}

// --- Notifications --------------------------------------------------------------------------

std::vector<model::SocialNotification> ApiSocialRepository::notifications() const {
    return _notificationRepository->items();
}

repository::PaginationStatus ApiSocialRepository::notificationPagination() const {
    return _notificationRepository->pagination();
}

// None means no notification state is held yet, which differs from a count of 0.
std::optional<qint64> ApiSocialRepository::notificationUnreadCount() const {
    const auto& state = _notificationRepository->state();
    return state ? std::optional<qint64>(state->unreadCount()) : std::nullopt;
}

bool ApiSocialRepository::notificationUnreadOnly() const {
    return _notificationRepository->unreadOnly();
}

std::optional<QString> ApiSocialRepository::notificationError() const {
    return _notificationRepository->error();
}

QCoro::Task<void> ApiSocialRepository::refreshNotifications(std::optional<bool> unreadOnly) {
    _requireActive();
    auto running = _notificationRepository->refresh(unreadOnly);
    co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::loadMoreNotifications() {
    _requireActive();
    auto running = _notificationRepository->loadMore();
    co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::readNotifications(QStringList ids) {
    _requireActive();
    auto running = _notificationRepository->read(std::move(ids));
    co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::refreshNotificationState() {
    _requireActive();
    auto running = _notificationRepository->refreshState();
    co_await std::move(running);
}

}  // namespace corvena::repository::server
