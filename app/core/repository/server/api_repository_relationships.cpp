// Following and blocking, and what a relationship or privacy change empties:
// a block (or a server-announced privacy change) moves the privacy epoch, so
// every guarded call still waiting fails with 409, and the caches that held
// what the account could see are dropped.
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/media/local_preview_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/article_list.h"
#include "core/repository/server/chat_presence.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/sticker_state.h"
#include "core/social/feed_loader.h"
#include "core/social/notification_repository.h"

namespace corvena::repository::server {

namespace {

// Keeps one failing clean-up step from stopping the steps after it. Exceptions not derived from
// std::exception still pass through.
template <typename F>
void tolerate(F&& call) {
    try {
        call();
    } catch (const std::exception&) {
        // A part that is not built yet or refuses leaves its cache alone.
    }
}

}  // namespace

QCoro::Task<model::RelationshipState> ApiSocialRepository::setFollowing(QString userId, bool following) {
    return _changeRelationship(std::move(userId), false, following);
}

QCoro::Task<model::RelationshipState> ApiSocialRepository::setBlocked(QString userId, bool blocked) {
    return _changeRelationship(std::move(userId), true, blocked);
}

// Follow and block share this path; block selects the request and also which flag of the answer is
// checked.
QCoro::Task<model::RelationshipState> ApiSocialRepository::_changeRelationship(QString userId, bool block,
                                                                               bool value) {
    _requireActive();
    if (userId == _user.id()) {
        throw std::invalid_argument("不能更改与自己的关系");
    }
    // The mark is per user and not per action, so a block is refused while a follow of the same
    // user is still waiting.
    if (_relationshipsInFlight.contains(userId)) {
        throw StateException("关系操作正在进行");
    }
    _relationshipsInFlight.insert(userId);
    // After the await this object may be gone. The weak pointer reveals that without touching a
    // member, and the local client pointer keeps the client alive for its request.
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    std::optional<model::RelationshipState> state;
    std::exception_ptr failure;
    try {
        if (block) {
            auto request = client->setBlocked(userId, value);
            state = co_await std::move(request);
        } else {
            auto request = client->setFollowing(userId, value);
            state = co_await std::move(request);
        }
    } catch (...) {
        // The failure is held back so that the in-flight mark can be removed before it reaches the
        // caller.
        failure = std::current_exception();
    }
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Must come before every later throw, or this user's relationship could not be changed again.
    _relationshipsInFlight.remove(userId);
    if (failure) {
        std::rethrow_exception(failure);
    }
    _requireActive();
    // Asking for a block and getting blocked() == false back ends in 502, with no cache dropped.
    if ((block ? state->blocked() : state->following()) != value) {
        throw api::ApiException(502, QStringLiteral("关系响应的状态不匹配"));
    }
    _invalidateRelationships(block, true, {userId});
    co_return *state;
}

// An empty userIds means that everyone may be affected.
void ApiSocialRepository::_invalidateRelationships(bool privacyChanged, bool followingChanged,
                                                   const QStringList& userIds) {
    if (_disposed) {
        return;
    }
    tolerate([&] { linkPreviews().clear(); });
    _invalidateStickerData();
    if (privacyChanged) {
        stickerState().clearBytes();
    }
    ++_relationshipRevision;
    for (const QString& userId : userIds) {
        ++_relationRevisions[userId];
    }
    // A follow leaves the epoch alone: it refreshes the policy of direct chats with the listed
    // users and reloads the feed if it is filtered by following.
    if (!privacyChanged) {
        for (auto it = _reading._directPeers.cbegin(); it != _reading._directPeers.cend(); ++it) {
            if (userIds.isEmpty() || userIds.contains(it.value())) {
                _detached.run(refreshDirectPolicy(it.key()), QStringLiteral("direct policy"));
            }
        }
        if (followingChanged && _feed->filter() == model::FeedFilter::following) {
            _collections->bumpCollectionsGeneration();
            _raiseChatListVersion();
            _feed->forgetAfterPrivacyChange();
            _detached.run(refreshFeed(), QStringLiteral("following feed"));
        }
    } else {
        // Raised before the reloads start, so they run under the new epoch. A search begun at
        // epoch 4 finds 5 when it resumes and is refused.
        ++_privacyEpoch;
        _clearFeedSnapshots();
        _feed->forgetAfterPrivacyChange();
        notifyPlazaChanged();
        if (_presence) {
            tolerate([&] { _presence->forgetPresence(); });
        }
        _forgetSocialImagesAfterPrivacyChange();
        tolerate([&] { _notificationRepository->invalidate(true); });
        _collections->bumpCollectionsGeneration();
        _raiseChatListVersion();
        const auto& state = _collections->state();
        // Ids are collected first so that no chat is revoked while _knownChats is being iterated.
        QStringList revoked;
        for (const QString& chatId : state._knownChats) {
            if (_reading._chatKinds.value(chatId) == u"group") {
                continue;
            }
            const QString peer = _reading._directPeers.value(chatId);
            // A direct chat without a known peer is revoked too. With userIds {u1}, the chat with
            // u1 goes and the chat with u2 stays.
            if (userIds.isEmpty() || peer.isEmpty() || userIds.contains(peer)) {
                revoked << chatId;
            }
        }
        for (const QString& chatId : revoked) {
            _revokeChat(chatId);
        }
        _detached.run(refreshFeed(), QStringLiteral("feed after a privacy change"));
        _articles->emptyForReload();
    }
    _requestResync();
    notifyRepo();
}

}  // namespace corvena::repository::server
