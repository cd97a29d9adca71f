#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/comment_tree.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

class ChatComposerController;
class PostContentState;
class StickerPanelState;

// The post detail page: the post with its live counters and its comment
// tree. One load runs four requests (post, counters, bookmark, first comment
// page) under a load generation; comment actions run one at a time (busy);
// likes and bookmarks change at once and go back on failure. A load asked for
// while an action runs (a sort change, a block elsewhere) waits for the
// action to end. None of the operations throws: failures end as a strip or a
// toast.
class PostDetailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the post opener")
    Q_PROPERTY(QString postId READ postId NOTIFY postChanged)
    Q_PROPERTY(QString authorId READ authorId NOTIFY postChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY postChanged)
    Q_PROPERTY(QString handleText READ handleText NOTIFY postChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY postChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY postChanged)
    Q_PROPERTY(quint32 avatarColor READ avatarColor NOTIFY postChanged)
    // The time, the views and the topic under the body.
    Q_PROPERTY(QString metaLine READ metaLine NOTIFY changed)
    // The same line as a screen reader says it: the views as the full number.
    Q_PROPERTY(QString metaAccessibleName READ metaAccessibleName NOTIFY changed)
    Q_PROPERTY(corvena::ui::PostContentState* content READ content CONSTANT)
    // The window's post services: the pictures' share sheet.
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services CONSTANT)

    // The action row.
    Q_PROPERTY(QString commentsCountText READ commentsCountText NOTIFY changed)
    Q_PROPERTY(QString likesCountText READ likesCountText NOTIFY changed)
    Q_PROPERTY(QString reshareCountText READ reshareCountText NOTIFY changed)
    Q_PROPERTY(bool liked READ liked NOTIFY changed)
    Q_PROPERTY(bool reposted READ reposted NOTIFY changed)
    Q_PROPERTY(bool bookmarked READ bookmarked NOTIFY changed)
    Q_PROPERTY(bool showReshare READ showReshare NOTIFY changed)
    Q_PROPERTY(bool showShare READ showShare NOTIFY changed)
    Q_PROPERTY(bool canLike READ canLike NOTIFY changed)
    Q_PROPERTY(bool canBookmark READ canBookmark NOTIFY changed)
    Q_PROPERTY(bool canReshare READ canReshare NOTIFY changed)
    Q_PROPERTY(bool menuEnabled READ menuEnabled NOTIFY changed)

    // Status.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(QString postError READ postError NOTIFY changed)
    Q_PROPERTY(QString actionError READ actionError NOTIFY changed)
    Q_PROPERTY(QString commentsError READ commentsError NOTIFY changed)
    Q_PROPERTY(QString moreError READ moreError NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)

    // The comments area.
    Q_PROPERTY(corvena::ui::CommentRowsModel* comments READ comments CONSTANT)
    Q_PROPERTY(QString commentsHeaderCount READ commentsCountText NOTIFY changed)
    Q_PROPERTY(QString orderLabel READ orderLabel NOTIFY changed)
    // "placeholders", "list" or "empty".
    Q_PROPERTY(QString commentsMode READ commentsMode NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)

    // The comment box.
    Q_PROPERTY(corvena::ui::ChatComposerController* composer READ composer CONSTANT)
    // The sticker half of the comment box's panel: a sticker picked there is
    // sent as a comment, with the box's text.
    Q_PROPERTY(corvena::ui::StickerPanelState* stickers READ stickers CONSTANT)
    // The scroll offset the page had when this post was last left.
    Q_PROPERTY(qreal savedOffset READ savedOffset CONSTANT)
    // False while another page covers this one: no seen-reply reports then.
    Q_PROPERTY(bool routeCurrent READ routeCurrent WRITE setRouteCurrent NOTIFY routeCurrentChanged)
    Q_PROPERTY(bool replying READ replying NOTIFY changed)
    Q_PROPERTY(QString replyBarText READ replyBarText NOTIFY changed)
    Q_PROPERTY(int focusRequests READ focusRequests NOTIFY focusRequested)
    // The comment waiting for the delete dialog's answer.
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)

