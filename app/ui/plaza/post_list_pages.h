#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

// Posts as cards of a list page: author, time, body and counters.
class PostSummaryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a list page")
public:
    enum Role {
        PostIdRole = Qt::UserRole + 1,
        AuthorIdRole,
        DisplayNameRole,
        InitialRole,
        AvatarColorRole,
        MetaRole,
        BodyRole,
        CommentsRole,
        LikesRole,
        ViewsRole,
    };
    using QAbstractListModel::QAbstractListModel;

    void setPosts(std::vector<model::FeedPost> posts, std::shared_ptr<const Clock> clock);
    const std::vector<model::FeedPost>& posts() const { return _posts; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<model::FeedPost> _posts;
    std::shared_ptr<const Clock> _clock = Clock::system();
};

// "我的收藏": the user's bookmarked posts, a page at a time behind "加载更多".
// Every load carries a generation; only the latest one applies. A next
// cursor already seen fails the load, so a looping server cannot grow the
// list forever.
class BookmarkedPostsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the bookmarks opener")
    Q_PROPERTY(corvena::ui::PostSummaryModel* posts READ posts CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    static constexpr const char* kFailed = "收藏暂时无法加载，请检查网络后重试。";

    explicit BookmarkedPostsState(PostActionServices* services, QObject* parent = nullptr);
    ~BookmarkedPostsState() override;

    PostSummaryModel* posts() const { return _model; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    bool hasMore() const { return _nextCursor.has_value(); }
    bool empty() const { return !_loading && _error.isEmpty() && _model->posts().empty(); }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void loadMore();
    // Opens the post's page; the list reloads when it closes.
    Q_INVOKABLE void open(const QString& postId);
    Q_INVOKABLE void openAuthor(const QString& authorId);
    // The back button.
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> loadAsync(bool more = false);
    OwnedTask<void> openAsync(QString postId);

signals:
    void changed();
    void closeRequested();

private:
    repository::SocialRepository* repository() const;
    void launch(QCoro::Task<void> task);

    QPointer<PostActionServices> _services;
    PostSummaryModel* _model;
    std::set<QString> _seenCursors;
    std::optional<QString> _nextCursor;
    QString _error;
    bool _loading = false;
    qint64 _generation = 0;
};

// The posts of one topic: the plaza feed pointed at the topic through its
// search text. The feed's search text and filter go back to what they were
// when the page closes.
class FeedTopicState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by a topic tap")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(corvena::ui::PostSummaryModel* posts READ posts CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool showFilters READ showFilters CONSTANT)
    Q_PROPERTY(QString filter READ filter NOTIFY changed)
    // The line under the list; empty for none.
    Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
    Q_PROPERTY(bool footerRetry READ footerRetry NOTIFY changed)
    Q_PROPERTY(bool pagingLoading READ pagingLoading NOTIFY changed)
    // What the cards' content and links need: the feed's repository and the window's services.
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ feedRepository CONSTANT)
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services CONSTANT)

public:
    static constexpr const char* kFailed = "主题动态暂时无法加载";
    static constexpr qreal kPagingReach = 600;

    FeedTopicState(PostActionServices* services, QString tag, QObject* parent = nullptr);
    ~FeedTopicState() override;

    // The tag without one leading "#", trimmed.
    QString query() const { return _query; }
    QString title() const { return QStringLiteral("#") + _query; }
    PostSummaryModel* posts() const { return _model; }
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    QString error() const { return _error; }
    bool showFilters() const;
    QString filter() const;
    QString footerText() const;
    bool footerRetry() const;
    bool pagingLoading() const;
    repository::SocialRepository* feedRepository() const { return _repository; }
    PostActionServices* services() const { return _services; }

    Q_INVOKABLE void reload();
    // A topic of a card's text; this page's own topic opens nothing new.
    Q_INVOKABLE void openTopic(const QString& tag);
    Q_INVOKABLE void showNotice(const QString& text) const;
    // "recommended", "following" or "all".
    Q_INVOKABLE void selectFilter(const QString& filter);
    Q_INVOKABLE void scrolled(qreal remaining);
    Q_INVOKABLE void retryFeedError();
    Q_INVOKABLE void open(const QString& postId);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> loadAsync();
    OwnedTask<void> selectFilterAsync(model::FeedFilter filter);
    OwnedTask<void> retryFeedErrorAsync();

signals:
    void changed();
    void closeRequested();

private:
    repository::SocialRepository* repository() const;
    void launch(QCoro::Task<void> task);
    void refreshPosts();
    OwnedTask<void> applyAfterFeedChange(QCoro::Task<void> change);

    QPointer<PostActionServices> _services;
    QPointer<repository::SocialRepository> _repository;
    QString _query;
    QString _previousSearch;
    model::FeedFilter _previousFilter = model::FeedFilter::recommended;
    PostSummaryModel* _model;
    bool _loading = true;
    bool _failed = false;
    QString _error;
};

// Puts the feed's search text, then its filter, back; failures end it silently.
QCoro::Task<void> restoreMainFeed(QPointer<repository::SocialRepository> repository, QString search,
                                  model::FeedFilter filter);

}  // namespace corvena::ui
