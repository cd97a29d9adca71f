// Reactions to posts: likes, bookmarks, comments, reshares, impressions and
// feedback. Each answer is compared with its request and the privacy epoch
// before the feed is patched.
#include <limits>
#include <nlohmann/json.hpp>

#include "core/api/guards/page_rules.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/repository_errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/social/feed_loader.h"
#include "core/social/notification_repository.h"

namespace corvena::repository::server {

namespace {

// An absent value becomes JSON null, which keeps it distinct from an empty string in the
// fingerprints below.
Json nullable(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

model::FeedPost withState(const model::FeedPost& post, const model::PostInteractions& state) {
    return post.withInteractions({.state = state});
}

}  // namespace

// Sends the wanted state, not a toggle, and patches the feed with the state the server returns
// once post and liked value match the request.
QCoro::Task<model::PostInteractions> ApiSocialRepository::setPostLiked(QString postId, bool liked) {
    _requireActive();
    // One like request per post at a time: two crossing answers could leave the feed with the
    // older state. Other posts are not held up.
    if (_likesInFlight.contains(postId)) {
        throw StateException("点赞操作正在进行");
    }
    _likesInFlight.insert(postId);
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    std::optional<model::PostInteractions> state;
    // The failure is kept instead of thrown at once, so that success and failure both pass the
    // life test and the removal of the in-flight mark.
    std::exception_ptr failure;
    try {
        auto request = client->setPostLiked(postId, liked);
        state = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before the mark is removed, because the set belongs to the repository.
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Removed before the rethrow and the epoch check; otherwise a failed like would block the post
    // for later attempts.
    _likesInFlight.remove(postId);
    if (failure) {
        std::rethrow_exception(failure);
    }
    _requirePrivacyEpoch(epoch);
    // The optional holds a value here, since a request that threw has already left through the
    // rethrow.
    if (state->postId() != postId || state->liked() != liked) {
        mismatch("点赞状态不匹配");
    }
    if (_feed->patchFirst(postId, [&](const model::FeedPost& post) { return withState(post, *state); })) {
        notifyRepo();
    }
    co_return *state;
}

// A local toggle would show a like the server has not confirmed, so this synchronous form is
// refused and the message names setPostLiked instead.
void ApiSocialRepository::toggleLike(const QString&) {
    _requireActive();
    unsupported("API 模式使用异步 setPostLiked，不执行本地点赞");
}

QCoro::Task<model::PostInteractions> ApiSocialRepository::postInteractions(QString postId) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->postInteractions(postId);
    const model::PostInteractions state = co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    if (state.postId() != postId) {
        mismatch("动态互动账号或资源不匹配");
    }
    if (_feed->patchFirst(postId, [&](const model::FeedPost& post) { return withState(post, state); })) {
        notifyRepo();
    }
    co_return state;
}

QCoro::Task<bool> ApiSocialRepository::setPostBookmarked(QString postId, bool bookmarked) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->setPostBookmarked(postId, bookmarked);
    const bool answered = co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    // The feed takes the value the server answered, which is also returned, so a caller should use
    // the result rather than its own argument.
    if (_feed->patchFirst(postId, [&](const model::FeedPost& post) {
            return post.withInteractions({.bookmark = answered});
        })) {
        notifyRepo();
    }
    co_return answered;
}

// Neither reads nor patches the feed, hence no epoch check after the await.
QCoro::Task<bool> ApiSocialRepository::postBookmarked(QString postId) {
    _requireActive();
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->postBookmarked(postId);
    co_return co_await std::move(request);
}

// Any order other than "recommended" is sent as "latest". The page is checked as a whole before
// rows are converted, and one comment of another post refuses all of it. Nothing is cached here.
QCoro::Task<ProfilePage<model::PostComment>> ApiSocialRepository::postComments(
    QString postId, QString order, std::optional<QString> cursor) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->postComments(
        postId, order == u"recommended" ? QStringLiteral("recommended") : QStringLiteral("latest"), cursor);
    const api::ApiPage<Json> page = co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    _validatePage(page);
    QStringList ids;
    for (const Json& item : page.items) {
        // A row without an id enters the list as an empty string, so the list stays as long as the
        // page when it is validated.
        ids << model::textOf(item, "id").value_or(QString());
    }
    _validatePublicPage(ids, page.nextCursor, cursor);
    ProfilePage<model::PostComment> result;
    for (const Json& item : page.items) {
        model::PostComment comment = model::PostComment::fromJson(item);
        if (comment.postId() != postId) {
            mismatch("评论所属动态不匹配");
        }
        result.items.push_back(std::move(comment));
    }
    result.nextCursor = page.nextCursor;
    co_return result;
}

