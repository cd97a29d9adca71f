/*
 * Draws one sticker, still or animated, from bytes set directly or found through the repository by
 * message or sticker record. A change of input leads to inputsMoved, which shows cached bytes at
 * once and starts a load; show turns bytes into a QMovie whose frames paint draws. Failed loads
 * and failed decodes go to a retry helper that starts the load again. A generation number marks
 * results that have been overtaken, and _life tells coroutines whether the item still exists.
 * Animation runs only while the item is in view and the application is in front.
 */
#include "ui/chat/stickers/sticker_image.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QTimer>

#include "core/media/quiet_media_retry.h"
#include "core/repository/social_repository.h"
#include "ui/chat/stickers/sticker_records.h"

namespace corvena::ui {

namespace {

// An inactive application has lost the focus but may still be seen, so it counts as being in
// front.
bool isFront(Qt::ApplicationState state) {
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

}  // namespace

StickerImage::StickerImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
    _appActive = isFront(QGuiApplication::applicationState());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        const bool active = isFront(state);
        // A move between active and inactive leaves the value unchanged and has no effect.
        if (active != _appActive) {
            _appActive = active;
            if (_retry) {
                _retry->setForeground(active);
            }
            updatePlayback();
            emit stateChanged();
        }
    });
}

StickerImage::~StickerImage() {
    // Raising the generation makes any load still under way out of date before the members are
    // torn down.
    ++_generation;
    if (_retry) {
        _retry->dispose();
    }
    for (const auto& connection : _flickableConnections) {
        disconnect(connection);
    }
}

QObject* StickerImage::repository() const {
    return _repository;
}

repository::SocialRepository* StickerImage::repo() const {
    return qobject_cast<repository::SocialRepository*>(_repository.data());
}

void StickerImage::setRepository(QObject* repository) {
    // This setter and the next three ignore an equal value, then announce the input and let
    // inputsMoved decide whether the drawing has to change.
    if (_repository == repository) {
        return;
    }
    _repository = repository;
    emit inputsChanged();
    inputsMoved();
}

void StickerImage::setSticker(const QVariantMap& sticker) {
    if (_sticker == sticker) {
        return;
    }
    _sticker = sticker;
    emit inputsChanged();
    inputsMoved();
}

void StickerImage::setChatId(const QString& chatId) {
    if (_chatId == chatId) {
        return;
    }
    _chatId = chatId;
    emit inputsChanged();
    inputsMoved();
}

void StickerImage::setMessageId(const QString& messageId) {
    if (_messageId == messageId) {
        return;
    }
    _messageId = messageId;
    emit inputsChanged();
    inputsMoved();
}

void StickerImage::setBytes(const QByteArray& bytes) {
    if (_localBytes == bytes) {
        return;
    }
    _localBytes = bytes;
    emit inputsChanged();
    // Bytes given directly take over: the raised generation discards the result of a load still
    // running for the earlier input.
    if (!_localBytes.isEmpty()) {
        // The previous drawing stays until the new one decodes.
        ++_generation;
        // An empty key makes the next lookup by record count as new once the direct bytes are
        // gone.
        _key.clear();
        _decodeFailed = false;
        _loading = false;
        show(_localBytes);
        emit stateChanged();
    }
}

void StickerImage::setAnimationEnabled(bool enabled) {
    if (_animationEnabled != enabled) {
        _animationEnabled = enabled;
        updatePlayback();
        emit stateChanged();
    }
}

bool StickerImage::playing() const {
    // Worked out on each call and not stored, so whoever changes one of these conditions must also
    // call updatePlayback.
    return animated() && _inView && _appActive && _animationEnabled && isVisible();
}

// --- What is shown --------------------------------------------------------------------

std::optional<model::MessageAttachment> StickerImage::attachment() const {
    auto* repository = repo();
    if (!repository || _chatId.isEmpty() || _messageId.isEmpty()) {
        return std::nullopt;
    }
    // Sent messages first, then the outbox's entries still on their way.
    for (const QList<model::Message>& list :
         {repository->messagesFor(_chatId), repository->pendingTextsFor(_chatId)}) {
        for (const model::Message& message : list) {
            // The first message with the id ends the search, so a sent message wins over an outbox
            // entry with the same id.
            if (message.id() != _messageId) {
                continue;
            }
            for (const model::MessageAttachment& candidate : message.mediaAttachments()) {
                if (candidate.kind() == u"sticker") {
                    return candidate;
                }
            }
            // No sticker among the media: the message's single attachment is used, which may be
            // empty.
            return message.attachment();
        }
    }
    return std::nullopt;
}

