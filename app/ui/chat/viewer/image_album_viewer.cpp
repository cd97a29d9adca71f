/*
 * Holds the state of the full-screen album over a chat's pictures and videos: the item list, the
 * current index and what is drawn for it. openAttachment fills the list from the repository; later
 * repository changes go through refresh, and paging goes through move. Both end in warmNeighbours,
 * which manages the kept bytes, and in showCurrent, which starts loading when the item changed.
 * Loads are coroutines that may finish after the user moved on, so they check the object, the open
 * flag, and the token or current id before they touch the state.
 */
#include "ui/chat/viewer/image_album_viewer.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/media/local_thumbnails.h"
#include "core/model/video_cache_progress.h"
#include "core/repository/social_repository.h"
#include "ui/kit/image_decoding.h"
#include "ui/kit/quiet_task.h"
#include "ui/media/video_viewer_state.h"

namespace corvena::ui {

namespace {

// Order counts, and only the id, type and encryption data are compared. The type matters because a
// pending placeholder has the same id as the picture that later replaces it.
bool sameItems(const std::vector<model::MessageAttachment>& a,
               const std::vector<model::MessageAttachment>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id() == y.id() && x.contentType() == y.contentType() && x.e2ee() == y.e2ee();
    });
}

bool isPending(const model::MessageAttachment& attachment) {
    return attachment.contentType() == QLatin1String(ImageAlbumViewerState::kPendingType);
}

}  // namespace

// An encrypted download at 0.9 reads as decrypting, a plain one at 0.9 as "90%". The percentage is
// cut, not rounded, so 0.999 shows 99. Progress of 0 or less, including -1 for unknown, and of 1
// or more gives the preparing text.
QString videoLoadingText(double progress, bool encrypted) {
    if (encrypted && progress >= 0.85 && progress < 1) {
        return QStringLiteral("正在解密视频…");
    }
    if (progress > 0 && progress < 1) {
        return QStringLiteral("正在加载视频 ") + QString::number(static_cast<int>(progress * 100)) + u'%';
    }
    return QStringLiteral("正在准备视频…");
}

// A result of -1 means there is no measurable progress to draw. The limits match videoLoadingText:
// the ring has a value exactly when the text shows a percentage.
double videoRingProgress(double progress, bool encrypted) {
    if ((encrypted && progress >= 0.85) || progress <= 0 || progress >= 1) {
        return -1;
    }
    return progress;
}

// Items keep the order of the repository's messages, and of the attachments within each message.
// The viewer's indices count positions in this list.
std::vector<model::MessageAttachment> conversationMedia(const repository::SocialRepository& repository,
                                                        const QString& chatId) {
    std::vector<model::MessageAttachment> media;
    for (const model::Message& message : repository.messagesFor(chatId)) {
        // Recalled messages and those whose content cannot be had here contribute no page at all,
        // unlike pending ones, which get a placeholder below.
        if (message.redacted() || message.e2eeUnavailable() || message.e2eeNotOnDevice()) {
            continue;
        }
        for (const model::MessageAttachment& attachment : message.mediaAttachments()) {
            if (message.e2eePending()) {
                // Still being decrypted: its place is kept until the refresh brings the picture.
                media.emplace_back(model::MessageAttachment::Fields{
                    attachment.id(), attachment.chatId(), QStringLiteral("附件"), QStringLiteral("file"),
                    QString::fromLatin1(ImageAlbumViewerState::kPendingType), attachment.sha256(),
                    attachment.byteSize(), std::nullopt, std::nullopt, std::nullopt});
            } else if (attachment.kind() == u"image" || attachment.isVideo()) {
                media.push_back(attachment);
            }
        }
    }
    return media;
}

ImageAlbumViewerState::ImageAlbumViewerState(QObject* parent)
    : QObject(parent), _viewKey(QStringLiteral("album-") + QUuid::createUuid().toString(QUuid::Id128)) {}

ImageAlbumViewerState::~ImageAlbumViewerState() {
    if (repository::SocialRepository* repository = repo(); repository != nullptr && _open) {
        repository->clearMessageViewport(_viewKey);
    }
    // A drawing that still runs ends now, and finds the album closed.
    _open = false;
    ++_token;
    _thumbnails.reset();
}

