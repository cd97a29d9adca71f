#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

// One post of the plaza feed or of a profile's posts: the viewer's like and
// bookmark state (seeded from the post, changed optimistically and put back
// exactly on failure), the action row, the context menu, the options menu
// with the owner's settings and the recommendation feedback. The view
// (FeedPostCard.qml) binds to it and calls its operations; none of them
// throws: every failure ends as a toast.
class FeedPostCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The window's post services; set before the post.
    Q_PROPERTY(
        corvena::ui::PostActionServices* services READ services WRITE setServices NOTIFY servicesChanged)
    // The post by id, looked up in the repository's feed (or set from C++ with setPost).
    Q_PROPERTY(QString postId READ postId WRITE setPostId NOTIFY postChanged)
    // The liked flag shown until the card holds the post's interaction state.
    Q_PROPERTY(bool likedArgument READ likedArgument WRITE setLikedArgument NOTIFY changed)
    Q_PROPERTY(bool hasPost READ hasPost NOTIFY postChanged)

    // The post as shown: a repost shows its source.
    Q_PROPERTY(QString displayedPostId READ displayedPostId NOTIFY postChanged)
    Q_PROPERTY(QString interactionId READ interactionId NOTIFY postChanged)
    Q_PROPERTY(QString postType READ postType NOTIFY postChanged)
    Q_PROPERTY(bool isRepost READ isRepost NOTIFY postChanged)
    Q_PROPERTY(bool isQuote READ isQuote NOTIFY postChanged)
    // A repost or quote whose source the server no longer shows.
    Q_PROPERTY(bool sourceUnavailable READ sourceUnavailable NOTIFY postChanged)
    // Who reposted (the card's own post's author) for a repost.
    Q_PROPERTY(QString repostedBy READ repostedBy NOTIFY postChanged)
    Q_PROPERTY(QString authorId READ authorId NOTIFY postChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY postChanged)
    Q_PROPERTY(QString handle READ handle NOTIFY postChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY postChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY postChanged)
    Q_PROPERTY(quint32 avatarColor READ avatarColor NOTIFY postChanged)
    // "@handle · 3小时前", or the time alone without a handle.
    Q_PROPERTY(QString metaLine READ metaLine NOTIFY postChanged)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY postChanged)
    Q_PROPERTY(QString body READ body NOTIFY postChanged)
    Q_PROPERTY(QString visibility READ visibility NOTIFY changed)
    // The topic chip's text ("#话题"), empty without a topic; `topic` is the bare topic.
    Q_PROPERTY(QString topic READ topic NOTIFY postChanged)
    Q_PROPERTY(QString topicLabel READ topicLabel NOTIFY postChanged)
    Q_PROPERTY(bool canOpenAuthor READ canOpenAuthor NOTIFY postChanged)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY postChanged)

    // Label row.
    Q_PROPERTY(bool showLabelRow READ showLabelRow NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)
    Q_PROPERTY(bool boostActive READ boostActive NOTIFY changed)
    Q_PROPERTY(QString boostName READ boostName NOTIFY changed)
    // The decoration of a boosted post, for its frame and badge (empty without one).
    Q_PROPERTY(QString boostTier READ boostTier NOTIFY changed)
    Q_PROPERTY(QString boostStyle READ boostStyle NOTIFY changed)
    Q_PROPERTY(QDateTime boostExpiresAt READ boostExpiresAt NOTIFY changed)
    Q_PROPERTY(bool boostAnimation READ boostAnimation NOTIFY changed)
    Q_PROPERTY(bool showRecommendation READ showRecommendation NOTIFY changed)
    Q_PROPERTY(QString recommendationReason READ recommendationReason NOTIFY changed)

    // Action row.
    Q_PROPERTY(bool liked READ liked NOTIFY changed)
    Q_PROPERTY(bool showCounts READ showCounts NOTIFY changed)
    Q_PROPERTY(qint64 likesCount READ likesCount NOTIFY changed)
    Q_PROPERTY(qint64 commentsCount READ commentsCount NOTIFY changed)
    Q_PROPERTY(qint64 viewCount READ viewCount NOTIFY changed)
    Q_PROPERTY(qint64 reshareCount READ reshareCount NOTIFY changed)
    // Compact texts; empty where no count shows.
    Q_PROPERTY(QString likesCountText READ likesCountText NOTIFY changed)
    Q_PROPERTY(QString commentsCountText READ commentsCountText NOTIFY changed)
    Q_PROPERTY(QString viewCountText READ viewCountText NOTIFY changed)
    Q_PROPERTY(QString reshareCountText READ reshareCountText NOTIFY changed)
    Q_PROPERTY(QString likeLabel READ likeLabel NOTIFY changed)
    Q_PROPERTY(QString bookmarkLabel READ bookmarkLabel NOTIFY changed)
    Q_PROPERTY(bool reposted READ reposted NOTIFY changed)
    Q_PROPERTY(bool bookmarked READ bookmarked NOTIFY changed)
    Q_PROPERTY(bool bookmarkKnown READ bookmarkKnown NOTIFY changed)
    Q_PROPERTY(bool showReshare READ showReshare NOTIFY changed)
    Q_PROPERTY(bool showBookmark READ showBookmark NOTIFY changed)
    Q_PROPERTY(bool showShare READ showShare NOTIFY changed)

    // Busy flags: the control of a running request is disabled.
    Q_PROPERTY(bool liking READ liking NOTIFY changed)
    Q_PROPERTY(bool bookmarking READ bookmarking NOTIFY changed)
    Q_PROPERTY(bool resharing READ resharing NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(bool openingPost READ openingPost NOTIFY changed)
    Q_PROPERTY(bool openingAuthor READ openingAuthor NOTIFY changed)
    Q_PROPERTY(bool feedbackRunning READ feedbackRunning NOTIFY changed)

    // Menus: lists of {value, label, icon, destructive}.
    Q_PROPERTY(QVariantList contextMenuEntries READ contextMenuEntries NOTIFY changed)
    Q_PROPERTY(QVariantList optionsEntries READ optionsEntries NOTIFY changed)
    // The options button ("动态选项"); press it with the anchor.
    Q_PROPERTY(corvena::ui::PostOptionsButtonState* options READ options CONSTANT)

public:
    static constexpr const char* kLikeFailed = "点赞失败，请稍后重试";
    static constexpr const char* kBookmarkFailed = "收藏失败，请稍后重试";
    static constexpr const char* kSettingFailed = "设置未完成，请重试";
    static constexpr const char* kFeedbackFailed = "操作失败，请稍后重试";
    static constexpr const char* kUndoFailed = "撤销失败，请稍后重试";
    static constexpr const char* kActionFailed = "操作未完成，请稍后重试";

    explicit FeedPostCardState(QObject* parent = nullptr);
    ~FeedPostCardState() override;

    PostActionServices* services() const { return _services; }
    void setServices(PostActionServices* services);
    QString postId() const;
    // Finds the post in the repository's feed; an unknown id clears the card.
    void setPostId(const QString& id);
    // A different post seeds the card again; the same post changes nothing.
    void setPost(const model::FeedPost& post);
    const std::optional<model::FeedPost>& post() const { return _post; }
    bool likedArgument() const { return _likedArgument; }
    void setLikedArgument(bool liked);
    // Called by a like on a repository without post interactions.
    void setLocalLikeCallback(std::function<void()> callback) { _localLike = std::move(callback); }
    bool hasPost() const { return _post.has_value(); }

    QString displayedPostId() const;
    QString interactionId() const;
    QString postType() const;
    bool isRepost() const;
    bool isQuote() const;
    bool sourceUnavailable() const;
    QString repostedBy() const;
    QString authorId() const;
    QString displayName() const;
    QString handle() const;
    QString initials() const;
    QString avatarUrl() const;
    quint32 avatarColor() const;
    QString metaLine() const;
    QString timeLabel() const;
    QString body() const;
    QString visibility() const;
    QString topic() const;
    QString topicLabel() const;
    bool canOpenAuthor() const;
    bool isOwner() const;

    bool showLabelRow() const;
    bool pinned() const;
    bool boostActive() const;
    QString boostName() const;
    QString boostTier() const;
    QString boostStyle() const;
    QDateTime boostExpiresAt() const;
    bool boostAnimation() const;
    bool showRecommendation() const;
    QString recommendationReason() const;

    bool liked() const;
    bool showCounts() const;
    qint64 likesCount() const;
    qint64 commentsCount() const;
    qint64 viewCount() const;
    qint64 reshareCount() const;
    QString likesCountText() const;
    QString commentsCountText() const;
    QString viewCountText() const;
    QString reshareCountText() const;
    QString likeLabel() const;
    QString bookmarkLabel() const;
    bool reposted() const;
    bool bookmarked() const { return _bookmarked; }
    bool bookmarkKnown() const { return _bookmarkKnown; }
    bool showReshare() const;
    bool showBookmark() const;
    bool showShare() const;
    const std::optional<model::PostInteractions>& interactions() const { return _interactions; }

    bool liking() const { return _liking; }
    bool bookmarking() const { return _bookmarking; }
    bool resharing() const { return _resharing; }
    bool sharing() const { return _sharing; }
    bool openingPost() const { return _openingPost; }
    bool openingAuthor() const { return _openingAuthor; }
    bool feedbackRunning() const { return _feedbackRunning; }

    QVariantList contextMenuEntries() const;
    QVariantList optionsEntries() const;
    PostOptionsButtonState* options() const { return _options; }

    // The action row.
    Q_INVOKABLE void like();
    Q_INVOKABLE void toggleBookmark();
    Q_INVOKABLE void openPost();
    Q_INVOKABLE void openAuthor();
    Q_INVOKABLE void share();
    Q_INVOKABLE void reshare();
    Q_INVOKABLE void openTopic();
    // A value of the context menu: "open", "bookmark", "copy", "author".
    Q_INVOKABLE void chooseContext(const QString& value);
    // A value of the options menu (what the options button hands on).
    Q_INVOKABLE void select(const QString& value);
    // "post" or "author".
    Q_INVOKABLE void feedback(const QString& kind);

    // The awaitable forms, for tests and callers that chain.
    OwnedTask<void> likeAsync();
    OwnedTask<void> toggleBookmarkAsync();
    OwnedTask<void> openPostAsync();
    OwnedTask<void> openAuthorAsync(QString authorId);
    OwnedTask<void> shareAsync();
    OwnedTask<void> reshareAsync();
    OwnedTask<void> chooseContextAsync(QString value);
    OwnedTask<void> selectAsync(QString value);
    OwnedTask<void> feedbackAsync(QString kind);
    // Reloads the post for the owner's menu (the options button's step before it opens).
    OwnedTask<void> refreshForMenu();

    // The text of "为什么推荐这条动态" for a reason.
    Q_INVOKABLE static QString recommendationExplanation(const QString& reason);

signals:
    void servicesChanged();
    void postChanged();
    void changed();
    // The topic chip was tapped.
    void topicActivated(const QString& topic);

private:
    void seed();
    void notice(const QString& text) const;
    repository::SocialRepository* repository() const;
    const model::FeedPost& menuPost() const;
    // Runs a task started from a tap: its failure shows as a toast.
    void launch(QCoro::Task<void> task, QString failureText);

    QPointer<PostActionServices> _services;
    std::optional<model::FeedPost> _post;
    std::optional<model::FeedPost> _refreshed;
    std::optional<model::PostInteractions> _interactions;
    std::optional<bool> _pinnedOverride;
    std::function<void()> _localLike;
    PostOptionsButtonState* _options = nullptr;
    bool _likedArgument = false;
    bool _bookmarked = false;
    bool _bookmarkKnown = false;
    bool _liking = false;
    bool _bookmarking = false;
    bool _resharing = false;
    bool _sharing = false;
    bool _openingPost = false;
    bool _openingAuthor = false;
    bool _feedbackRunning = false;
};

}  // namespace corvena::ui