api::Json StickerImage::record() const {
    if (const auto held = attachment()) {
        api::Json sticker{{"id", held->id().toStdString()}, {"sha256", held->sha256().toStdString()}};
        // The address and size are added only for an unencrypted attachment that has a download
        // address; otherwise the record holds just the id and hash.
        if (!held->e2ee() && held->downloadUrl()) {
            sticker["byteSize"] = held->byteSize();
            sticker["url"] = held->downloadUrl()->toStdString();
        }
        return sticker;
    }
    return stickers::fromVariant(_sticker);
}

QString StickerImage::cacheKey() const {
    if (const auto held = attachment()) {
        // Joins everything that decides which bytes are wanted. Id "a1", hash "ff", no encryption
        // and address "u" give "a1:ff::u". A download address that arrives later therefore changes
        // the key and starts a new load.
        return held->id() + u':' + held->sha256() + u':' +
               (held->e2ee() ? held->e2ee()->sha256() : QString()) + u':' +
               held->downloadUrl().value_or(QString());
    }
    // Empty when the map has no hash, and startLoad then loads nothing.
    return _sticker.value(QStringLiteral("sha256")).toString();
}

std::optional<QByteArray> StickerImage::initialBytes() const {
    const auto* repository = repo();
    if (!repository) {
        return std::nullopt;
    }
    // An encrypted attachment is looked for in the attachment cache first; the sticker cache is
    // the fallback for it and the only place for the others.
    if (const auto held = attachment(); held && held->e2ee()) {
        if (auto bytes = repository->cachedAttachmentBytes(*held)) {
            return bytes;
        }
    }
    return repository->cachedStickerBytes(record());
}

OwnedTask<QByteArray> StickerImage::loadBytes() {
    auto* repository = repo();
    if (!repository) {
        // Caught in runLoad, where it counts as a failed load.
        throw std::runtime_error("no repository");
    }
    const auto held = attachment();
    // Encrypted attachments, and those without an address, are fetched as attachments; the rest go
    // through the sticker loader.
    if (held && (held->e2ee() || !held->downloadUrl())) {
        auto downloading = repository->downloadAttachment(*held);
        co_return co_await std::move(downloading);
    }
    auto loading = repository->stickerBytes(record());
    co_return co_await std::move(loading);
}

OwnedTask<void> StickerImage::discardBytes() {
    auto* repository = repo();
    const auto held = attachment();
    // Encrypted attachments are loaded by downloadAttachment and not by the sticker loader, so no
    // sticker is discarded for them.
    if (!repository || (held && held->e2ee())) {
        co_return;
    }
    auto discarding = repository->discardSticker(record());
    co_await std::move(discarding);
}

void StickerImage::inputsMoved() {
    // Directly set bytes take precedence over whatever the repository holds.
    if (!_localBytes.isEmpty()) {
        return;
    }
    const QString key = cacheKey();
    if (key != _key) {
        _key = key;
        _decodeFailed = false;
        // Cached bytes appear without waiting; with none, the old drawing is cleared. The load
        // below starts in both cases, and show ignores its result if the bytes are the same.
        show(initialBytes());
        _loading = !_bytes.has_value();
        if (_retry) {
            _retry->succeeded();
        }
        emit stateChanged();
        startLoad();
        return;
    }
    // Same key but still nothing to show: the cache may have been filled since the last look.
    if (!_bytes) {
        if (auto bytes = initialBytes()) {
            show(std::move(bytes));
            _loading = false;
            if (_retry) {
                _retry->succeeded();
            }
            emit stateChanged();
        }
    }
}