// Dropping the helper is enough: drawFallback builds a new one with the new program when it next
// needs it.
void ImageAlbumViewerState::setThumbnailProgram(const QString& program) {
    if (program != _thumbnailProgram) {
        _thumbnailProgram = program;
        _thumbnails.reset();
        emit changed();
    }
}

QObject* ImageAlbumViewerState::repository() const {
    return _repository;
}

// Gives null for an unset, destroyed, disposed or wrongly typed repository, so a caller needs only
// one null test. Ask again after a co_await instead of relying on the earlier pointer, because the
// repository may have changed.
repository::SocialRepository* ImageAlbumViewerState::repo() const {
    auto* repository = qobject_cast<repository::SocialRepository*>(_repository.data());
    return repository != nullptr && !repository->isDisposed() ? repository : nullptr;
}

void ImageAlbumViewerState::setRepository(QObject* repository) {
    if (repository == _repository) {
        return;
    }
    // Must run while the old repository is still set, since close() withdraws this album's
    // viewport from it.
    close();
    _repository = repository;
    emit changed();
}

void ImageAlbumViewerState::setChatId(const QString& chatId) {
    if (chatId == _chatId) {
        return;
    }
    // The items belong to the old chat, so the album closes before the id changes.
    close();
    _chatId = chatId;
    emit changed();
}

void ImageAlbumViewerState::setPageWidth(int width) {
    if (width > 0 && width != _pageWidth) {
        _pageWidth = width;
        emit changed();
    }
}

int ImageAlbumViewerState::decodeWidth() const {
    // Half again the page width leaves detail for zooming, within fixed limits: 1000 gives 1500,
    // 400 gives 600 and is raised to 720, 3000 gives 4500 and is lowered to 4096.
    return std::clamp(static_cast<int>(std::lround(_pageWidth * 1.5)), 720, 4096);
}

QString ImageAlbumViewerState::title() const {
    return _items.empty() ? QString() : QString::number(_index + 1) + u'/' + QString::number(count());
}

QString ImageAlbumViewerState::currentId() const {
    return _items.empty() ? QString() : _items[static_cast<std::size_t>(_index)].id();
}

QString ImageAlbumViewerState::currentKind() const {
    if (_items.empty()) {
        return {};
    }
    const model::MessageAttachment& current = _items[static_cast<std::size_t>(_index)];
    // Tested before the video case, so a placeholder is reported as pending and the video
    // functions, which ask for "video", leave it alone.
    if (isPending(current)) {
        return QStringLiteral("pending");
    }
    return current.isVideo() ? QStringLiteral("video") : QStringLiteral("image");
}

// Returns false and leaves the state as it was when there is no usable repository, chat or media.
// An id that is not in the list opens the first item instead.
bool ImageAlbumViewerState::openAttachment(const QString& attachmentId, const QImage& preview) {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr || _chatId.isEmpty()) {
        return false;
    }
    std::vector<model::MessageAttachment> media = conversationMedia(*repository, _chatId);
    if (media.empty()) {
        return false;
    }
    const auto found = std::find_if(media.begin(), media.end(), [&](const model::MessageAttachment& item) {
        return item.id() == attachmentId;
    });
    // Moving the vector hands over its storage, so an element found before the move is the same
    // element in _items, and its distance from begin() is its index.
    _items = std::move(media);
    _index = found == _items.end() ? 0 : static_cast<int>(found - _items.begin());
    _chatHadMedia = true;
    _bytes.clear();
    _preview = preview.isNull() ? std::nullopt : std::optional<QImage>(preview);
    // The preview is tied to the id it was opened with, so showCurrent does not draw it on another
    // page.
    _previewId = attachmentId;
    _loadingOlder = false;
    _olderError.clear();
    // Opening another attachment while the album is open keeps the existing connections;
    // connecting again would run refresh twice for each change.
    if (!_open) {
        _open = true;
        _watch = connect(repository, &repository::SocialRepository::changed, this,
                         &ImageAlbumViewerState::refresh);
        // The ring and its line follow the download of the video being made ready.
        _progressWatch = connect(&repository->videoCacheProgress(), &repository::VideoCacheProgress::changed,
                                 this, [this] {
                                     // Once the source is known the ring is no longer needed, so
                                     // further progress does not disturb the view.
                                     if (currentKind() == u"video" && _videoSource.isEmpty()) {
                                         emit changed();
                                     }
                                 });
    }
    warmNeighbours();
    showCurrent();
    emit changed();
    return true;
}

