// The write side of the plaza: publishing a post directly, editing and
// deleting posts, and pinning one of the user's posts to the profile. Every
// change is patched into the feed lists.
#include <QCryptographicHash>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/social/feed_loader.h"
#include "core/social/post_records.h"

namespace corvena::repository::server {

namespace {

// Publishes, edits, deletes and pins posts, and carries each result into the feed. Publishing
// turns text and media into a fingerprint, finds an idempotency key for it, uploads the drafts one
// after another and then creates the post from the resulting media ids. Edits, deletions and pins
// wait for the server first, compare the privacy epoch taken before the request, and only then
// patch the feed and notify. A failed request therefore leaves the feed as it was.
constexpr int kMaxPostMedia = 9;
constexpr qsizetype kMaxPostBody = 10000;
const char* const kPostCreateScope = "post-create";

// A null control means that the publication cannot be cancelled, so the check passes.
void requireRunning(const api::UploadControl* control) {
    if (control != nullptr && control->isCancelled()) {
        throw api::UploadCancelledException();
    }
}

void report(const PublishPostOptions& options, const char* stage, int index, int count, std::int64_t uploaded,
            std::int64_t total) {
    if (options.onProgress) {
        options.onProgress(PostPublishProgress{.stage = QString::fromLatin1(stage),
                                               .mediaIndex = index,
                                               .mediaCount = count,
                                               .uploadedBytes = uploaded,
                                               .totalBytes = total});
    }
}

std::int64_t draftSize(const AttachmentDraft& draft) {
    return draft.size();
}

// ["post", body, [name, path or sha-256 of the bytes, size, {"posterTimeMs"}?], ...]
QString publicationFingerprint(const QString& body, const std::vector<AttachmentDraft>& drafts) {
    // The array keeps the order of the media, so the same files in another order give another
    // fingerprint. The text "hi" with a 3-byte in-memory image a.png gives
    // ["post","hi",["a.png",digest,3]].
    Json fingerprint = Json::array({"post", body.toStdString()});
    for (const AttachmentDraft& draft : drafts) {
        const std::string source = draft.path ? draft.path->toStdString()
                                              : QCryptographicHash::hash(draft.bytes.value_or(QByteArray()),
                                                                         QCryptographicHash::Sha256)
                                                    .toHex()
                                                    .toStdString();
        Json entry = Json::array({draft.name.toStdString(), source, draftSize(draft)});
        // A cover at 0 ms counts like no cover at all, so both give the same entry; a cover at
        // 1500 adds {"posterTimeMs":1500}.
        if (draft.kind == QLatin1String("video") && draft.videoCoverMs && *draft.videoCoverMs > 0) {
            entry.push_back(Json{{"posterTimeMs", *draft.videoCoverMs}});
        }
        fingerprint.push_back(std::move(entry));
    }
    return QString::fromStdString(fingerprint.dump());
}

// Rethrows the stored failure to learn its type. A status of 422 gives true; 503, and a failure
// that is no ApiException, such as a cancelled upload, give false.
bool isClientError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.statusCode() >= 400 && refused.statusCode() <= 499;
    } catch (...) {
        return false;
    }
}

// A copy of `post` whose embedded source is `source` (or none, unavailable).
model::FeedPost withSource(const model::FeedPost& post, const model::FeedPost* source) {
    model::FeedPost::Fields fields = post.fields();
    // The source is copied into a record of its own, so callers may pass the address of a local
    // post.
    fields.sourcePost = source != nullptr ? std::make_shared<const model::FeedPost>(*source) : nullptr;
    fields.sourceUnavailable = source == nullptr;
    return model::FeedPost(std::move(fields));
}

}  // namespace