void StickerImage::show(std::optional<QByteArray> bytes) {
    // Equal bytes keep the running movie, so an animation does not jump back to its start when a
    // load confirms what the cache gave.
    if (bytes && _bytes && *bytes == *_bytes) {
        return;
    }
    _bytes = std::move(bytes);
    // The movie reads from _buffer, so it has to go before the buffer is closed and refilled.
    _movie.reset();
    _frameReady = false;
    if (!_bytes) {
        update();
        return;
    }
    // QBuffer ignores setData while it is open, so the order is close, fill, open.
    _buffer.close();
    _buffer.setData(*_bytes);
    _buffer.open(QIODevice::ReadOnly);
    _movie = std::make_unique<QMovie>(&_buffer);
    if (!_movie->isValid()) {
        _movie.reset();
        // Reported after the frame, as a drawing that failed.
        QTimer::singleShot(0, this, [this, life = std::weak_ptr<int>(_life), generation = _generation] {
            // Skipped when the item is gone, a newer load has begun or a valid movie has been set
            // in the meantime.
            if (life.expired() || generation != _generation || _movie) {
                return;
            }
            // Tells runRetry that the bytes themselves were bad, so it discards the stored copy
            // before it loads again.
            _decodeFailed = true;
            retry().failed();
            emit stateChanged();
        });
        return;
    }
    // Connected before jumpToFrame below, so that the first frame is caught too.
    connect(_movie.get(), &QMovie::frameChanged, this, [this] {
        _frame = _movie->currentImage();
        // The first usable frame ends the waiting state and reports success to the retry helper;
        // later frames only repaint.
        if (!_frameReady && !_frame.isNull()) {
            _frameReady = true;
            if (_retry) {
                _retry->succeeded();
            }
            emit stateChanged();
        }
        emit frameChanged();
        update();
    });
    // Decodes the first frame even when playback is not allowed, so a paused or still sticker has
    // something to draw.
    _movie->jumpToFrame(0);
    updatePlayback();
}

void StickerImage::startLoad() {
    // Without a repository or a key there is nothing to fetch, so the loading state ends here.
    if (!repo() || _key.isEmpty()) {
        _loading = false;
        emit stateChanged();
        return;
    }
    // Each load takes a new number, which makes all earlier loads out of date.
    QCoro::connect(runLoad(++_generation), this, [] {});
}

OwnedTask<void> StickerImage::runLoad(int generation) {
    // Held in the coroutine's own frame, so it can be asked after the wait without touching an
    // item that may be gone.
    const std::weak_ptr<int> life = _life;
    std::optional<QByteArray> loaded;
    try {
        auto loading = loadBytes();
        loaded = co_await std::move(loading);
    } catch (...) {
    }
    // The life check must come first: _generation is a member and may be read only while the item
    // exists.
    if (life.expired() || generation != _generation) {
        co_return;
    }
    // Any exception above leaves loaded empty, which is how a failure is recognised here.
    if (loaded) {
        show(std::move(loaded));
        _loading = false;
        emit stateChanged();
    } else {
        // The failure icon shows from the next change of state.
        _loading = false;
        retry().failed();
    }
}

// Created at the first failure, so a sticker that loads cleanly never has one; other places
// therefore test _retry before using it.
media::QuietMediaRetry& StickerImage::retry() {
    if (!_retry) {
        media::QuietMediaRetry::Hooks hooks;
        hooks.isVisible = [this] { return _inView && isVisible(); };
        // The generation is read when the retry fires and not when the helper is made, so the
        // retry belongs to the input current at that moment.
        hooks.retry = [this] { QCoro::connect(runRetry(_generation), this, [] {}); };
        _retry = std::make_unique<media::QuietMediaRetry>(std::move(hooks));
        // The application's state handler reaches only an existing helper, so a new one is given
        // the present state here.
        _retry->setForeground(_appActive);
    }
    return *_retry;
}

OwnedTask<void> StickerImage::runRetry(int generation) {
    const std::weak_ptr<int> life = _life;
    // After a failed decode the stored copy is thrown away first; otherwise the cache could return
    // the same unreadable bytes.
    if (_decodeFailed) {
        try {
            auto discarding = discardBytes();
            co_await std::move(discarding);
        } catch (...) {
            // A failed discard counts as another failed attempt, so the helper is told and no load
            // starts.
            if (!life.expired()) {
                retry().failed();
            }
            co_return;
        }
    }
    if (life.expired() || generation != _generation) {
        co_return;
    }
    _decodeFailed = false;
    // Bytes without a movie are the ones that could not be decoded. They are dropped because show
    // would ignore an identical copy and never try to decode it again.
    if (_bytes && !_movie) {
        _bytes.reset();
    }
    startLoad();
}