// The cell is an index into the message's own media, counted from 0. A negative or too large cell,
// or an unknown message, gives false.
bool ImageAlbumViewerState::openMessageMedia(const QString& messageId, int cell) {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr) {
        return false;
    }
    for (const model::Message& message : repository->messagesFor(_chatId)) {
        if (message.id() == messageId) {
            const std::vector<model::MessageAttachment> media = message.mediaAttachments();
            if (cell >= 0 && cell < static_cast<int>(media.size())) {
                return openAttachment(media[static_cast<std::size_t>(cell)].id());
            }
        }
    }
    return false;
}

// Does nothing on a closed album, so closed() is emitted once per opening. The item list and index
// stay in place, which is why other methods must test _open and not just whether there are items.
void ImageAlbumViewerState::close() {
    if (!_open) {
        return;
    }
    _open = false;
    _zoomed = false;
    // Makes the token of each running video or fallback load stale, so a late answer is dropped
    // even if the album was opened again meanwhile.
    ++_token;
    disconnect(_watch);
    disconnect(_progressWatch);
    if (repository::SocialRepository* repository = repo()) {
        repository->clearMessageViewport(_viewKey);
    }
    _bytes.clear();
    _preview.reset();
    _picture = QImage();
    _videoSource = QUrl();
    emit changed();
    emit closed();
}

// Covers three items from the one before the current: at index 4 these are 3, 4 and 5. At index 0
// they are 0, 1 and 2, one more than warmNeighbours keeps, so the extra bytes may stay until its
// next run.
bool ImageAlbumViewerState::inWindow(const QString& id) const {
    const int first = std::max(0, _index - 1);
    for (int i = first; i < std::min(count(), first + 3); ++i) {
        if (_items[static_cast<std::size_t>(i)].id() == id) {
            return true;
        }
    }
    return false;
}

// Needs the final _items and _index, so callers set both first. What it keeps per item is the
// encoded bytes; only the current picture is decoded, in loadPicture.
void ImageAlbumViewerState::warmNeighbours() {
    // Only the current picture and its neighbours stay decoded.
    QSet<QString> keep;
    for (int i = std::max(0, _index - 1); i <= std::min(count() - 1, _index + 1); ++i) {
        keep.insert(_items[static_cast<std::size_t>(i)].id());
    }
    // erase already returns the next entry, so the loop header must not advance as well.
    for (auto it = _bytes.begin(); it != _bytes.end();) {
        it = keep.contains(it.key()) ? std::next(it) : _bytes.erase(it);
    }
    updateViewport();
    // The neighbours' pages are built beside the current one, so their pictures load too.
    for (int i = std::max(0, _index - 1); i <= std::min(count() - 1, _index + 1); ++i) {
        const model::MessageAttachment& item = _items[static_cast<std::size_t>(i)];
        // The current item is left to showCurrent, videos are resolved only when shown, and
        // placeholders have nothing to load yet.
        if (i != _index && !item.isVideo() && !isPending(item) && !_bytes.contains(item.id())) {
            QCoro::connect(loadPicture(item), this, [] {});
        }
    }
}

void ImageAlbumViewerState::updateViewport() {
    // Runs from the event loop after the caller has finished. The repository and open flag are
    // tested again because the album may have closed in between, and the current id is read then,
    // so several quick moves all report the item finally shown.
    QTimer::singleShot(0, this, [this] {
        repository::SocialRepository* repository = repo();
        if (repository == nullptr || !_open) {
            return;
        }
        // The message that shows the current item is decrypted first.
        QStringList ids;
        if (const QString message = sourceMessageId(currentId()); !message.isEmpty()) {
            ids << message;
        }
        repository->setMessageViewport(_viewKey, _chatId, ids);
    });
}

// Clears everything that belonged to the previous item before it starts the new load, so no old
// picture, source or failure shows on the new page. It emits nothing; the callers emit changed()
// afterwards.
void ImageAlbumViewerState::showCurrent() {
    ++_token;
    _zoomed = false;
    _picture = QImage();
    _pictureFailed = false;
    _pictureUnavailable = false;
    _videoSource = QUrl();
    _videoFailed = false;
    if (_items.empty()) {
        return;
    }
    // A copy, because refresh may replace _items while the load still waits.
    const model::MessageAttachment current = _items[static_cast<std::size_t>(_index)];
    if (isPending(current)) {
        return;
    }
    if (current.isVideo()) {
        QCoro::connect(resolveVideo(current, _token), this, [] {});
        return;
    }
    // Gives the page something to draw at once; loadPicture replaces it with the full picture.
    if (_preview && _previewId == current.id()) {
        _picture = *_preview;
    }
    QCoro::connect(loadPicture(current), this, [] {});
}