public:
    static constexpr int kCommentLimit = 300;
    static constexpr const char* kGone = "动态不可查看，可能已删除或访问受限。";
    static constexpr const char* kStale = "动态暂未更新，正在显示已加载内容。";
    static constexpr const char* kFailed = "操作失败，请重试；未发送内容已保留。";
    static constexpr const char* kCommentsFailed = "评论暂时未能加载，稍后可以重试。";
    static constexpr const char* kCursorExpired = "评论列表已更新，请刷新后继续查看。";
    static constexpr const char* kMoreFailed = "暂时无法加载更多评论。";
    static constexpr const char* kSettingFailed = "设置未完成，请重试";

    struct Options {
        // The post is already fresh: loads never fetch it.
        bool initialPostFresh = false;
        std::function<void(QString, bool)> onPinnedChanged;
    };

    PostDetailState(PostActionServices* services, model::FeedPost post, Options options,
                    QObject* parent = nullptr);
    ~PostDetailState() override;

    const model::FeedPost& post() const { return _post; }
    const std::optional<model::PostInteractions>& interactions() const { return _interactions; }
    const std::vector<model::PostComment>& loadedComments() const { return _comments; }
    const std::set<QString>& expandedRoots() const { return _expanded; }
    const std::optional<model::PostComment>& replyTarget() const { return _replyTarget; }
    const QString& order() const { return _order; }
    const std::optional<QString>& nextCursor() const { return _nextCursor; }
    QString draftKey() const { return QStringLiteral("__post_comment:") + _post.id(); }
    qint64 loadGeneration() const { return _generation; }

    PostActionServices* services() const { return _services; }
    QString postId() const { return _post.id(); }
    QString authorId() const { return _post.authorId(); }
    QString displayName() const { return _post.displayName(); }
    QString handleText() const;
    QString initial() const { return _post.initials(); }
    QString avatarUrl() const { return _post.avatarUrl().value_or(QString()); }
    quint32 avatarColor() const { return _post.color(); }
    QString metaLine() const { return metaText(false); }
    QString metaAccessibleName() const { return metaText(true); }
    PostContentState* content() const { return _content; }

    QString commentsCountText() const;
    QString likesCountText() const;
    QString reshareCountText() const;
    bool liked() const;
    bool reposted() const { return _post.reposted(); }
    bool bookmarked() const { return _bookmarked; }
    bool showReshare() const;
    bool showShare() const { return _post.visibility() == u"public"; }
    bool canLike() const { return !_loading && !_unavailable && _interactions && !_likeBusy; }
    bool canBookmark() const { return !_loading && !_unavailable && !_bookmarkBusy; }
    bool canReshare() const { return !_busy && !_loading && !_loadingMore && !_unavailable; }
    bool menuEnabled() const { return !_busy && !_loading && !_unavailable; }

    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool loadingMore() const { return _loadingMore; }
    bool unavailable() const { return _unavailable; }
    bool ready() const { return _interactions && !_loading && !_loadingMore && !_busy; }
    bool sending() const { return _sending; }
    QString postError() const { return _postError; }
    QString actionError() const { return _actionError; }
    QString commentsError() const { return _commentsError; }
    QString moreError() const { return _moreError; }
    QString unavailableText() const;

    CommentRowsModel* comments() const { return _rows; }
    QString orderLabel() const;
    QString commentsMode() const;
    bool hasMore() const { return _nextCursor.has_value(); }

    ChatComposerController* composer() const { return _composer; }
    StickerPanelState* stickers() const { return _stickers; }
    QString offsetKey() const { return QStringLiteral("post-detail-") + _post.id(); }
    qreal savedOffset() const;
    bool routeCurrent() const { return _routeCurrent; }
    // A seen-reply report is on its way.
    bool reportingSeen() const { return _reporting; }
    void setRouteCurrent(bool current);
    // False while the app is hidden or suspended: no seen-reply reports then;
    // coming back checks again.
    bool appShown() const { return _appShown; }
    void setAppShown(bool shown);
    bool replying() const { return _replyTarget.has_value(); }
    QString replyBarText() const;
    int focusRequests() const { return _focusRequests; }
    bool confirmingDelete() const { return _pendingDelete.has_value(); }

    // The taps of the view.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void toggleCommentSort();
    Q_INVOKABLE void focusComment();
    Q_INVOKABLE void send();
    // A sticker picked in the comment box's panel: sent with the box's text.
    Q_INVOKABLE void sendSticker(const QVariantMap& sticker);
    Q_INVOKABLE void like();
    Q_INVOKABLE void toggleBookmark();
    Q_INVOKABLE void reshare();
    Q_INVOKABLE void share();
    Q_INVOKABLE void showPostMenu(QPointF anchor);
    Q_INVOKABLE void showCommentMenu(const QString& commentId, QPointF anchor);
    Q_INVOKABLE void toggleReplies(const QString& rootId);
    Q_INVOKABLE void replyTo(const QString& commentId);
    Q_INVOKABLE void cancelReply();
    Q_INVOKABLE void toggleCommentLike(const QString& commentId);
    Q_INVOKABLE void openProfile(const QString& userId);
    // A topic tapped in the post's or a comment's text.
    Q_INVOKABLE void openTopic(const QString& tag);
    Q_INVOKABLE void showNotice(const QString& text) const { notice(text); }
    // The delete dialog's answer for the comment it was opened for.
    Q_INVOKABLE void answerDelete(bool yes);
    // The list's offset, kept for the next opening of this post.
    Q_INVOKABLE void keepOffset(qreal offset);
    // The distance still to scroll below the view.
    Q_INVOKABLE void scrolled(qreal remaining);
    Q_INVOKABLE void more();
    // The rows in view ({id, top, height}, in the list's coordinates) and the
    // viewport: reports comments seen for the first time.
    Q_INVOKABLE void rowsInView(const QVariantList& rows, qreal viewportTop, qreal viewportHeight);
    // The page was closed from outside (back, account switch).
    Q_INVOKABLE void abandon();

    // The awaitable forms.
    OwnedTask<void> loadAsync();
    OwnedTask<void> sendAsync(std::optional<model::Json> sticker = std::nullopt);
    OwnedTask<void> likeAsync();
    OwnedTask<void> toggleBookmarkAsync();
    OwnedTask<void> reshareAsync();
    OwnedTask<void> shareAsync();
    OwnedTask<void> postActionAsync(QString action);
    OwnedTask<void> commentActionAsync(QString commentId, QString action);
    OwnedTask<void> deleteCommentAsync(QString commentId);
    OwnedTask<void> toggleCommentLikeAsync(QString commentId);
    OwnedTask<void> moreAsync();
    OwnedTask<void> reportSeenAsync(QStringList ids);

    // The comment menu's entries {value, label, icon, destructive, enabled}.
    QVariantList commentMenuEntries(const QString& commentId) const;

