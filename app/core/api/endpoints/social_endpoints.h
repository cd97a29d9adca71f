#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/endpoints/user_lookup_endpoints.h"
#include "core/api/records/client_records.h"
#include "core/model/social_models.h"

namespace corvena::api {

// The plaza feed and posts, comments, relationships, the user's own profile
// and remarks, message search and reports. Members that take a user key
// accept an id or a handle.
class SocialEndpoints : public virtual UserLookupEndpoints {
public:
    // --- Feed and posts ---
    // "q" is the trimmed search text, sent only when not empty.
    QCoro::Task<ApiPage<Json>> posts(int limit, std::optional<QString> cursor = std::nullopt,
                                     model::FeedFilter filter = model::FeedFilter::all, QString search = {});
    QCoro::Task<Json> post(QString postId);
    QCoro::Task<Json> createPost(QString body, std::vector<QString> mediaIds, QString replyPolicy,
                                 QString visibility, QString idempotencyKey);
    QCoro::Task<Json> updatePost(QString postId, QString body, std::optional<QString> visibility,
                                 std::optional<QString> replyPolicy, QString idempotencyKey);
    QCoro::Task<> deletePost(QString postId);
    QCoro::Task<ApiPage<Json>> profilePosts(QString userKey, std::optional<QString> cursor = std::nullopt,
                                            std::optional<QString> groupId = std::nullopt);
    QCoro::Task<ApiPage<Json>> bookmarks(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<bool> postBookmarked(QString postId);
    QCoro::Task<bool> setPostBookmarked(QString postId, bool bookmarked);
    QCoro::Task<model::PostInteractions> setPostLiked(QString postId, bool liked);
    QCoro::Task<model::PostInteractions> postInteractions(QString postId);
    QCoro::Task<model::PostInteractions> recordPostImpression(QString postId, QString idempotencyKey);
    QCoro::Task<Json> resharePost(QString postId, QString kind, QString body, QString idempotencyKey);
    QCoro::Task<> cancelPostRepost(QString postId);
    // Sets (PUT) or clears (DELETE) the feedback; "kind" goes with both.
    QCoro::Task<> setFeedFeedback(QString postId, QString kind, bool active);
    QCoro::Task<ApiPage<Json>> articles(std::optional<QString> cursor = std::nullopt);

    // --- Comments ---
    QCoro::Task<ApiPage<Json>> postComments(QString postId, QString sort,
                                            std::optional<QString> cursor = std::nullopt);
    QCoro::Task<model::PostComment> createPostComment(QString postId, QString body,
                                                      std::optional<QString> stickerId,
                                                      std::optional<QString> parentId,
                                                      QString idempotencyKey);
    QCoro::Task<> deletePostComment(QString postId, QString commentId);
    QCoro::Task<Json> likePostComment(QString postId, QString commentId, bool liked);

    // --- Profiles, users and relationships ---
    QCoro::Task<std::vector<Json>> suggestUsers();
    // The user's own lists without a user id, else that user's.
    QCoro::Task<ApiPage<ApiDirectoryUser>> relations(model::RelationshipList kind,
                                                     std::optional<QString> userId = std::nullopt,
                                                     std::optional<QString> cursor = std::nullopt);
    QCoro::Task<model::RelationshipState> setFollowing(QString userKey, bool following);
    QCoro::Task<model::RelationshipState> setBlocked(QString userKey, bool blocked);
    QCoro::Task<Json> relationshipPrivacy();
    QCoro::Task<Json> updateRelationshipPrivacy(bool hideFollowers, bool hideFollowing);
    // An avatar already stored on the service's own image route is not sent again.
    QCoro::Task<ApiUser> updateProfile(std::optional<QString> displayName, std::optional<QString> bio,
                                       std::optional<QString> avatarUrl);
    QCoro::Task<Json> privateRemarks();
    QCoro::Task<> setUserRemark(QString userId, QString name);

    // --- Search and reports ---
    QCoro::Task<ApiPage<Json>> searchMessages(QString chatId, QString query,
                                              std::optional<QString> cursor = std::nullopt);
    // Terms shorter than 2 characters once trimmed are not recorded.
    QCoro::Task<> recordSearchHit(QString term);
    QCoro::Task<std::vector<Json>> trendingSearches();
    QCoro::Task<Json> submitReport(QString type, QString targetId, QString reason, QString description,
                                   std::vector<QString> evidenceIds, QString idempotencyKey);
    QCoro::Task<Json> myReports();

    // Whether this avatar address points at the service's managed image route.
    static bool isManagedImageUrl(const QString& avatarUrl);
};

}  // namespace corvena::api