// Takes the bytes from the kept ones, then the repository's cache, then a download. It serves
// neighbours as well as the current item, so it goes by the id and not by the token: a picture is
// shown if its item is current when the load ends, even if it was only a neighbour at the start.
OwnedTask<void> ImageAlbumViewerState::loadPicture(model::MessageAttachment attachment) {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr) {
        co_return;
    }
    const QPointer<ImageAlbumViewerState> self(this);
    const QString id = attachment.id();
    QByteArray bytes;
    if (const auto kept = _bytes.constFind(id); kept != _bytes.cend()) {
        bytes = *kept;
    } else if (const auto cached = repository->cachedAttachmentBytes(attachment)) {
        bytes = *cached;
    } else {
        if (_inFlight.contains(id)) {
            co_return;  // the running load shows it when it ends
        }
        // Every way out after this line must remove the id while the object exists; an id left
        // behind would make each later load of the picture, including a reload, return at once.
        _inFlight.insert(id);
        try {
            auto downloading = repository->downloadAttachment(attachment);
            bytes = co_await downloading;
        } catch (const std::exception&) {
            if (self) {
                _inFlight.remove(id);
                // A preview stays drawn; the reload button offers the full picture again.
                if (_open && currentId() == id) {
                    _pictureFailed = true;
                    emit changed();
                }
            }
            co_return;
        }
        // The album may have been destroyed during the download, so this comes before any use of a
        // member.
        if (!self) {
            co_return;
        }
        _inFlight.remove(id);
    }
    if (!_open) {
        co_return;
    }
    // The user may have paged away during the download; bytes outside the window are not kept,
    // which bounds the memory in use.
    if (inWindow(id)) {
        _bytes.insert(id, bytes);
    }
    if (currentId() == id) {
        const QImage decoded = decodeImageAtWidth(bytes, decodeWidth());
        if (decoded.isNull()) {
            // Bytes the app cannot decode: the thumbnail helper may still draw them.
            QCoro::connect(drawFallback(bytes, attachment.name(), id, _token), this, [] {});
            co_return;
        }
        _picture = decoded;
        _pictureFailed = false;
        emit changed();
    }
}

// Carries the token of its start, so its result counts only while the same showing of the item
// lasts. The helper is created at the first picture that needs it.
OwnedTask<void> ImageAlbumViewerState::drawFallback(QByteArray bytes, QString name, QString id, int token) {
    if (!_thumbnails) {
        _thumbnails = std::make_unique<media::LocalThumbnails>(_thumbnailProgram);
    }
    const QPointer<ImageAlbumViewerState> self(this);
    auto drawing = _thumbnails->loadBytes(std::move(bytes), std::move(name));
    const std::optional<QByteArray> drawn = co_await drawing;
    // The object is tested first because the other conditions read its members.
    if (!self || token != _token || !_open || currentId() != id) {
        co_return;
    }
    const QImage fallback = drawn ? decodeImageAtWidth(*drawn, decodeWidth()) : QImage();
    // No drawing and a drawing that cannot be decoded end the same way: a preview still on screen
    // is removed too, and the item is marked unavailable.
    if (fallback.isNull()) {
        _picture = QImage();
        _pictureUnavailable = true;
    } else {
        _picture = fallback;
    }
    emit changed();
}