QCoro::Task<model::PostComment> ApiSocialRepository::createPostComment(QString postId, QString body,
                                                                       std::optional<QString> parentId,
                                                                       std::optional<QString> stickerId) {
    _requireActive();
    body = body.trimmed();
    // An empty text is accepted when there is a sticker. QString::size counts UTF-16 units, so an
    // emoji outside the basic plane takes two: 150 of them fill the 300.
    if ((body.isEmpty() && !stickerId) || body.size() > 300) {
        throw std::invalid_argument("评论需要 1 至 300 字符");
    }
    // The same comment gives the same fingerprint, built from the trimmed body. The JSON array
    // keeps the parts apart, and the nulls hold their places: a sticker "x" without a parent
    // differs from a parent "x" without a sticker.
    const QString fingerprint =
        QString::fromStdString(Json::array({"post-comment", postId.toStdString(), body.toStdString(),
                                            nullable(stickerId), nullable(parentId)})
                                   .dump());
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    // Copied now so that the answer is compared with the account that wrote the comment.
    const QString userId = _user.id();
    auto running = _mutations.mutate<model::PostComment>(
        fingerprint,
        [this, life, client, userId, postId, body, parentId,
         stickerId](QString key) -> QCoro::Task<model::PostComment> {
            // The epoch is read when the request itself starts, inside the callback, so it covers
            // exactly this await.
            const qint64 epoch = _privacyEpoch;
            auto request = client->createPostComment(postId, body, stickerId, parentId, key);
            model::PostComment comment = co_await std::move(request);
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            _requirePrivacyEpoch(epoch);
            const std::optional<QString> sentSticker =
                comment.sticker() ? model::textOf(*comment.sticker(), "id") : std::nullopt;
            // The answer must repeat what was sent: post, author, trimmed body, sticker and
            // parent. Both sides are empty optionals when there was no sticker. The author must
            // also be able to delete the comment.
            if (comment.postId() != postId || comment.authorId() != userId || comment.body() != body ||
                sentSticker != stickerId || comment.parentId() != parentId || !comment.canDelete()) {
                mismatch("评论发布响应不匹配");
            }
            _feed->patchFirst(postId, [](const model::FeedPost& post) {
                // A count already at its maximum stays there.
                std::int64_t comments = post.commentsCount();
                if (comments < std::numeric_limits<std::int64_t>::max()) {
                    ++comments;
                }
                // The state is replaced as a whole, so likes and views are carried over from the
                // post: with 7 comments and 20 likes it becomes 8 and still 20.
                return post.withInteractions(
                    {.state = model::PostInteractions(post.id(), post.liked(), post.likesCount(), comments,
                                                      post.viewCount())});
            });
            notifyRepo();
            co_return comment;
        });
    co_return co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::deletePostComment(QString postId, QString commentId) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->deletePostComment(postId, commentId);
    co_await std::move(request);
    _requirePrivacyEpoch(epoch);
}

QCoro::Task<CommentLikeState> ApiSocialRepository::setPostCommentLiked(QString postId, QString commentId,
                                                                       bool liked) {
    _requireActive();
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->likePostComment(postId, commentId, liked);
    const Json answer = co_await std::move(request);
    const auto likedValue = answer.find("liked");
    const auto count = answer.find("likesCount");
    // On a value that is not an object, find gives end(), so looking the keys up before this test
    // is harmless. The count may be any JSON number, whole or fractional, and is read as a double.
    if (!answer.is_object() || likedValue == answer.end() || !likedValue->is_boolean() ||
        count == answer.end() || !count->is_number()) {
        mismatch("评论点赞响应不匹配");
    }
    co_return CommentLikeState{.liked = likedValue->get<bool>(),
                               .likesCount = model::truncateTowardZero(count->get<double>())};
}