signals:
    void postChanged();
    void changed();
    void focusRequested();
    // "评论" or "写评论": the list brings the comments header into view.
    void commentsWanted();
    void routeCurrentChanged();
    // The page is on top again: the view measures the rows in view anew.
    void seenCheckWanted();
    // The post was deleted from the page; the opener closes it.
    void closed(bool deleted);

private:
    QString metaText(bool fullViews) const;
    repository::SocialRepository* repository() const;
    void notice(const QString& text) const;
    void launch(QCoro::Task<void> task);
    void setPost(model::FeedPost post);
    void refreshRows();
    void changeCommentCount(int delta);
    void relationshipsMoved();
    // Ends an action; a load asked for meanwhile runs now.
    void settle();
    OwnedTask<void> run(OwnedStep<PostDetailState> action);
    std::optional<std::size_t> indexOf(const QString& commentId) const;
    struct LoadFlags {
        bool postRefreshed = false;
        bool gone = false;
    };
    OwnedTask<void> loadPost(qint64 generation, std::shared_ptr<LoadFlags> flags);
    OwnedTask<void> loadCounters(qint64 generation, std::shared_ptr<LoadFlags> flags);
    OwnedTask<void> loadBookmark(qint64 generation);
    OwnedTask<void> loadFirstComments(qint64 generation);
    bool current(qint64 generation) const { return !_closed && generation == _generation; }
    void updateComposer();

    QPointer<PostActionServices> _services;
    model::FeedPost _post;
    Options _options;
    PostContentState* _content;
    CommentRowsModel* _rows;
    ChatComposerController* _composer;
    StickerPanelState* _stickers;

    std::optional<model::PostInteractions> _interactions;
    bool _bookmarked = false;
    std::vector<model::PostComment> _comments;
    std::optional<QString> _nextCursor;
    std::set<QString> _seenCursors;
    QString _order = QStringLiteral("recommended");
    std::set<QString> _likingComments;
    std::set<QString> _expanded;
    std::optional<model::PostComment> _replyTarget;
    std::optional<model::PostComment> _pendingDelete;
    int _focusRequests = 0;

    bool _loading = true;
    bool _busy = false;
    bool _loadingMore = false;
    bool _unavailable = false;
    bool _commentsLoaded = false;
    bool _sending = false;
    bool _likeBusy = false;
    bool _bookmarkBusy = false;
    bool _reloadWanted = false;
    bool _closed = false;
    QString _postError;
    QString _actionError;
    QString _commentsError;
    QString _moreError;
    qint64 _generation = 0;
    qint64 _seenRelationships = 0;

    std::set<QString> _reported;
    bool _reporting = false;
    bool _routeCurrent = true;
    bool _appShown = true;
};

}  // namespace corvena::ui