OwnedTask<void> ImageAlbumViewerState::resolveVideo(model::MessageAttachment attachment, int token) {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr) {
        co_return;
    }
    const QPointer<ImageAlbumViewerState> self(this);
    QString location;
    try {
        // The platform's own source first (a path or an address the player opens as it is).
        auto asking = repository->windowsPlaybackSource(attachment);
        const std::optional<repository::VideoPlaybackSource> native = co_await asking;
        // The second lookup is made only when the first gave no path, and only if the album still
        // exists.
        if (native && !native->path.isEmpty()) {
            location = native->path;
        } else if (self) {
            auto locating = repository->attachmentPlaybackLocation(attachment);
            location = co_await locating;
        }
    } catch (const std::exception&) {
        // A failure of either lookup becomes an empty location, which is reported as a failed
        // video below.
        location.clear();
    }
    // An answer for a video the user has left, or for a closed album, must not set the source of
    // the page now shown.
    if (!self || token != _token || !_open) {
        co_return;
    }
    if (location.isEmpty()) {
        _videoFailed = true;
    } else {
        // A plain path needs fromLocalFile: parsed as a URL, "C:/a.mp4" would have its drive
        // letter taken for the scheme.
        _videoSource =
            location.startsWith(QLatin1String("https://")) || location.startsWith(QLatin1String("http://"))
                ? QUrl(location)
                : QUrl::fromLocalFile(location);
    }
    emit changed();
}

// Keeps the current token, since the item stays the same. The failure flags are cleared and
// announced before the new attempt, so the view leaves its error state while it runs.
void ImageAlbumViewerState::reload() {
    if (!_open || _items.empty()) {
        return;
    }
    const model::MessageAttachment current = _items[static_cast<std::size_t>(_index)];
    if (current.isVideo()) {
        _videoFailed = false;
        emit changed();
        QCoro::connect(resolveVideo(current, _token), this, [] {});
    } else if (!isPending(current)) {
        _pictureFailed = false;
        _pictureUnavailable = false;
        emit changed();
        QCoro::connect(loadPicture(current), this, [] {});
    }
}

double ImageAlbumViewerState::videoProgress() const {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr || currentKind() != u"video") {
        return -1;
    }
    const model::MessageAttachment& current = _items[static_cast<std::size_t>(_index)];
    // An item without an entry gives -1, which the text shows as preparing and the ring as no
    // value.
    return repository->videoCacheProgress().value().value(repository->videoCacheProgressKey(current), -1);
}

QString ImageAlbumViewerState::videoStatus() const {
    if (currentKind() != u"video") {
        return {};
    }
    return videoLoadingText(videoProgress(), _items[static_cast<std::size_t>(_index)].e2ee().has_value());
}

double ImageAlbumViewerState::videoRing() const {
    if (currentKind() != u"video") {
        return -1;
    }
    return videoRingProgress(videoProgress(), _items[static_cast<std::size_t>(_index)].e2ee().has_value());
}

// Returns the step for move(): a drag to the right, with positive distance, gives -1 for the
// previous item, one to the left gives 1. With a width of 400, a distance of 80 is enough by
// itself. A distance of 30 needs a velocity of at least 800 in the same direction; 30 at -900
// means the finger turned back and gives 0.
int ImageAlbumViewerState::dragStep(qreal distance, qreal velocity, qreal width) const {
    if (!_open || _items.empty() || _zoomed || width <= 0) {
        return 0;
    }
    // A fifth of the page, or a flick that travelled a little.
    const bool far = std::abs(distance) >= width * 0.2;
    const bool flicked =
        std::abs(velocity) >= 800 && std::abs(distance) >= 24 && (velocity > 0) == (distance > 0);
    if (!far && !flicked) {
        return 0;
    }
    return distance > 0 ? -1 : 1;
}

void ImageAlbumViewerState::setZoomed(bool zoomed) {
    if (zoomed != _zoomed) {
        _zoomed = zoomed;
        emit changed();
    }
}

void ImageAlbumViewerState::move(int delta) {
    if (!_open || _items.empty() || _zoomed) {
        return;
    }
    const int target = _index + delta;
    // Moving back from the first item asks for older messages and stays on the page. When they
    // arrive, refresh puts their media in front and the user can move again.
    if (target < 0) {
        older();
        return;
    }
    if (target >= count()) {
        return;
    }
    _index = target;
    // The index must already be the new one here, since it decides which bytes are dropped and
    // which neighbours are loaded.
    warmNeighbours();
    showCurrent();
    emit changed();
}

void ImageAlbumViewerState::copyPicture() {
    if (_open && currentKind() == u"image") {
        QCoro::connect(copy(_items[static_cast<std::size_t>(_index)]), this, [] {});
    }
}

