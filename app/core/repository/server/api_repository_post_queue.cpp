// The repository's side of the post publish queue: the sender it publishes
// through, the composer sessions whose drafts a queued post clears, the draft
// stores of queued publications, and taking a queued post back into the composer.
#include "core/api/guards/repository_guards.h"
#include "core/api/media/upload_control.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/media/media_cache.h"
#include "core/media/post_media_draft_store.h"
#include "core/media/post_publication.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

// Name of the composer's text draft in _uiStore. The media of the same draft are kept apart,
// behind setPostDraftImages, so clearing or restoring a draft takes both steps.
const char* const kComposerDraft = "__post_composer";
// Completed with the namespace, so each namespace has one current composer session; storing a new
// id replaces the one before.
const char* const kComposerSessionPrefix = "ruvex_post_composer_session_v1:";

}  // namespace

QString ApiSocialRepository::_postDraftMetaKey() const {
    return QStringLiteral("ruvex_post_draft_media_v1:") + _storageOrigin + u':' + _namespace;
}

// The closing colon matters for the prefix search: without it, namespace "12" would also find the
// drafts of namespace "123".
QString ApiSocialRepository::_postQueuedDraftPrefix() const {
    return QStringLiteral("ruvex_post_publish_draft_v1:") + _namespace + u':';
}

// The composer's own key comes first, then one key for each queued publication found in the
// preferences. The list is read anew on each call.
QStringList ApiSocialRepository::_relatedPostDraftKeys() const {
    QStringList keys{_postDraftMetaKey()};
    for (const std::string& key : _preferences.keysWithPrefix(_postQueuedDraftPrefix().toStdString())) {
        keys << QString::fromStdString(key);
    }
    return keys;
}

// Each publication gets a store under its own key, while the media cache, the life token and
// _postDraftWrites are shared with the other stores. The related keys are handed over as a
// callback, so the store also learns of drafts that were queued after it was built.
std::shared_ptr<media::PostMediaDraftStore> ApiSocialRepository::_queuedPostDraftStore(
    const QString& publicationKey) {
    return std::make_shared<media::PostMediaDraftStore>(
        _preferences, *_mediaCache, _postQueuedDraftPrefix() + publicationKey,
        [this] { return _relatedPostDraftKeys(); }, _life, _postDraftWrites);
}

// Sends a publication in one of two ways: the full path through publishPost, which takes the
// drafts, or, once a commit has started with known media ids, the bare creation request. Both
// carry publication->key, so repeated attempts are the same request to the server.
QCoro::Task<void> ApiSocialRepository::_sendQueuedPostPublication(
    std::shared_ptr<media::PostPublication> publication, std::vector<AttachmentDraft> drafts,
    api::UploadControl* control, std::function<void(const PostPublishProgress&)> onProgress,
    std::function<QCoro::Task<void>(QStringList)> beforePublish) {
    _requireActive();
    api::throwIfCancelled(control);
    // Both facts are needed to skip the upload. A commit marked as started but without media ids
    // has nothing to name in the request, so it takes the full path again.
    if (!publication->commitStarted || !publication->uploadedMediaIds) {
        PublishPostOptions options;
        options.onProgress = std::move(onProgress);
        options.control = control;
        options.beforePublish = std::move(beforePublish);
        options.requestKey = publication->key;
        auto publishing = publishPost(publication->body, std::move(drafts), publication->replyPolicy,
                                      publication->visibility, std::move(options));
        co_await std::move(publishing);
        co_return;
    }
    // The commit started in an earlier run and the media are on the server:
    // the same request under the same key only tells whether the post exists.
    auto confirming = _createPost(publication->body, *publication->uploadedMediaIds, publication->replyPolicy,
                                  publication->visibility, publication->key);
    co_await std::move(confirming);
    notifyRepo();
}

// Clears the composer for a post that is already queued, but just when the stored session is still
// the one the post came from. Does nothing for a publication without a session or when no session
// is stored.
QCoro::Task<void> ApiSocialRepository::_recoverComposerHandoff(
    std::shared_ptr<media::PostPublication> publication) {
    _requireActive();
    const auto stored =
        _preferences.getString((QString::fromLatin1(kComposerSessionPrefix) + _namespace).toStdString());
    // If the post came from session A and B is stored now, the composer holds the draft of B, and
    // clearing it would lose text the user has not sent.
    if (!publication->composerSession || !stored ||
        QString::fromStdString(*stored) != *publication->composerSession) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    auto clearing = setPostDraftImages({});
    co_await std::move(clearing);
    // _uiStore is a member, so it may not be touched once the repository is gone. Returning
    // quietly leaves the text draft as it was.
    if (life.expired()) {
        co_return;
    }
    _uiStore->setDraft(QString::fromLatin1(kComposerDraft), QString());
    auto flushing = _uiStore->flush();
    co_await std::move(flushing);
}