// Without a body this is a plain repost, with one it is a quote. The result goes into the feed as
// the account's own post.
QCoro::Task<model::FeedPost> ApiSocialRepository::resharePost(QString postId, std::optional<QString> body) {
    _requireActive();
    if (body) {
        *body = body->trimmed();
        // Counts code points, unlike the comment limit: 10000 emoji outside the basic plane pass
        // although size() would give 20000. A quote that is blank after trimming is refused, not
        // turned into a plain repost.
        const qsizetype codePoints = body->toUcs4().size();
        if (codePoints == 0 || codePoints > 10000) {
            throw std::invalid_argument("引用正文需要 1 至 10000 字");
        }
    }
    // The null body keeps a repost apart from a quote of the same post, while two quotes with the
    // same trimmed text share a key.
    const QString key =
        QString::fromStdString(Json::array({"post-reshare", postId.toStdString(), nullable(body)}).dump());
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto running = _mutations.mutate<model::FeedPost>(
        key, [this, life, client, postId, body](QString idempotencyKey) -> QCoro::Task<model::FeedPost> {
            const qint64 epoch = _privacyEpoch;
            auto request =
                client->resharePost(postId, body ? QStringLiteral("quote") : QStringLiteral("repost"),
                                    body.value_or(QString()), idempotencyKey);
            const Json answer = co_await std::move(request);
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            _requirePrivacyEpoch(epoch);
            model::FeedPost post = social::postFromJson(answer, _feed->readContext());
            // The new post goes in as the account's own, so an answer by another author must not
            // get that far.
            if (post.authorId() != _user.id()) {
                mismatch("转帖作者不匹配");
            }
            _feed->insertOwnPost(post);
            notifyRepo();
            co_return post;
        });
    co_return co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::cancelPostRepost(QString postId) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->cancelPostRepost(postId);
    co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    const QString userId = _user.id();
    // All three tests are needed: reposts of this post by others stay, and so do the account's
    // reposts of other posts.
    _feed->removeWhere([&](const model::FeedPost& post) {
        return post.isRepost() && post.authorId() == userId && post.sourcePostId() == postId;
    });
    notifyPlazaChanged();
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::recordPostImpression(QString postId, QString impressionId) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->recordPostImpression(postId, impressionId);
    const model::PostInteractions state = co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    // Matches on the interaction id, not the post's own id, so that rows which share their
    // counters with this post are updated with it.
    _feed->patchWhere([&](const model::FeedPost& post) { return post.interactionId() == postId; },
                      [&](const model::FeedPost& post) { return withState(post, state); });
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::markObservedPostReplies(QString postId, QStringList replyIds) {
    _requireActive();
    // With no replies there is nothing to mark, so no request is sent and the notification state
    // is not read again.
    if (replyIds.isEmpty()) {
        co_return;
    }
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request =
        client->readObservedPostReplies(postId, std::vector<QString>(replyIds.cbegin(), replyIds.cend()));
    co_await std::move(request);
    _requireActive();
    // The replies' notifications are read now: the counters, and the inbox when it shows items.
    auto counting = _notificationRepository->refreshState();
    co_await std::move(counting);
    // An inbox that holds no items is left alone; the refreshed counters are enough for it.
    if (!_notificationRepository->items().empty()) {
        auto refreshing = _notificationRepository->refresh();
        co_await std::move(refreshing);
    }
}

// Turning feedback on hides rows at once; turning it off removes the mark and loads the feed
// again, because the hidden rows were taken out and not kept here. Any kind other than "author" is
// handled as feedback on the single post.
QCoro::Task<void> ApiSocialRepository::setFeedFeedback(QString postId, QString kind, QString value) {
    _requireActive();
    // Just "off", "false" and the empty string, in exactly this spelling, mean off; "on", "true"
    // or "1" mean on.
    const bool on = value != u"off" && value != u"false" && !value.isEmpty();
    const qint64 epoch = _privacyEpoch;
    // Looked up before the await, as the post may have left the feed by the time the answer is in
    // and its author is needed then.
    const std::optional<model::FeedPost> shown = _feed->find(postId);
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->setFeedFeedback(postId, kind, on);
    co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    _feed->forgetParked();
    if (on) {
        if (kind == u"author") {
            if (shown) {
                // Stored under the post id, not the author id, so that a later "off" for the same
                // post finds the entry to erase.
                _feed->notInterestedAuthors()[postId] = shown->authorId();
                // The author's posts are taken out just while the recommended feed is showing;
                // under other filters the mark is recorded and the rows stay.
                if (_feed->filter() == model::FeedFilter::recommended) {
                    const QString authorId = shown->authorId();
                    _feed->removeWhere(
                        [&](const model::FeedPost& post) { return post.authorId() == authorId; });
                }
            }
        } else {
            // When the post was not in the feed its author is unknown and an empty string is
            // stored; the entry still exists and can be erased later.
            _feed->notInterestedPosts()[postId] = shown ? shown->authorId() : QString();
            _feed->removeWhere([&](const model::FeedPost& post) { return post.id() == postId; });
        }
        notifyPlazaChanged();
        notifyRepo();
        co_return;
    }
    if (kind == u"author") {
        _feed->notInterestedAuthors().erase(postId);
    } else {
        _feed->notInterestedPosts().erase(postId);
    }
    // Runs after the mark is erased, so the feed is loaded without it.
    auto reloading = _feed->refresh();
    co_await std::move(reloading);
}

}  // namespace corvena::repository::server