// Uses the kept bytes if there are any and downloads otherwise. A failed download leaves the bytes
// empty, which then ends in the same failure notice as a picture that cannot be decoded.
OwnedTask<void> ImageAlbumViewerState::copy(model::MessageAttachment attachment) {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr) {
        co_return;
    }
    const QPointer<ImageAlbumViewerState> self(this);
    QByteArray bytes = _bytes.value(attachment.id());
    try {
        if (bytes.isEmpty()) {
            auto downloading = repository->downloadAttachment(attachment);
            bytes = co_await downloading;
        }
    } catch (const std::exception&) {
        bytes.clear();
    }
    if (!self) {
        co_return;
    }
    // The whole picture, not the one decoded for the screen.
    const QImage image = QImage::fromData(bytes);
    if (image.isNull() || QGuiApplication::clipboard() == nullptr) {
        emit notice(QString::fromUtf8(kActionFailed));
        co_return;
    }
    QGuiApplication::clipboard()->setImage(image);
    emit notice(QString::fromUtf8(kCopied));
}

// Brings the list up to date after a repository change while the user stays on the same item,
// found by its id because its position may have shifted.
void ImageAlbumViewerState::refresh() {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr || !_open) {
        return;
    }
    std::vector<model::MessageAttachment> media = conversationMedia(*repository, _chatId);
    if (media.empty() && !_chatHadMedia) {
        return;
    }
    _chatHadMedia = true;
    // Repository changes that do not touch the media end here, so they neither reload pictures nor
    // redraw the album.
    if (sameItems(media, _items)) {
        return;
    }
    const QString previousId = currentId();
    // The id alone would miss a placeholder that has become a real picture, so the type is
    // remembered too.
    const QString previousType =
        _items.empty() ? QString() : _items[static_cast<std::size_t>(_index)].contentType();
    const auto found = std::find_if(media.begin(), media.end(), [&](const model::MessageAttachment& item) {
        return item.id() == previousId;
    });
    // If the item is still there, the index follows it: four older items in front turn 0 into 4.
    // If it is gone, the old position is kept within the new list: index 2 of three items becomes
    // 1 when the last one disappears.
    const int previousIndex = _index;
    _items = std::move(media);
    // A recalled current item gives its place to the one now standing there.
    _index = found != _items.end() ? static_cast<int>(found - _items.begin())
                                   : (_items.empty() ? 0 : std::clamp(previousIndex, 0, count() - 1));
    // Runs even when the current item is unchanged, because its neighbours may be new.
    warmNeighbours();
    const bool sameCurrent = !_items.empty() && currentId() == previousId &&
                             _items[static_cast<std::size_t>(_index)].contentType() == previousType;
    // For an unchanged item showCurrent is skipped, as it would reset the zoom, the picture and
    // the source of a playing video.
    if (!sameCurrent) {
        showCurrent();
    }
    emit changed();
}

void ImageAlbumViewerState::older() {
    QCoro::connect(loadOlder(), this, [] {});
}

// Loads one more page of messages and merges its media through refresh. Nothing starts while a
// load runs, here or in the repository, or when the chat has no more messages.
OwnedTask<void> ImageAlbumViewerState::loadOlder() {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr || _loadingOlder || !_open) {
        co_return;
    }
    const repository::PaginationStatus status = repository->messagePaginationFor(_chatId);
    if (!status.hasMore || status.loading) {
        co_return;
    }
    const QPointer<ImageAlbumViewerState> self(this);
    // Set before the wait so that a second request is turned away. Success and failure both reach
    // the reset at the end; only a destroyed album leaves earlier.
    _loadingOlder = true;
    _olderError.clear();
    emit changed();
    try {
        auto loading = repository->loadOlderMessages(_chatId);
        co_await loading;
        if (!self) {
            co_return;
        }
        refresh();
        // The repository is looked up again because it may have changed during the wait. A failed
        // page can also be reported in the pagination status without an exception, so both ways
        // set the same error text.
        if (repository::SocialRepository* current = repo();
            current != nullptr && current->messagePaginationFor(_chatId).error) {
            _olderError = QString::fromUtf8(kOlderFailed);
        }
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        _olderError = QString::fromUtf8(kOlderFailed);
    }
    _loadingOlder = false;
    emit changed();
}

// Searches the chat's messages for the one holding the attachment and gives an empty string if
// there is none, if it was recalled, or if it has no id yet. Callers take empty as a sign that
// there is no message to act on.
QString ImageAlbumViewerState::sourceMessageId(const QString& attachmentId) const {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr || attachmentId.isEmpty()) {
        return {};
    }
    for (const model::Message& message : repository->messagesFor(_chatId)) {
        if (message.id().isEmpty() || message.redacted()) {
            continue;
        }
        const auto media = message.mediaAttachments();
        if (std::any_of(media.begin(), media.end(),
                        [&](const auto& item) { return item.id() == attachmentId; })) {
            return message.id();
        }
    }
    return {};
}