// Puts the post into the queue, then empties the composer it came from and acknowledges the
// handoff. The returned key names the publication; failures up to the enqueue reach the caller,
// later ones do not.
QCoro::Task<QString> ApiSocialRepository::enqueuePostPublication(QString body,
                                                                 std::vector<AttachmentDraft> media,
                                                                 std::optional<QString> composerSession,
                                                                 QString replyPolicy, QString visibility) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::string sessionKey = (QString::fromLatin1(kComposerSessionPrefix) + _namespace).toStdString();
    // A caller that names no session is taken to speak for the stored one, so its draft is cleared
    // as well. With none stored either, the post is queued and the composer is left alone.
    if (!composerSession) {
        if (const auto stored = _preferences.getString(sessionKey)) {
            composerSession = QString::fromStdString(*stored);
        }
    }
    auto enqueuing = _postPublishQueue->enqueue(std::move(body), std::move(media), composerSession,
                                                replyPolicy, visibility);
    const std::shared_ptr<media::PostPublication> publication = co_await std::move(enqueuing);
    // A copy: co_return moves from what it is given, and the key must stay with the publication.
    const QString key = publication->key;
    // The post is queued by now, so a disposed repository is no failure for the caller: the key is
    // returned and the cleanup is skipped.
    if (life.expired()) {
        co_return key;
    }
    // The composer's draft now lives in the queue; clearing it twice does no harm.
    try {
        _requireActive();
        const auto stored = _preferences.getString(sessionKey);
        // The session may have changed while the enqueue was awaited, so it is read again; a draft
        // from a newer session is kept.
        if (composerSession && stored && QString::fromStdString(*stored) == *composerSession) {
            auto clearing = setPostDraftImages({});
            co_await std::move(clearing);
            _requireActive();
            _uiStore->setDraft(QString::fromLatin1(kComposerDraft), QString());
            auto flushing = _uiStore->flush();
            co_await std::move(flushing);
        }
        _requireActive();
        // Acknowledged after the draft is cleared. If the cleanup breaks off earlier, the handoff
        // can stay pending and beginPostComposerSession does the clearing again.
        auto acknowledging = _postPublishQueue->acknowledgeComposerHandoff(publication);
        co_await std::move(acknowledging);
    } catch (...) {
        // Rethrowing would make a queued post look failed and invite the user to send it twice, so
        // the failure is counted and the key is still returned.
        if (!life.expired()) {
            _mediaCache->diagnostics().count(QStringLiteral("postQueue.composeDraftCleanupFailure"));
        }
    }
    co_return key;
}

// Waits for the queue to be restored, finishes handoffs an earlier run left pending, then stores
// and returns a new session id. The new id comes last because _recoverComposerHandoff compares
// against the old one; stored sooner, it would match no pending post and leave sent drafts in the
// composer.
QCoro::Task<std::optional<QString>> ApiSocialRepository::beginPostComposerSession() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    auto restoring = _postPublishQueue->ready();
    co_await std::move(restoring);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Without the restored queue it is unknown which drafts were already handed over, so no
    // session starts and the stored one stays.
    if (_postPublishQueue->restoreFailed()) {
        throw StateException("请先在广场恢复待发布任务，编辑草稿仍保留");
    }
    for (const auto& publication : _postPublishQueue->items()) {
        if (!publication->composerHandoffPending) {
            continue;
        }
        auto recovering = _recoverComposerHandoff(publication);
        co_await std::move(recovering);
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        // Acknowledged even when the recovery found another session and cleared nothing, since
        // then no draft of this post is left to clear.
        auto acknowledging = _postPublishQueue->acknowledgeComposerHandoff(publication);
        co_await std::move(acknowledging);
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
    }
    _requireActive();
    const QString session =
        api::createIdempotencyKey(QStringLiteral("compose"), *_options.clock, _options.random);
    // An id that could not be saved is not handed out: later comparisons with the stored session
    // would fail and the draft would not be cleared after queueing.
    if (!_preferences.set((QString::fromLatin1(kComposerSessionPrefix) + _namespace).toStdString(),
                          session.toStdString())) {
        throw StateException("无法保存编辑会话，原草稿仍保留，请重试");
    }
    co_return session;
}

// Moves a queued post back into the composer. The queue entry is removed last, so a failure in an
// earlier step leaves the publication in the queue with its media.
QCoro::Task<void> ApiSocialRepository::restorePostPublicationDraft(
    std::shared_ptr<const PostPublication> publication) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto requireLife = [&life] {
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
    };
    // The queue knows its publications by identity.
    std::shared_ptr<media::PostPublication> held;
    // Compares pointers, not keys, so the caller must pass an object it got from this queue. The
    // search also turns the caller's const pointer into the mutable one the queue calls need.
    for (const auto& item : _postPublishQueue->items()) {
        if (item == publication) {
            held = item;
        }
    }
    if (!held) {
        throw StateException("请先暂停任务，再继续编辑");
    }
    auto reading = _postPublishQueue->mediaForEditing(held);
    std::vector<AttachmentDraft> media = co_await std::move(reading);
    requireLife();
    // Comes before the composer is filled. A handoff still pending could let
    // beginPostComposerSession take the restored draft for a sent one and clear it.
    auto acknowledging = _postPublishQueue->acknowledgeComposerHandoff(held);
    co_await std::move(acknowledging);
    requireLife();
    auto writing = setPostDraftImages(std::move(media));
    co_await std::move(writing);
    requireLife();
    // Media and text are both written and flushed before the queue lets go of the post. The text
    // replaces whatever the composer held.
    _uiStore->setDraft(QString::fromLatin1(kComposerDraft), held->body);
    auto flushing = _uiStore->flush();
    co_await std::move(flushing);
    requireLife();
    // A post that is not yet cancelled is cancelled first, so that it is not removed while it
    // could still be sent.
    if (held->status != media::PostPublishStatus::cancelled) {
        auto cancelling = _postPublishQueue->cancel(held);
        co_await std::move(cancelling);
        requireLife();
    }
    auto removing = _postPublishQueue->remove(held);
    co_await std::move(removing);
}

}  // namespace corvena::repository::server
