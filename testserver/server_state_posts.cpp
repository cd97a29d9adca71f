/*
 * Decides who may see a post and applies reshares, pins, impressions and feedback to the state in
 * _posts and _feedback. A repost or quote is itself an entry in _posts, linked to its source by
 * sourcePostId and told apart by postType, so finding, counting and withdrawing reshares are scans
 * over that one list.
 */
#include <algorithm>

#include "server_state.h"

namespace corvena::testserver {

bool ServerState::canSee(const ServerPost& post, const QString& viewerId) const {
    if (post.authorId == viewerId) {
        return true;
    }
    // A block in either direction outranks following, so it is tested before the visibility rules.
    // The author has already passed above.
    if (blocks(viewerId, post.authorId) || blocks(post.authorId, viewerId)) {
        return false;
    }
    if (post.visibility == u"followers") {
        return follows(viewerId, post.authorId);
    }
    if (post.visibility == u"friends") {
        return follows(viewerId, post.authorId) && follows(post.authorId, viewerId);
    }
    return post.visibility != u"private";
}

bool ServerState::hiddenByFeedback(const ServerPost& post, const QString& viewerId,
                                   const QString& filter) const {
    return std::any_of(_feedback.begin(), _feedback.end(), [&](const ServerFeedback& entry) {
        if (entry.userId != viewerId) {
            return false;
        }
        // An author entry acts only under the recommended filter, where it hides every post of
        // that author. Other kinds hide just the one post, under any filter.
        if (entry.kind == u"author") {
            return filter == u"recommended" && entry.authorId == post.authorId;
        }
        return entry.postId == post.id;
    });
}

void ServerState::setFeedback(const QString& userId, const QString& postId, const QString& kind,
                              bool active) {
    // Erasing first keeps at most one entry per user, post and kind, so repeating the same
    // feedback does not double it.
    std::erase_if(_feedback, [&](const ServerFeedback& entry) {
        return entry.userId == userId && entry.postId == postId && entry.kind == kind;
    });
    if (active) {
        // The author id is copied now, so an author entry keeps working after the post is gone.
        // For an unknown post it stays empty.
        const ServerPost* target = post(postId);
        _feedback.push_back(ServerFeedback{userId, postId, kind, target ? target->authorId : QString()});
    }
}

const ServerPost* ServerState::repostOf(const QString& userId, const QString& sourceId) const {
    for (const ServerPost& held : _posts) {
        if (held.authorId == userId && held.postType == u"repost" && held.sourcePostId == sourceId) {
            return &held;
        }
    }
    return nullptr;
}

ServerPost& ServerState::reshare(const QString& userId, const QString& sourceId, const QString& kind,
                                 const QString& body) {
    // Reposting the same source again returns the held repost, while each quote adds a new post.
    if (kind == u"repost") {
        for (ServerPost& held : _posts) {
            if (held.authorId == userId && held.postType == u"repost" && held.sourcePostId == sourceId) {
                return held;
            }
        }
    }
    ServerPost& made = addPost(userId, kind == u"repost" ? QString() : body);
    made.postType = kind == u"quote" ? QStringLiteral("quote") : QStringLiteral("repost");
    made.sourcePostId = sourceId;
    return made;
}

int ServerState::withdrawRepost(const QString& userId, const QString& sourceId) {
    const std::size_t before = _posts.size();
    _posts.remove_if([&](const ServerPost& held) {
        return held.authorId == userId && held.postType == u"repost" && held.sourcePostId == sourceId;
    });
    return static_cast<int>(before - _posts.size());
}

void ServerState::setPinned(ServerPost& target, bool pinned) {
    if (pinned) {
        // The sweep clears target as well, so the assignment below must come after it. The author
        // ends with one pinned post at most.
        for (ServerPost& held : _posts) {
            if (held.authorId == target.authorId) {
                held.pinned = false;
            }
        }
    }
    target.pinned = pinned;
}

void ServerState::recordImpression(ServerPost& target, const QString& key) {
    // A repeated key counts as one view. An empty key is replaced by a new id, so each such call
    // counts.
    target.impressionKeys.insert(key.isEmpty() ? newId() : key);
}

std::size_t ServerState::resharesOf(const QString& sourceId, const QString& kind) const {
    return static_cast<std::size_t>(std::count_if(_posts.begin(), _posts.end(), [&](const ServerPost& held) {
        return held.sourcePostId == sourceId && held.postType == kind;
    }));
}

Json ServerState::interactionsRow(const ServerPost& target, const QString& viewerId) const {
    // Totals add a base figure to what was recorded: baseViews 100 with 3 impression keys gives
    // viewCount 103.
    return Json{{"postId", target.id.toStdString()},
                {"liked", target.likedBy.contains(viewerId)},
                {"likesCount", static_cast<qint64>(target.likedBy.size()) + target.baseLikes},
                {"commentsCount", target.comments.size()},
                {"viewCount", target.baseViews + static_cast<qint64>(target.impressionKeys.size())}};
}

}  // namespace corvena::testserver
