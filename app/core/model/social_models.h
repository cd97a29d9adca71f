#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/big_int.h"
#include "core/base/clock.h"
#include "core/base/iso_time.h"
#include "core/model/record_fields.h"
#include "core/model/social_image.h"

namespace corvena::model {

// Shared enumerations. Their text form is the enumeration's name, a dot and
// the value's name ("FeedFilter.all").
enum class FeedFilter { recommended, following, all };
enum class RelationshipList { following, followers, blocked, friends };
enum class SocialNotificationKind { follow, system, postLike, postComment, messageReply, mention };
enum class SocialCollection { chats, groups, posts };

QString toString(FeedFilter value);
QString toString(RelationshipList value);
QString toString(SocialNotificationKind value);
QString toString(SocialCollection value);
// "recommended", "following", "all": the feed's query value and the view's key.
QString jsonName(FeedFilter filter);
// "follow", "system", "post_like", "post_comment", "message_reply", "mention".
QString jsonName(SocialNotificationKind kind);
std::optional<SocialNotificationKind> socialNotificationKindFromJsonName(const QString& name);

// The viewer's like state and the counters of one post.
class PostInteractions {
public:
    PostInteractions(QString postId, bool liked, std::int64_t likesCount, std::int64_t commentsCount,
                     std::int64_t viewCount)
        : _postId(std::move(postId)),
          _liked(liked),
          _likesCount(likesCount),
          _commentsCount(commentsCount),
          _viewCount(viewCount) {}

    // Type errors, or "Invalid interaction counts".
    static PostInteractions fromJson(const Json& json);

    const QString& postId() const { return _postId; }
    bool liked() const { return _liked; }
    std::int64_t likesCount() const { return _likesCount; }
    std::int64_t commentsCount() const { return _commentsCount; }
    std::int64_t viewCount() const { return _viewCount; }

    bool operator==(const PostInteractions&) const = default;

private:
    QString _postId;
    bool _liked;
    std::int64_t _likesCount;
    std::int64_t _commentsCount;
    std::int64_t _viewCount;
};

// The boost decoration of a post.
class PostBoostView {
public:
    PostBoostView(QString tier, QString name, QString style, IsoTime expiresAt, bool animation = true)
        : _tier(std::move(tier)),
          _name(std::move(name)),
          _style(std::move(style)),
          _expiresAt(expiresAt),
          _animation(animation) {}

    // Fails only with type errors or the date-time parser's error.
    static PostBoostView fromJson(const Json& json);

    const QString& tier() const { return _tier; }
    const QString& name() const { return _name; }
    const QString& style() const { return _style; }
    const IsoTime& expiresAt() const { return _expiresAt; }
    bool animation() const { return _animation; }
    bool active(const Clock& clock) const;

    bool operator==(const PostBoostView&) const = default;

private:
    QString _tier;
    QString _name;
    QString _style;
    IsoTime _expiresAt;
    bool _animation;
};

// A post of the plaza feed. Filled by the social part of the repository.
class FeedPost {
public:
    struct Fields {
        QString postType = QStringLiteral("original");  // "original", "repost" or "quote"
        std::optional<QString> sourcePostId;
        std::shared_ptr<const FeedPost> sourcePost;  // read as an original without a source of its own
        bool sourceUnavailable = false;
        bool reposted = false;
        std::int64_t repostsCount = 0;
        std::int64_t quotesCount = 0;
        std::optional<PostBoostView> boost;
        QString replyPolicy = QStringLiteral("everyone");
        QString visibility = QStringLiteral("public");
        bool pinned = false;
        std::optional<IsoTime> createdAt;
        QString handle;
        std::optional<QString> recommendationReason;
        bool liked = false;
        bool bookmarked = false;
        bool interactionsKnown = false;
        std::int64_t viewCount = 0;
        std::vector<SocialImage> images;
        std::optional<QString> avatarUrl;
        QString id;
        QString displayName;
        QString authorId;
        QString initials;
        QString time;
        // Posts made on this device carry a label of their own; read posts
        // are labelled by their type.
        std::optional<QString> kindLabel;
        QString body;
        std::int64_t likesCount = 0;
        std::int64_t commentsCount = 0;
        quint32 color = 0;
    };

    // An unknown reply policy reads as "everyone", an unknown visibility as "public".
    explicit FeedPost(Fields fields);