namespace {

// Takes its arguments by value so they last as long as the coroutine. If the album or its
// repository is gone by the time the player asks, there is nothing to recover and the result is
// empty.
QCoro::Task<std::optional<QString>> recoverPlayback(QPointer<ImageAlbumViewerState> album,
                                                    model::MessageAttachment attachment) {
    auto* repository = album ? qobject_cast<repository::SocialRepository*>(album->repository()) : nullptr;
    if (repository == nullptr || repository->isDisposed()) {
        co_return std::nullopt;
    }
    auto recovering = repository->recoverVideoPlayback(attachment);
    co_return co_await std::move(recovering);
}

}  // namespace

// Connects a video player to the current video. The callbacks hold guarded pointers and not plain
// ones, since the player may call them after the album or the repository is gone.
void ImageAlbumViewerState::attachPlayer(QObject* playerObject) {
    auto* player = qobject_cast<VideoViewerState*>(playerObject);
    repository::SocialRepository* repository = repo();
    if (player == nullptr || repository == nullptr || !_open || currentKind() != u"video") {
        return;
    }
    const model::MessageAttachment attachment = _items[static_cast<std::size_t>(_index)];
    const QPointer<ImageAlbumViewerState> self(this);
    player->setRepository(repository);
    // The attachment is captured by value, so recovery stays with this video even if the album has
    // moved to another page.
    player->setFallback([self, attachment] { return recoverPlayback(self, attachment); });
    const QString key = repository->videoCacheProgressKey(attachment);
    const QPointer<repository::VideoCacheProgress> progress(&repository->videoCacheProgress());
    player->setCacheProgress([progress, key] { return progress ? progress->value().value(key, -1) : -1; });
    connect(progress.data(), &repository::VideoCacheProgress::changed, player,
            &VideoViewerState::refreshCache);
    // Only starts the save and returns at once, so the player does not wait for it. runVideoAction
    // acts on the video that is current at that moment.
    player->setSaveAction([self]() -> QCoro::Task<void> {
        if (self) {
            self->runVideoAction(QStringLiteral("save"));
        }
        co_return;
    });
    const QVariantList offered = videoActions();
    // Looking at the first entry is enough because videoActions puts forward in front of save; a
    // change of that order must be made here and in runVideoAction too.
    if (!offered.isEmpty() && offered.front().toMap().value(QStringLiteral("key")).toString() == u"forward") {
        player->setForwardAction([self]() -> QCoro::Task<void> {
            if (self) {
                self->runVideoAction(QStringLiteral("forward"));
            }
            co_return;
        });
    }
}

QVariantList ImageAlbumViewerState::videoActions() const {
    QVariantList list;
    if (currentKind() != u"video") {
        return list;
    }
    const model::MessageAttachment& current = _items[static_cast<std::size_t>(_index)];
    // Forwarding works on a message, so a video whose message cannot be found offers only saving.
    // Without a canForward step, encrypted videos are not offered for forwarding.
    const QString message = sourceMessageId(current.id());
    // An encrypted video is forwarded exactly when the chat's own actions forward it.
    const bool forwardable = _steps.forward && !message.isEmpty() &&
                             (_steps.canForward ? _steps.canForward(message) : !current.e2ee());
    if (forwardable) {
        list << QVariantMap{{QStringLiteral("key"), QStringLiteral("forward")},
                            {QStringLiteral("label"), QStringLiteral("转发")}};
    }
    list << QVariantMap{{QStringLiteral("key"), QStringLiteral("save")},
                        {QStringLiteral("label"), QStringLiteral("保存视频")}};
    return list;
}

// A video gets its menu through a signal, and the choice comes back through runVideoAction; a
// picture goes to the share sheet directly.
void ImageAlbumViewerState::actions() {
    if (!_open || _items.empty()) {
        return;
    }
    const model::MessageAttachment current = _items[static_cast<std::size_t>(_index)];
    if (current.isVideo()) {
        emit videoActionsRequested();
        return;
    }
    detachQuietly(this, shareImage(current), "album share");
}