// --- Publishing -----------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::publishPost(QString body, std::vector<AttachmentDraft> images,
                                                   QString replyPolicy, QString visibility,
                                                   PublishPostOptions options) {
    _requireActive();
    requireRunning(options.control);
    const QString trimmed = body.trimmed();
    // Media never go out without a text: the server would refuse the post
    // after the uploads, and a silent success would lose the draft.
    const qsizetype length = trimmed.toUcs4().size();
    // The length counts Unicode code points after trimming, not UTF-16 units: an emoji outside the
    // basic plane counts as 1 although QString stores 2 units. Text of spaces only has length 0
    // and is refused.
    if (length == 0 || length > kMaxPostBody) {
        throw std::invalid_argument("动态正文应在1至10000字以内");
    }
    if (images.size() > static_cast<std::size_t>(kMaxPostMedia)) {
        throw std::invalid_argument("最多九张图片");
    }
    const QString fingerprint = publicationFingerprint(trimmed, images);
    // A caller that brings its own request key also manages it: the durable record is then neither
    // read nor cleared here.
    const bool durable = !options.requestKey.has_value();
    const QString key =
        durable ? _durableKeys.key(QString::fromLatin1(kPostCreateScope), fingerprint) : *options.requestKey;

    std::exception_ptr failure;
    try {
        // The lambda only returns the task of _publish, whose by-value parameters live in that
        // task's own frame, so the work does not depend on the captures staying alive.
        auto running = _mutate(
            fingerprint,
            [this, trimmed, images, replyPolicy, visibility, options, key](QString) -> QCoro::Task<void> {
                return _publish(trimmed, images, replyPolicy, visibility, options, key);
            });
        co_await std::move(running);
    } catch (...) {
        // The failure is kept instead of passed on at once, because success and refusal share the
        // key cleanup below before the original exception goes out.
        failure = std::current_exception();
    }
    // A refused publication starts over with a new key; anything else keeps
    // it, so a retry of the same text and media cannot post twice.
    if (durable && (!failure || isClientError(failure))) {
        // A record that cannot be cleared is reported only when the post went out; after a
        // refusal, the refusal itself is what the caller gets.
        if (!_durableKeys.clear(QString::fromLatin1(kPostCreateScope), fingerprint) && !failure) {
            throw StateException("无法更新发布恢复记录，请保留草稿后重试");
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ApiSocialRepository::_publish(QString body, std::vector<AttachmentDraft> drafts,
                                                QString replyPolicy, QString visibility,
                                                PublishPostOptions options, QString idempotencyKey) {
    // The repository can be destroyed during a wait. This pointer tells so without touching a
    // member, which is why it is tested before members are used again.
    const std::weak_ptr<int> life = _life;
    const int count = static_cast<int>(drafts.size());
    std::int64_t total = 0;
    for (const AttachmentDraft& draft : drafts) {
        // The sum is taken before the first upload, so progress has a fixed total from the start.
        total += draftSize(draft);
    }
    std::int64_t uploaded = 0;
    QStringList mediaIds;
    for (int index = 0; index < count; ++index) {
        requireRunning(options.control);
        const AttachmentDraft& draft = drafts[static_cast<std::size_t>(index)];
        report(options, "uploading", index, count, uploaded, total);
        // Captures the bytes of the files finished before this one. With files of 100 and 300
        // bytes, 50 bytes sent of the second are reported as 150 of 400.
        const auto onBytes = [options, index, count, uploaded, total](std::int64_t sent, std::int64_t) {
            report(options, "uploading", index, count, uploaded + sent, total);
        };
        // A stage change counts the current file as fully sent: in the same example, a stage of
        // the second file reports 400 of 400.
        const auto onStage = [options, index, count, uploaded, total,
                              size = draftSize(draft)](const QString& stage) {
            report(options, stage.toLatin1().constData(), index, count, uploaded + size, total);
        };
        auto uploading = _uploadPostMedia(draft, options.control, onBytes, onStage);
        const model::SocialImage asset = co_await std::move(uploading);
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        uploaded += draftSize(draft);
        report(options, "uploaded", index, count, uploaded, total);
        // Uploads run one at a time, so the ids keep the order of the drafts.
        mediaIds << asset.id;
        if (draft.kind == u"video") {
            // Only so the own post plays from disk here; the post goes out either way.
            try {
                auto remembering = _rememberLocalPostVideo(asset.id, draft);
                co_await std::move(remembering);
            } catch (...) {
                // The counter belongs to a member, so it is touched only while the repository
                // still exists.
                if (!life.expired()) {
                    _mediaCache->diagnostics().count(QStringLiteral("video.localSourceSaveFailure"));
                }
            }
            // Tested again outside the catch, because a successful save was a wait as well.
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
        }
    }
    requireRunning(options.control);
    // The hook sees the uploaded ids before the post exists, and an exception from it prevents the
    // creation. Cancellation is tested again after it, since it may have waited; from there on
    // this method no longer looks at the control.
    if (options.beforePublish) {
        auto committing = options.beforePublish(mediaIds);
        co_await std::move(committing);
        requireRunning(options.control);
    }
    // The index equals the count here, one past the last medium, because no single file is being
    // handled any more.
    report(options, "publishing", count, count, total, total);
    auto creating = _createPost(body, mediaIds, replyPolicy, visibility, idempotencyKey);
    co_await std::move(creating);
    report(options, "complete", count, count, total, total);
}

QCoro::Task<void> ApiSocialRepository::_createPost(QString body, QStringList mediaIds, QString replyPolicy,
                                                   QString visibility, QString idempotencyKey) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto creating = client->createPost(body, std::vector<QString>(mediaIds.begin(), mediaIds.end()),
                                       replyPolicy, visibility, idempotencyKey);
    const Json answer = co_await std::move(creating);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireActive();
    // The object test comes first because value() throws on other JSON types. A missing authorId
    // becomes null, which equals no id string and is refused too.
    if (!answer.is_object() || answer.value("authorId", Json()) != Json(_user.id().toStdString())) {
        mismatch("发布响应的作者不匹配");
    }
    const model::FeedPost post = social::postFromJson(answer, _feed->readContext());
    // Listeners hear of the post only when the feed reports that it took it in.
    if (_feed->insertOwnPost(post)) {
        notifyPlazaChanged();
    }
}

// --- Editing and deletion ----------------------------------------------------------------

QCoro::Task<model::FeedPost> ApiSocialRepository::updatePost(QString postId, QString body,
                                                             std::optional<QString> visibility,
                                                             std::optional<QString> replyPolicy) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    // Each call makes a new key, unlike publishPost, which finds the key of an earlier attempt
    // again by its fingerprint.
    const QString idempotencyKey =
        api::createIdempotencyKey(QStringLiteral("post-update"), *_options.clock, _options.random);
    auto request = client->updatePost(postId, body.trimmed(), std::move(visibility), std::move(replyPolicy),
                                      idempotencyKey);
    const Json answer = co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    const model::FeedPost updated = social::postFromJson(answer, _feed->readContext());
    // Checked before patching, since the patch puts this answer in the place of the post with the
    // requested id.
    if (updated.id() != postId) {
        mismatch("动态响应不匹配");
    }
    // Also finds the posts that embed the edited one, so that reposts and quotes show the new
    // text.
    const auto touches = [&postId](const model::FeedPost& post) {
        return post.id() == postId || post.sourcePostId() == postId;
    };
    const auto patch = [&postId, &updated](const model::FeedPost& post) {
        return post.id() == postId ? updated : withSource(post, &updated);
    };
    _feed->patchWhere(touches, patch);
    _feed->patchParked(touches, patch);
    notifyPlazaChanged();
    notifyRepo();
    co_return updated;
}

QCoro::Task<void> ApiSocialRepository::deletePost(QString postId) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    const std::weak_ptr<int> life = _life;
    QStringList videoIds;
    // The video ids are collected before the request, while the feed still holds the post. A post
    // the feed does not know yields none, and the deletion goes on.
    if (const std::optional<model::FeedPost> post = _feed->find(postId)) {
        for (const model::SocialImage& image : post->images()) {
            if (image.isVideo()) {
                videoIds << image.id;
            }
        }
    }
    auto request = client->deletePost(postId);
    co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    // Local copies go only after the server has agreed. One that cannot be removed is counted, and
    // the loop goes on to the next.
    for (const QString& videoId : videoIds) {
        try {
            auto forgetting = _forgetLocalPostVideo(videoId);
            co_await std::move(forgetting);
        } catch (...) {
            if (!life.expired()) {
                _mediaCache->diagnostics().count(QStringLiteral("video.localSourceCleanupFailure"));
            }
        }
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
    }
    // Plain reposts have nothing of their own to show and go with the post. Removing them first
    // leaves the quotes for the patch that follows.
    _feed->removeWhere([&postId](const model::FeedPost& post) {
        return post.id() == postId || (post.isRepost() && post.sourcePostId() == postId);
    });
    // Quotes stay, with their source shown as gone.
    _feed->patchWhere([&postId](const model::FeedPost& post) { return post.sourcePostId() == postId; },
                      [](const model::FeedPost& post) { return withSource(post, nullptr); });
    notifyPlazaChanged();
    notifyRepo();
}