    const QString& postType() const { return _f.postType; }
    const std::optional<QString>& sourcePostId() const { return _f.sourcePostId; }
    const FeedPost* sourcePost() const { return _f.sourcePost.get(); }
    bool sourceUnavailable() const { return _f.sourceUnavailable; }
    bool reposted() const { return _f.reposted; }
    std::int64_t repostsCount() const { return _f.repostsCount; }
    std::int64_t quotesCount() const { return _f.quotesCount; }
    const std::optional<PostBoostView>& boost() const { return _f.boost; }
    const QString& replyPolicy() const { return _f.replyPolicy; }
    const QString& visibility() const { return _f.visibility; }
    bool pinned() const { return _f.pinned; }
    const std::optional<IsoTime>& createdAt() const { return _f.createdAt; }
    const QString& handle() const { return _f.handle; }
    const std::optional<QString>& recommendationReason() const { return _f.recommendationReason; }
    bool liked() const { return _f.liked; }
    bool bookmarked() const { return _f.bookmarked; }
    bool interactionsKnown() const { return _f.interactionsKnown; }
    std::int64_t viewCount() const { return _f.viewCount; }
    const std::vector<SocialImage>& images() const { return _f.images; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    const QString& id() const { return _f.id; }
    const QString& displayName() const { return _f.displayName; }
    const QString& authorId() const { return _f.authorId; }
    const QString& initials() const { return _f.initials; }
    const QString& time() const { return _f.time; }
    QString kindLabel() const;
    const QString& body() const { return _f.body; }
    std::int64_t likesCount() const { return _f.likesCount; }
    std::int64_t commentsCount() const { return _f.commentsCount; }
    quint32 color() const { return _f.color; }

    QString timeLabel(const Clock& clock) const;
    bool isRepost() const { return _f.postType == u"repost"; }
    bool isQuote() const { return _f.postType == u"quote"; }
    // The id that likes, comments and counters refer to.
    const QString& interactionId() const;
    // The post whose content is shown: the embedded source of a repost.
    const FeedPost& displayedPost() const;

    struct InteractionChanges {
        std::optional<PostInteractions> state;
        std::optional<bool> bookmark;
        std::optional<bool> pin;
    };
    FeedPost withInteractions(const InteractionChanges& changes) const;
    // Every value, for a copy that changes some of them.
    const Fields& fields() const { return _f; }

private:
    Fields _f;
};

// A comment on a post.
class PostComment {
public:
    struct Fields {
        QString id;
        QString postId;
        QString authorId;
        QString displayName;
        QString handle;
        QString body;
        std::optional<QString> parentId;
        std::optional<QString> replyToDisplayName;
        std::optional<QString> replyToHandle;
        std::int64_t likesCount = 0;
        bool liked = false;
        IsoTime createdAt;
        bool canDelete = false;
        std::optional<QString> avatarUrl;
        std::optional<Json> sticker;

        bool operator==(const Fields&) const = default;
    };

    explicit PostComment(Fields fields) : _f(std::move(fields)) {}

    // Type errors, "Invalid post comment" or "Invalid post comment parent".
    static PostComment fromJson(const Json& json);

    const QString& id() const { return _f.id; }
    const QString& postId() const { return _f.postId; }
    const QString& authorId() const { return _f.authorId; }
    const QString& displayName() const { return _f.displayName; }
    const QString& handle() const { return _f.handle; }
    const QString& body() const { return _f.body; }
    const std::optional<QString>& parentId() const { return _f.parentId; }
    const std::optional<QString>& replyToDisplayName() const { return _f.replyToDisplayName; }
    const std::optional<QString>& replyToHandle() const { return _f.replyToHandle; }
    std::int64_t likesCount() const { return _f.likesCount; }
    bool liked() const { return _f.liked; }
    const IsoTime& createdAt() const { return _f.createdAt; }
    bool canDelete() const { return _f.canDelete; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    const std::optional<Json>& sticker() const { return _f.sticker; }
    bool isSticker() const { return _f.sticker.has_value(); }

    PostComment withLikes(bool liked, std::int64_t likesCount) const;

    bool operator==(const PostComment&) const = default;

private:
    Fields _f;
};

// How the viewer and a user relate.
class RelationshipState {
public:
    RelationshipState() = default;
    RelationshipState(bool following, bool followedBy, bool blocked, bool mutual)
        : _following(following), _followedBy(followedBy), _blocked(blocked), _mutual(mutual) {}

    // Type errors, or "Invalid relationship state" for contradicting flags.
    static RelationshipState fromJson(const Json& json);

