/*
 * Turns a post into state that QML can bind to, and taps into signals. In PostContentState the
 * setters lead to refresh, most of them through lookUp, which finds the post by id; refresh then
 * hands media to the gallery and any embedded post to the reference. The gallery keeps its media
 * and their layout in step, so that each row leads back to a medium. Opening a video or an
 * embedded post is a coroutine that may outlive its object, so it checks a QPointer before
 * touching members again.
 */
#include "ui/plaza/post_content_state.h"

#include "core/base/errors.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"
#include "ui/plaza/feed_post_card_state.h"

namespace corvena::ui {

PostGalleryModel::PostGalleryModel(QObject* parent) : QAbstractListModel(parent) {}

// Resets the model even when the new layout equals the old one, because other media can fill the
// same rectangles. relayOut may compare layouts alone only because the media stay the same there.
void PostGalleryModel::setMedia(std::vector<model::SocialImage> media, bool compact) {
    beginResetModel();
    _media = std::move(media);
    _compact = compact;
    _layout = PostGalleryGeometry::layOut(_media, _compact, _width, _windowWidth, _windowHeight);
    endResetModel();
    emit layoutChanged();
}

void PostGalleryModel::setAvailableWidth(qreal width) {
    if (_width != width) {
        _width = width;
        relayOut();
    }
}

void PostGalleryModel::setWindowWidth(qreal width) {
    if (_windowWidth != width) {
        _windowWidth = width;
        relayOut();
    }
}

void PostGalleryModel::setWindowHeight(qreal height) {
    if (_windowHeight != height) {
        _windowHeight = height;
        relayOut();
    }
}

void PostGalleryModel::relayOut() {
    PostGalleryLayout layout =
        PostGalleryGeometry::layOut(_media, _compact, _width, _windowWidth, _windowHeight);
    if (layout == _layout) {
        return;
    }
    const bool sameCount = layout.tiles.size() == _layout.tiles.size();
    if (!sameCount) {
        // Has to come before _layout is replaced, since rowCount and data read it.
        beginResetModel();
    }
    _layout = std::move(layout);
    if (sameCount) {
        if (!_layout.tiles.empty()) {
            // Only the geometry roles are named: the rest depend on the media and the compact
            // flag, which a change of size leaves alone. Without a reset, views can keep their
            // delegates while a window is resized.
            emit dataChanged(index(0), index(static_cast<int>(_layout.tiles.size()) - 1),
                             {TileXRole, TileYRole, TileWidthRole, TileHeightRole});
        }
    } else {
        endResetModel();
    }
    // The class's own signal without arguments, which hides the one of QAbstractItemModel. It
    // notifies the properties; views learn of the change from the signals above.
    emit layoutChanged();
}

int PostGalleryModel::rowCount(const QModelIndex& parent) const {
    // Rows are tiles, not media: nine media in compact form make four rows.
    return parent.isValid() ? 0 : static_cast<int>(_layout.tiles.size());
}

QVariant PostGalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const PostGalleryTile& tile = _layout.tiles.at(static_cast<std::size_t>(index.row()));
    const model::SocialImage& medium = _media.at(static_cast<std::size_t>(tile.index));
    switch (role) {
        case TileXRole:
            return tile.rect.x();
        case TileYRole:
            return tile.rect.y();
        case TileWidthRole:
            return tile.rect.width();
        case TileHeightRole:
            return tile.rect.height();
        case AvailableRole:
            return medium.isAvailable();
        case SourceRole:
            return medium.isVideo() ? medium.posterUrl.value_or(QString()) : medium.path();
        case VideoRole:
            return medium.isVideo();
        case OverflowRole:
            return tile.overflow;
        case LabelRole:
            // The total counts all media, so the last tile of a compact grid of nine reads as 4 of
            // 9.
            return galleryTileLabel(tile.index, static_cast<int>(_media.size()));
        case MediaIndexRole:
            return tile.index;
        default:
            return {};
    }
}

QHash<int, QByteArray> PostGalleryModel::roleNames() const {
    return {{TileXRole, "tileX"},           {TileYRole, "tileY"},         {TileWidthRole, "tileWidth"},
            {TileHeightRole, "tileHeight"}, {AvailableRole, "available"}, {SourceRole, "source"},
            {VideoRole, "video"},           {OverflowRole, "overflow"},   {LabelRole, "label"},
            {MediaIndexRole, "mediaIndex"}};
}

void PostGalleryModel::open(int mediaIndex) {
    detachQuietly(this, openAsync(mediaIndex), "post media tap");
}

