#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_content.h"

namespace corvena::ui {

class FeedPostCardState;

// The media grid of one post: where each tile goes at the width given, what
// it shows, and what a tap opens. Images open in the image viewer with the
// post's pictures (videos left out); a video first finds its source (the
// kept local copy, else a fresh download address) and opens the video
// viewer. Failures show "暂时无法打开视频，请稍后重试".
class PostGalleryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the post content")
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal windowHeight READ windowHeight WRITE setWindowHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY layoutChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY layoutChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum Role {
        TileXRole = Qt::UserRole + 1,
        TileYRole,
        TileWidthRole,
        TileHeightRole,
        AvailableRole,
        SourceRole,
        VideoRole,
        OverflowRole,
        LabelRole,
        MediaIndexRole,
    };

    static constexpr const char* kVideoFailed = "暂时无法打开视频，请稍后重试";
    static constexpr const char* kNoVideoSource = "视频来源不可用";

    explicit PostGalleryModel(QObject* parent = nullptr);

    void setMedia(std::vector<model::SocialImage> media, bool compact);
    void setRepository(repository::SocialRepository* repository) { _repository = repository; }
    repository::SocialRepository* repository() const { return _repository; }
    const std::vector<model::SocialImage>& media() const { return _media; }
    const PostGalleryLayout& layout() const { return _layout; }

    qreal availableWidth() const { return _width; }
    void setAvailableWidth(qreal width);
    qreal windowWidth() const { return _windowWidth; }
    void setWindowWidth(qreal width);
    qreal windowHeight() const { return _windowHeight; }
    void setWindowHeight(qreal height);
    qreal contentHeight() const { return _layout.height; }
    bool empty() const { return _media.empty(); }
    bool busy() const { return _busy; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A tile was tapped (its position among the post's media).
    Q_INVOKABLE void open(int mediaIndex);
    OwnedTask<void> openAsync(int mediaIndex);
    // The source of a video: the local copy's path, else a fresh download
    // address; fails with "视频来源不可用" when there is none.
    struct VideoSource {
        QString address;
        bool local = false;
    };
    OwnedTask<VideoSource> videoSource(model::SocialImage video);

signals:
    void layoutChanged();
    void busyChanged();
    void notice(const QString& text);
    // The pictures' addresses (videos left out) and the one tapped among them.
    void openImages(const QStringList& sources, int position);
    void openVideo(const QString& title, const QString& source, bool local);

private:
    void relayOut();

    QPointer<repository::SocialRepository> _repository;
    std::vector<model::SocialImage> _media;
    bool _compact = false;
    qreal _width = 0;
    qreal _windowWidth = 0;
    qreal _windowHeight = 0;
    PostGalleryLayout _layout;
    bool _busy = false;
};

// A reposted or quoted post inside a card: its author, time, text and
// media, or "原动态暂不可查看" when the server did not send it. Tapping it
// loads the post again and opens it.
class PostReferenceState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the post content")
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString postId READ postId NOTIFY changed)
    Q_PROPERTY(QString authorId READ authorId NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString metaLine READ metaLine NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(bool hasMedia READ hasMedia NOTIFY changed)
    Q_PROPERTY(corvena::ui::PostGalleryModel* gallery READ gallery CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    static constexpr const char* kUnavailable = "原动态暂不可查看";

    explicit PostReferenceState(QObject* parent = nullptr);

    void setPost(std::optional<model::FeedPost> post, repository::SocialRepository* repository,
                 const Clock& clock);
    const std::optional<model::FeedPost>& post() const { return _post; }

    bool available() const { return _post.has_value(); }
    QString postId() const { return _post ? _post->id() : QString(); }
    QString authorId() const { return _post ? _post->authorId() : QString(); }
    QString displayName() const;
    QString avatarUrl() const { return _post ? _post->avatarUrl().value_or(QString()) : QString(); }
    QString metaLine() const { return _metaLine; }
    QString body() const { return _post ? _post->body() : QString(); }
    bool hasMedia() const { return _post && !_post->images().empty(); }
    PostGalleryModel* gallery() const { return _gallery; }
    bool busy() const { return _busy; }

    Q_INVOKABLE void open();
    OwnedTask<void> openAsync();

signals:
    void changed();
    void notice(const QString& text);
    void openPost(const QString& postId);

private:
    QPointer<repository::SocialRepository> _repository;
    std::optional<model::FeedPost> _post;
    QString _metaLine;
    PostGalleryModel* _gallery;
    bool _busy = false;
};

// The controller of PostContent.qml: one post's text (folded in the feed,
// in its light markup elsewhere), its media grid and, for a repost or a
// quote, the card of the embedded post. A repost shows only that card.
class PostContentState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("ui/plaza/feed_post_card_state.h")
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   postChanged)
    // The post by id, looked up in the repository's feed (C++ sets it with setPost).
    Q_PROPERTY(QString postId READ postId WRITE setPostId NOTIFY postChanged)
    // The card showing the post: its own copy serves when the feed does not hold
    // the post (a profile's or a topic's posts).
    Q_PROPERTY(corvena::ui::FeedPostCardState* card READ card WRITE setCard NOTIFY postChanged)
    Q_PROPERTY(bool preview READ preview WRITE setPreview NOTIFY postChanged)
    Q_PROPERTY(bool showMedia READ showMedia WRITE setShowMedia NOTIFY postChanged)
    Q_PROPERTY(bool hasPost READ hasPost NOTIFY postChanged)
    Q_PROPERTY(bool isRepost READ isRepost NOTIFY postChanged)
    Q_PROPERTY(bool isQuote READ isQuote NOTIFY postChanged)
    Q_PROPERTY(QString body READ body NOTIFY postChanged)
    // The body's lines outside the feed: {kind: "plain"|"heading"|"quotation"|"bullet"|"bold", text}.
    Q_PROPERTY(QVariantList lines READ lines NOTIFY postChanged)
    Q_PROPERTY(bool hasGallery READ hasGallery NOTIFY postChanged)
    Q_PROPERTY(corvena::ui::PostGalleryModel* gallery READ gallery CONSTANT)
    Q_PROPERTY(corvena::ui::PostReferenceState* reference READ reference CONSTANT)

public:
    explicit PostContentState(QObject* parent = nullptr);