// --- The profile pin --------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::setPostPinned(QString postId, bool pinned) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->setPostPinned(postId, pinned);
    co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    _requireActive();
    const QString userId = _user.id();
    // A new pin takes the mark off the user's other pinned post.
    const auto repin = [&](const model::FeedPost& post) -> std::optional<bool> {
        if (post.id() == postId) {
            return pinned;
        }
        if (pinned && post.authorId() == userId && post.pinned()) {
            return false;
        }
        return std::nullopt;
    };
    // Tests whether there is a flag, not its value: a post about to lose its pin has the flag
    // false and still counts as touched.
    const auto touches = [&](const model::FeedPost& post) {
        return repin(post).has_value() || (post.sourcePost() != nullptr && repin(*post.sourcePost()));
    };
    const auto patch = [&](const model::FeedPost& post) {
        model::FeedPost entry = post;
        if (const auto flag = repin(post)) {
            entry = entry.withInteractions({.pin = *flag});
        }
        // An embedded source carries its own pin mark, so a repost or quote is corrected inside as
        // well, even when its outer post stays unchanged.
        if (const model::FeedPost* source = entry.sourcePost()) {
            if (const auto flag = repin(*source)) {
                const model::FeedPost changed = source->withInteractions({.pin = *flag});
                entry = withSource(entry, &changed);
            }
        }
        return entry;
    };
    _feed->patchWhere(touches, patch);
    _feed->patchParked(touches, patch);
    // The change is stored and the revision raised before the notification, so a listener that
    // reads them then finds the new values.
    _lastPostPinChange = PostPinChange{.userId = userId, .postId = postId, .pinned = pinned};
    ++_postPinRevision;
    notifyRepo();
}

}  // namespace corvena::repository::server