// --- Playback and visibility ----------------------------------------------------------

void StickerImage::updatePlayback() {
    if (!_movie) {
        return;
    }
    // QMovie reports 0 when the format cannot tell its frame count; such an image is treated as a
    // still, like one with a single frame.
    if (_movie->frameCount() <= 1) {
        return;
    }
    if (playing()) {
        // A paused movie is resumed and not restarted, so a sticker scrolled back into view goes
        // on from the frame where it stopped. Repeated calls in the same state change nothing.
        if (_movie->state() == QMovie::NotRunning) {
            _movie->start();
        } else if (_movie->state() == QMovie::Paused) {
            _movie->setPaused(false);
        }
    } else if (_movie->state() == QMovie::Running) {
        _movie->setPaused(true);
    }
}

void StickerImage::setInView(bool inView) {
    if (inView == _inView) {
        return;
    }
    _inView = inView;
    updatePlayback();
    // The helper hears of the move only when the sticker comes into view, since a retry depends on
    // being visible.
    if (_retry && inView) {
        _retry->viewportMoved();
    }
    emit stateChanged();
}

void StickerImage::checkVisibility() {
    QQuickWindow* shown = window();
    if (!shown || width() <= 0 || height() <= 0) {
        return;  // not laid out: the last value stays
    }
    QRectF area(0, 0, shown->width(), shown->height());
    if (_flickable) {
        // The visible area is the part of the window inside the flickable. With a flickable from y
        // 100 to 500, a sticker at y 480 and 50 high overlaps by 20 and is in view; at y 500 the
        // overlap is 0 and it is not.
        area = area.intersected(_flickable->mapRectToScene(_flickable->boundingRect()));
    }
    const QRectF overlap = mapRectToScene(boundingRect()).intersected(area);
    setInView(isVisible() && overlap.width() > 0 && overlap.height() > 0);
}

void StickerImage::watchFlickable() {
    // Links to the former parent chain and window are cut first; otherwise a flickable the item
    // has left would still trigger checks.
    for (const auto& connection : _flickableConnections) {
        disconnect(connection);
    }
    _flickableConnections.clear();
    _flickable = nullptr;
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        // The class is matched by name because QQuickFlickable is not part of Qt's public C++
        // interface. Views derived from it match as well, and the nearest one is taken.
        if (item->inherits("QQuickFlickable")) {
            _flickable = item;
            break;
        }
    }
    const auto check = [this] { checkVisibility(); };
    if (_flickable) {
        // With no public type to name, the signals are connected by text, so checkVisibility must
        // remain a slot under exactly this name.
        for (const char* signal : {SIGNAL(contentXChanged()), SIGNAL(contentYChanged()),
                                   SIGNAL(widthChanged()), SIGNAL(heightChanged())}) {
            _flickableConnections << connect(_flickable, signal, this, SLOT(checkVisibility()));
        }
    }
    if (QQuickWindow* shown = window()) {
        _flickableConnections << connect(shown, &QWindow::widthChanged, this, check);
        _flickableConnections << connect(shown, &QWindow::heightChanged, this, check);
    }
}

void StickerImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Put off to the event loop, so that the rest of the current layout pass can settle before
    // positions in the scene are compared.
    QTimer::singleShot(0, this, &StickerImage::checkVisibility);
}

void StickerImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    // A new window or parent can mean another flickable, so the connections are rebuilt before the
    // position is checked.
    if (change == ItemSceneChange || change == ItemParentHasChanged) {
        watchFlickable();
        QTimer::singleShot(0, this, &StickerImage::checkVisibility);
    } else if (change == ItemVisibleHasChanged) {
        // The view state is refreshed before playback, which depends on it.
        checkVisibility();
        updatePlayback();
        emit stateChanged();
    }
}

void StickerImage::paint(QPainter* painter) {
    if (!_frameReady || _frame.isNull()) {
        return;
    }
    // Scales the frame to fit and centres it: a frame of 200 by 100 in an item of 120 by 120
    // becomes 120 by 60, with 30 left free above and below.
    const QSizeF fitted = QSizeF(_frame.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(target, _frame);
}

}  // namespace corvena::ui