    bool following() const { return _following; }
    bool followedBy() const { return _followedBy; }
    bool blocked() const { return _blocked; }
    bool mutual() const { return _mutual; }

    bool operator==(const RelationshipState&) const = default;

private:
    bool _following = false;
    bool _followedBy = false;
    bool _blocked = false;
    bool _mutual = false;
};

// A user's public profile as the viewer sees it.
class PublicUserProfile {
public:
    struct Fields {
        QString id;
        QString handle;
        QString displayName;
        QString bio;
        std::optional<QString> avatarUrl;
        std::optional<QString> backgroundUrl;
        std::int64_t followersCount = 0;
        std::int64_t followingCount = 0;
        bool isSelf = false;
        bool canMessage = false;
        RelationshipState relationship;
        bool followersHidden = false;
        bool followingHidden = false;
        std::optional<QString> joinedAt;

        bool operator==(const Fields&) const = default;
    };

    explicit PublicUserProfile(Fields fields) : _f(std::move(fields)) {}

    // Type errors, "Invalid relationship state" or "Invalid public profile".
    static PublicUserProfile fromJson(const Json& json);

    const QString& id() const { return _f.id; }
    const QString& handle() const { return _f.handle; }
    const QString& displayName() const { return _f.displayName; }
    const QString& bio() const { return _f.bio; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    const std::optional<QString>& backgroundUrl() const { return _f.backgroundUrl; }
    std::int64_t followersCount() const { return _f.followersCount; }
    std::int64_t followingCount() const { return _f.followingCount; }
    bool isSelf() const { return _f.isSelf; }
    bool canMessage() const { return _f.canMessage; }
    const RelationshipState& relationship() const { return _f.relationship; }
    bool followersHidden() const { return _f.followersHidden; }
    bool followingHidden() const { return _f.followingHidden; }
    const std::optional<QString>& joinedAt() const { return _f.joinedAt; }

    bool operator==(const PublicUserProfile&) const = default;

private:
    Fields _f;
};

// A row of relationship lists, search results and contacts.
class DirectoryUser {
public:
    DirectoryUser(QString id, QString handle, QString displayName,
                  std::optional<QString> avatarUrl = std::nullopt,
                  std::optional<bool> following = std::nullopt)
        : _id(std::move(id)),
          _handle(std::move(handle)),
          _displayName(std::move(displayName)),
          _avatarUrl(std::move(avatarUrl)),
          _following(following) {}

    // Type errors only.
    static DirectoryUser fromJson(const Json& json);

    const QString& id() const { return _id; }
    const QString& handle() const { return _handle; }
    const QString& displayName() const { return _displayName; }
    const std::optional<QString>& avatarUrl() const { return _avatarUrl; }
    const std::optional<bool>& following() const { return _following; }

    bool operator==(const DirectoryUser&) const = default;

private:
    QString _id;
    QString _handle;
    QString _displayName;
    std::optional<QString> _avatarUrl;
    std::optional<bool> _following;
};

// The quota of direct messages to a stranger.
class DirectMessagePolicy {
public:
    struct Fields {
        QString chatId;
        QString peerId;
        QString handle;
        QString displayName;
        std::optional<QString> avatarUrl;
        bool isFriend = false;
        std::int64_t dailyLimit = 0;
        std::int64_t used = 0;
        std::int64_t remaining = 0;
        IsoTime resetsAt;

        bool operator==(const Fields&) const = default;
    };

    explicit DirectMessagePolicy(Fields fields) : _f(std::move(fields)) {}

    // Type errors, or "Invalid direct message policy".
    static DirectMessagePolicy fromJson(const Json& json);

    const QString& chatId() const { return _f.chatId; }
    const QString& peerId() const { return _f.peerId; }
    const QString& handle() const { return _f.handle; }
    const QString& displayName() const { return _f.displayName; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    bool isFriend() const { return _f.isFriend; }
    std::int64_t dailyLimit() const { return _f.dailyLimit; }
    std::int64_t used() const { return _f.used; }
    std::int64_t remaining() const { return _f.remaining; }
    const IsoTime& resetsAt() const { return _f.resetsAt; }
    // No message left until the quota resets; never for a friend.
    bool exhausted(const Clock& clock) const;

    bool operator==(const DirectMessagePolicy&) const = default;

private:
    Fields _f;
};

// One entry of the notification inbox.
class SocialNotification {
public:
    struct Fields {
        QString id;
        SocialNotificationKind kind = SocialNotificationKind::follow;
        DirectoryUser actor{{}, {}, {}};
        BigInt sequence;
        IsoTime createdAt;
        std::optional<IsoTime> readAt;
        std::optional<QString> postId;
        std::optional<QString> commentId;
        std::optional<QString> chatId;
        std::optional<QString> messageId;
        std::optional<QString> body;