OwnedTask<void> PostGalleryModel::openAsync(int mediaIndex) {
    if (mediaIndex < 0 || mediaIndex >= static_cast<int>(_media.size())) {
        co_return;
    }
    // A copy, because setMedia may replace _media while the coroutine is suspended.
    const model::SocialImage medium = _media.at(static_cast<std::size_t>(mediaIndex));
    if (!medium.isAvailable()) {
        co_return;
    }
    if (!medium.isVideo()) {
        QStringList sources;
        int position = 0;
        for (int i = 0; i < static_cast<int>(_media.size()); ++i) {
            const model::SocialImage& image = _media.at(static_cast<std::size_t>(i));
            if (image.isVideo()) {
                continue;
            }
            // The position counts pictures only. With picture, video, picture, a tap on index 2
            // sends two sources and position 1. Unavailable pictures stay in the list.
            if (i == mediaIndex) {
                position = static_cast<int>(sources.size());
            }
            sources.append(image.path());
        }
        emit openImages(sources, position);
        co_return;
    }
    // Holds back a second video while one is being resolved; pictures have already returned above
    // and open regardless.
    if (_busy) {
        co_return;
    }
    // The model may be destroyed during the wait, so every use of a member after it is guarded by
    // this pointer.
    const QPointer<PostGalleryModel> self(this);
    _busy = true;
    emit busyChanged();
    try {
        auto resolving = videoSource(medium);
        const VideoSource source = co_await resolving;
        if (self) {
            emit openVideo(QStringLiteral("视频"), source.address, source.local);
        }
    } catch (const std::exception&) {
        if (self) {
            emit notice(QString::fromUtf8(kVideoFailed));
        }
    }
    if (self) {
        _busy = false;
        emit busyChanged();
    }
}

OwnedTask<PostGalleryModel::VideoSource> PostGalleryModel::videoSource(model::SocialImage video) {
    // A local pointer, so that nothing after a wait reads a member of this object. It turns null
    // if the repository is destroyed, which is why it is tested again before the refresh.
    const QPointer<repository::SocialRepository> repository = _repository;
    if (!repository) {
        throw StateException(kNoVideoSource);
    }
    std::optional<model::Json> local;
    // A failed look-up of the local copy is not an error for the caller: it only leads on to the
    // download address.
    try {
        auto kept = repository->postVideoLocalSource(video);
        local = co_await kept;
    } catch (const std::exception&) {
        local.reset();  // no kept copy
    }
    if (local && local->is_object()) {
        const auto path = local->find("path");
        if (path != local->end() && path->is_string() && !path->get<std::string>().empty()) {
            co_return VideoSource{QString::fromStdString(path->get<std::string>()), true};
        }
    }
    if (!repository) {
        throw StateException(kNoVideoSource);
    }
    auto refreshing = repository->refreshPostVideo(video);
    const model::SocialImage fresh = co_await refreshing;
    // Thrown rather than returned empty, so openAsync never opens a viewer without an address; it
    // catches this and sends kVideoFailed as the notice.
    if (fresh.downloadUrl.isEmpty()) {
        throw StateException(kNoVideoSource);
    }
    co_return VideoSource{fresh.downloadUrl, false};
}

PostReferenceState::PostReferenceState(QObject* parent)
    : QObject(parent), _gallery(new PostGalleryModel(this)) {
    connect(_gallery, &PostGalleryModel::notice, this, &PostReferenceState::notice);
}

void PostReferenceState::setPost(std::optional<model::FeedPost> post,
                                 repository::SocialRepository* repository, const Clock& clock) {
    _repository = repository;
    _post = std::move(post);
    _metaLine.clear();
    if (_post) {
        const QString handle = _post->handle();
        // The line is "@handle · time", or the time alone without a handle. It is built once here,
        // so a relative time would not advance until the next setPost.
        _metaLine = handle.isEmpty()
                        ? _post->timeLabel(clock)
                        : QStringLiteral("@") + handle + QStringLiteral(" · ") + _post->timeLabel(clock);
    }
    _gallery->setRepository(repository);
    _gallery->setMedia(_post ? _post->images() : std::vector<model::SocialImage>{}, true);
    emit changed();
}

QString PostReferenceState::displayName() const {
    return _post ? displayUserName(_repository, _post->authorId(), _post->displayName()) : QString();
}

void PostReferenceState::open() {
    detachQuietly(this, openAsync(), "embedded post tap");
}

OwnedTask<void> PostReferenceState::openAsync() {
    if (!_post || _busy) {
        co_return;
    }
    const QPointer<repository::SocialRepository> repository = _repository;
    const QPointer<PostReferenceState> self(this);
    // Copied before the wait, as setPost may replace _post while the fetch runs.
    const QString id = _post->id();
    _busy = true;
    emit changed();
    try {
        // Thrown inside the try so that a missing repository ends like a failed fetch: with the
        // notice, and with busy cleared below.
        if (!repository) {
            throw StateException(kUnavailable);
        }
        auto loading = repository->fetchPost(id);
        const model::FeedPost fresh = co_await loading;
        if (self) {
            emit openPost(fresh.id());
        }
    } catch (const std::exception&) {
        if (self) {
            emit notice(QString::fromUtf8(kUnavailable));
        }
    }
    if (self) {
        _busy = false;
        emit changed();
    }
}