void ImageAlbumViewerState::runVideoAction(const QString& key) {
    if (!_open || currentKind() != u"video") {
        return;
    }
    const model::MessageAttachment current = _items[static_cast<std::size_t>(_index)];
    if (key == u"save") {
        detachQuietly(this, saveVideo(current), "album video save");
    } else if (key == u"forward") {
        // The offer is computed again when the choice arrives, because the message may have been
        // recalled or become unforwardable while the menu was open.
        const QVariantList offered = videoActions();
        if (!offered.isEmpty() &&
            offered.front().toMap().value(QStringLiteral("key")).toString() == u"forward") {
            detachQuietly(this, forward(sourceMessageId(current.id())), "album forward");
        }
    }
}

SharePayload ImageAlbumViewerState::payloadOf(const model::MessageAttachment& attachment,
                                              QByteArray bytes) const {
    SharePayload payload;
    payload.title = attachment.isGif() ? QStringLiteral("GIF") : QStringLiteral("图片");
    payload.type = attachment.contentType();
    payload.fileName = attachment.name();
    payload.externalShare = false;
    payload.sourceChatId = attachment.chatId();
    // Without a source message the list of ids stays empty and the payload carries just the bytes
    // and their description.
    if (const QString message = sourceMessageId(attachment.id()); !message.isEmpty()) {
        payload.messageIds << message;
    }
    payload.bytes = std::move(bytes);
    return payload;
}

// Gets the bytes in the same order as loadPicture, then hands them to the share sheet with an
// action that adds the picture as a sticker. Failures along the way end in a log line and one
// notice.
OwnedTask<void> ImageAlbumViewerState::shareImage(model::MessageAttachment attachment) {
    repository::SocialRepository* repository = repo();
    if (repository == nullptr) {
        co_return;
    }
    const QPointer<ImageAlbumViewerState> self(this);
    const QPointer<repository::SocialRepository> guard(repository);
    try {
        if (!_steps.shareSheet) {
            // Thrown inside the try block so that a missing sheet gives the user the same notice
            // as a failed download.
            throw StateException("no share sheet");
        }
        QByteArray bytes = _bytes.value(attachment.id());
        if (bytes.isEmpty()) {
            if (const auto cached = repository->cachedAttachmentBytes(attachment)) {
                bytes = *cached;
            } else {
                auto downloading = repository->downloadAttachment(attachment);
                bytes = co_await downloading;
            }
        }
        // The download may have outlasted the album or the repository. If either is gone, or the
        // album was closed, no sheet is opened.
        if (!self || !guard || !_open) {
            co_return;
        }
        const QString chatId = attachment.chatId();
        const QString attachmentId = attachment.id();
        // Holds the two ids and a guarded repository pointer instead of the album, so it does not
        // depend on the album still being there.
        std::function<QCoro::Task<void>()> onAddSticker = [guard, chatId,
                                                           attachmentId]() -> QCoro::Task<void> {
            if (guard) {
                auto saving = guard->saveMediaSticker(chatId, attachmentId, std::nullopt);
                co_await saving;
            }
        };
        auto sharing = _steps.shareSheet(*repository, payloadOf(attachment, bytes), std::move(onAddSticker));
        co_await sharing;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena album: the picture's actions failed:" << failure.what();
        if (self) {
            emit notice(QString::fromUtf8(kActionFailed));
        }
    }
}

OwnedTask<void> ImageAlbumViewerState::saveVideo(model::MessageAttachment attachment) {
    // One save at a time: a second request meanwhile is ignored.
    if (_savingVideo || !_steps.saveVideo) {
        co_return;
    }
    const QPointer<ImageAlbumViewerState> self(this);
    // Set before the wait, so a repeated request finds it. It is cleared after a failure as well,
    // otherwise no further video could be saved from this album.
    _savingVideo = true;
    emit changed();
    try {
        auto saving = _steps.saveVideo(attachment);
        co_await saving;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena album: saving the video failed:" << failure.what();
    }
    if (self) {
        _savingVideo = false;
        emit changed();
    }
}

// Catches nothing itself, so a failed forward passes on to the detachQuietly call that started it.
OwnedTask<void> ImageAlbumViewerState::forward(QString messageId) {
    if (messageId.isEmpty() || !_steps.forward) {
        co_return;
    }
    auto forwarding = _steps.forward(messageId);
    co_await forwarding;
}

}  // namespace corvena::ui