    void setClock(std::shared_ptr<const Clock> clock);
    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    QString postId() const { return _post ? _post->id() : _postId; }
    void setPostId(const QString& id);
    void setPost(std::optional<model::FeedPost> post);
    FeedPostCardState* card() const;
    void setCard(FeedPostCardState* card);
    const std::optional<model::FeedPost>& post() const { return _post; }
    bool preview() const { return _preview; }
    void setPreview(bool preview);
    bool showMedia() const { return _showMedia; }
    void setShowMedia(bool show);

    bool hasPost() const { return _post.has_value(); }
    bool isRepost() const { return _post && _post->isRepost(); }
    bool isQuote() const { return _post && _post->isQuote(); }
    QString body() const { return _post ? _post->body() : QString(); }
    QVariantList lines() const;
    bool hasGallery() const;
    PostGalleryModel* gallery() const { return _gallery; }
    PostReferenceState* reference() const { return _reference; }

signals:
    void postChanged();
    void notice(const QString& text);
    void openPost(const QString& postId);
    void openImages(const QStringList& sources, int position);
    void openVideo(const QString& title, const QString& source, bool local);

private:
    void lookUp();
    void refresh();

    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _plaza;
    QPointer<FeedPostCardState> _card;
    QMetaObject::Connection _cardPost;
    std::shared_ptr<const Clock> _clock = Clock::system();
    QString _postId;
    std::optional<model::FeedPost> _post;
    bool _preview = true;
    bool _showMedia = true;
    PostGalleryModel* _gallery;
    PostReferenceState* _reference;
};

// The post of that id among the repository's posts, also as the embedded
// source of one of them.
std::optional<model::FeedPost> findFeedPost(const repository::SocialRepository& repository,
                                            const QString& id);

}  // namespace corvena::ui