PostContentState::PostContentState(QObject* parent)
    : QObject(parent), _gallery(new PostGalleryModel(this)), _reference(new PostReferenceState(this)) {
    // The post's own gallery and the embedded post's are wired alike, so a tap on a picture or
    // video in either one leaves through this object.
    for (QObject* source : {static_cast<QObject*>(_gallery), static_cast<QObject*>(_reference->gallery())}) {
        auto* gallery = static_cast<PostGalleryModel*>(source);
        connect(gallery, &PostGalleryModel::notice, this, &PostContentState::notice);
        connect(gallery, &PostGalleryModel::openImages, this, &PostContentState::openImages);
        connect(gallery, &PostGalleryModel::openVideo, this, &PostContentState::openVideo);
    }
    connect(_reference, &PostReferenceState::notice, this, &PostContentState::notice);
    connect(_reference, &PostReferenceState::openPost, this, &PostContentState::openPost);
}

// The clock must not be null: refresh dereferences it at once. Until this is called the system
// clock serves.
void PostContentState::setClock(std::shared_ptr<const Clock> clock) {
    _clock = std::move(clock);
    refresh();
}

void PostContentState::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    // Drops the old repository's connection first; otherwise its revisions would go on triggering
    // lookUp here.
    disconnect(_plaza);
    _repository = repository;
    if (repository != nullptr) {
        _plaza = connect(repository, &repository::SocialRepository::plazaRevisionChanged, this,
                         &PostContentState::lookUp);
    }
    lookUp();
}

void PostContentState::setPostId(const QString& id) {
    if (_postId != id) {
        _postId = id;
        lookUp();
    }
}

void PostContentState::lookUp() {
    // Without an id there is nothing to search for, and _post stays as it is. This keeps a post
    // given through setPost when the feed changes.
    if (_postId.isEmpty()) {
        refresh();
        return;
    }
    _post = _repository ? findFeedPost(*_repository, _postId) : std::nullopt;
    // The feed's copy comes first. The card's copy is taken only if its displayed post has the
    // wanted id, so a card that has moved on to another post cannot supply the wrong one.
    if (!_post && _card && _card->post() && _card->post()->displayedPost().id() == _postId) {
        _post = _card->post()->displayedPost();
    }
    refresh();
}

// Defined here because converting the QPointer needs the complete type, which the header only
// declares.
FeedPostCardState* PostContentState::card() const {
    return _card;
}

void PostContentState::setCard(FeedPostCardState* card) {
    if (_card == card) {
        return;
    }
    disconnect(_cardPost);
    _card = card;
    if (card != nullptr) {
        _cardPost = connect(card, &FeedPostCardState::postChanged, this, &PostContentState::lookUp);
    }
    lookUp();
}

void PostContentState::setPost(std::optional<model::FeedPost> post) {
    // With the id cleared, a later lookUp leaves this post in place instead of replacing it with a
    // search result.
    _postId.clear();
    _post = std::move(post);
    refresh();
}

void PostContentState::setPreview(bool preview) {
    if (_preview != preview) {
        _preview = preview;
        refresh();
    }
}

void PostContentState::setShowMedia(bool show) {
    if (_showMedia != show) {
        _showMedia = show;
        refresh();
    }
}

void PostContentState::refresh() {
    _gallery->setRepository(_repository);
    // A repost has no grid of its own; its media appear in the embedded card. An empty list clears
    // what an earlier post left.
    const bool media = _post && _showMedia && !_post->isRepost();
    _gallery->setMedia(media ? _post->images() : std::vector<model::SocialImage>{}, _preview);
    std::optional<model::FeedPost> embedded;
    if (_post && (_post->isRepost() || _post->isQuote()) && _post->sourcePost() != nullptr &&
        !_post->sourceUnavailable()) {
        embedded = *_post->sourcePost();
    }
    _reference->setPost(std::move(embedded), _repository, *_clock);
    // Sent last, so that handlers reading hasGallery or the reference find them already updated.
    emit postChanged();
}

QVariantList PostContentState::lines() const {
    // Indexed by the numeric value of PostTextLine::Kind, so the order must match that enum.
    static const char* const kinds[] = {"plain", "heading", "quotation", "bullet", "bold"};
    QVariantList lines;
    if (!_post || _preview || _post->isRepost()) {
        return lines;
    }
    for (const PostTextLine& line : formattedPostLines(_post->body())) {
        lines.append(
            QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kinds[static_cast<int>(line.kind)])},
                        {QStringLiteral("text"), line.text}});
    }
    return lines;
}

bool PostContentState::hasGallery() const {
    return !_gallery->empty();
}

std::optional<model::FeedPost> findFeedPost(const repository::SocialRepository& repository,
                                            const QString& id) {
    const QList<model::FeedPost> posts = repository.posts();
    for (const model::FeedPost& post : posts) {
        if (post.id() == id) {
            return post;
        }
    }
    // A second pass, so that a post standing in the feed itself wins over a copy embedded in an
    // earlier repost or quote. The result is a copy, as the list ends with this function.
    for (const model::FeedPost& post : posts) {
        if (post.sourcePost() != nullptr && post.sourcePost()->id() == id) {
            return *post.sourcePost();
        }
    }
    return std::nullopt;
}

}  // namespace corvena::ui