        bool operator==(const Fields&) const = default;
    };

    explicit SocialNotification(Fields fields) : _f(std::move(fields)) {}

    // Type errors or the fixed "Invalid notification …" messages.
    static SocialNotification fromJson(const Json& json);
    // The form the notification store keeps; fromJson reads it back.
    Json toJson() const;

    const QString& id() const { return _f.id; }
    SocialNotificationKind kind() const { return _f.kind; }
    const DirectoryUser& actor() const { return _f.actor; }
    const BigInt& sequence() const { return _f.sequence; }
    const IsoTime& createdAt() const { return _f.createdAt; }
    const std::optional<IsoTime>& readAt() const { return _f.readAt; }
    const std::optional<QString>& postId() const { return _f.postId; }
    const std::optional<QString>& commentId() const { return _f.commentId; }
    const std::optional<QString>& chatId() const { return _f.chatId; }
    const std::optional<QString>& messageId() const { return _f.messageId; }
    const std::optional<QString>& body() const { return _f.body; }

    bool operator==(const SocialNotification&) const = default;

private:
    Fields _f;
};

// The counters of the notification inbox.
class SocialNotificationState {
public:
    SocialNotificationState(BigInt latestSequence, BigInt revision, std::int64_t unreadCount)
        : _latestSequence(std::move(latestSequence)),
          _revision(std::move(revision)),
          _unreadCount(unreadCount) {}

    // "Invalid notification state" or "Invalid notification count".
    static SocialNotificationState fromJson(const Json& json);

    const BigInt& latestSequence() const { return _latestSequence; }
    const BigInt& revision() const { return _revision; }
    std::int64_t unreadCount() const { return _unreadCount; }

    bool operator==(const SocialNotificationState&) const = default;

private:
    BigInt _latestSequence;
    BigInt _revision;
    std::int64_t _unreadCount;
};

// One page of the notification inbox.
class SocialNotificationPage {
public:
    SocialNotificationPage(std::vector<SocialNotification> items, SocialNotificationState state,
                           std::optional<QString> nextCursor)
        : _items(std::move(items)), _state(std::move(state)), _nextCursor(std::move(nextCursor)) {}

    // Type errors, an item's or the state's error, "Invalid notification page"
    // or "Invalid notification cursor".
    static SocialNotificationPage fromJson(const Json& json);

    const std::vector<SocialNotification>& items() const { return _items; }
    const SocialNotificationState& state() const { return _state; }
    const std::optional<QString>& nextCursor() const { return _nextCursor; }

private:
    std::vector<SocialNotification> _items;
    SocialNotificationState _state;
    std::optional<QString> _nextCursor;
};

// An article of the account's article list. Only the id is kept; the other
// fields are checked when the article is read and then dropped.
struct ArticleSummary {
    QString id;

    bool operator==(const ArticleSummary&) const = default;
};

struct OfficialAnnouncement {
    QString id;
    QString title;
    QString body;

    bool operator==(const OfficialAnnouncement&) const = default;
};

struct AdCampaign {
    QString title;
    QString sponsor;
    QString description;  // empty when absent
    std::optional<QString> imageUrl;
    std::optional<QString> videoUrl;
    std::optional<QString> targetUrl;

    bool operator==(const AdCampaign&) const = default;
};

// App content the server pushes to every client.
class AppContent {
public:
    AppContent(int publicGroupColumns, std::optional<OfficialAnnouncement> announcement,
               std::vector<AdCampaign> campaigns)
        : _publicGroupColumns(publicGroupColumns),
          _announcement(std::move(announcement)),
          _campaigns(std::move(campaigns)) {}

    // Type errors only; a column count outside 1 to 3 reads as 2.
    static AppContent fromJson(const Json& json);

    int publicGroupColumns() const { return _publicGroupColumns; }
    const std::optional<OfficialAnnouncement>& announcement() const { return _announcement; }
    const std::vector<AdCampaign>& campaigns() const { return _campaigns; }

    bool operator==(const AppContent&) const = default;

private:
    int _publicGroupColumns;
    std::optional<OfficialAnnouncement> _announcement;
    std::vector<AdCampaign> _campaigns;
};

}  // namespace corvena::model
