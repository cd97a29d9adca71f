/*
 * Drives one attachment tile: it restores what is cached, downloads the rest, decodes the picture,
 * opens or saves the file and plays voice. Small files go through loadBytes() or openFileTask();
 * beginTransfer() hands large ones to receiveFile(), and _busy keeps a second transfer from
 * starting. A transfer takes its token from ++_generation, so late results can be told from
 * current ones. The tile can be destroyed during a co_await, so the coroutines hold a QPointer to
 * it and test that before they touch members again. State changes reach the views through
 * rebuild().
 */
#include "ui/chat/tiles/attachment_tile_state.h"

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <typeinfo>

#include "core/api/api_exceptions.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/model/media_geometry.h"
#include "core/repository/social_repository.h"
#include "ui/chat/tiles/large_attachment_transfer.h"
#include "ui/chat/tiles/native_attachment_io.h"
#include "ui/chat/tiles/voice_player.h"
#include "ui/kit/image_decoding.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {
namespace {

// A 1600 by 900 picture gives about 1.78. Without a usable size there is no ratio, so callers keep
// the one they had and the division never meets a zero.
std::optional<double> pictureRatio(const QByteArray& bytes) {
    const auto size = repository::imageHeaderSize(bytes);
    if (!size || size->first <= 0 || size->second <= 0) {
        return std::nullopt;
    }
    return double(size->first) / double(size->second);
}

QString mediaKindOf(const model::MessageAttachment& attachment) {
    const QString& kind = attachment.kind();
    if (kind == u"audio" || kind == u"video" || kind == u"image") {
        return kind;
    }
    return QStringLiteral("other");
}

// The large-file path's failure texts.
QString describeLargeFileFailure(const std::exception_ptr& failure) {
    // Rethrowing lets the catch clauses sort the failure by type. The first match wins, so a
    // handler for a base class must stay below those for its derived classes, and std::exception
    // stays last.
    try {
        std::rethrow_exception(failure);
    } catch (const api::UploadCancelledException&) {
        return QStringLiteral("下载已取消");
    } catch (const api::ApiTransportException&) {
        return QStringLiteral("网络连接失败，请重试");
    } catch (const api::ApiException& refused) {
        return refused.statusCode() == 403 || refused.statusCode() == 404
                   ? QStringLiteral("附件已失效或无权访问")
                   : QStringLiteral("服务端暂时无法提供附件");
    } catch (const FormatException&) {
        return QStringLiteral("加密文件格式或完整性校验失败");
    } catch (const StateException& state) {
        return QString::fromUtf8(state.what());
    } catch (const std::invalid_argument& argument) {
        const QString text = QString::fromUtf8(argument.what());
        return text.isEmpty() ? QStringLiteral("附件参数无效") : text;
    } catch (const StorageException&) {
        return QStringLiteral("本地文件读写失败");
    } catch (const PlatformException& platform) {
        return QStringLiteral("本地媒体服务未完成操作（") + QString::fromStdString(platform.code()) +
               QStringLiteral("）");
    } catch (const std::exception& other) {
        return QStringLiteral("本地附件操作失败（") + QString::fromLatin1(typeid(other).name()) +
               QStringLiteral("）");
    }
}

}  // namespace

AttachmentTileState::AttachmentTileState(repository::SocialRepository* repository,
                                         model::MessageAttachment attachment, AttachmentTileServices services,
                                         QObject* parent)
    : QObject(parent),
      _repository(repository),
      _attachment(std::move(attachment)),
      _services(std::move(services)),
      _kind(attachmentTileKind(_attachment)) {
    // This must come before _mediaRetry is built, which takes the same timer source.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    // The first hook tells the retry whether a view is attached, the second reloads what is still
    // missing.
    _mediaRetry = std::make_unique<media::QuietMediaRetry>(media::QuietMediaRetry::Hooks{
        [this] { return _views > 0; }, [this] { retryQuietly(); }, _services.timers, {}});
    // With no repository there is nothing to restore, so _restored is settled at once and
    // restored() does not wait forever.
    if (!_repository) {
        _restored->setValue(true);
        return;
    }
    connect(_repository, &repository::SocialRepository::thumbnailRevisionChanged, this,
            &AttachmentTileState::thumbnailRevisionChanged);
    if (_kind == AttachmentTileKind::video) {
        connect(&_repository->videoCacheProgress(), &repository::VideoCacheProgress::changed, this,
                &AttachmentTileState::changed);
    }
    restoreCached();
    if (_kind == AttachmentTileKind::video) {
        detachQuietly(this, _repository->cacheIncomingVideo(_attachment), "attachment tile video caching");
    }
}

AttachmentTileState::~AttachmentTileState() {
    dispose();
}

// Runs once, from the destructor at the latest. The voice stops while _player still exists, and
// _disposed is set before the rest is torn down, so later calls turn back at their own checks.
void AttachmentTileState::dispose() {
    if (_disposed) {
        return;
    }
    stopVoicePlayback(false);
    _disposed = true;
    _player.reset();
    _mediaRetry->dispose();
    // The control belongs to the receiveFile() coroutine, which may outlive the tile; cancelling
    // it tells that transfer to end.
    if (_downloadControl) {
        _downloadControl->cancel();
    }
    _spinnerTimer.reset();
    if (_repository) {
        disconnect(_repository, nullptr, this, nullptr);
        disconnect(&_repository->videoCacheProgress(), nullptr, this, nullptr);
    }
    // Releases whoever waits in restored() when the tile goes away before its restore has
    // finished.
    _restored->setValue(true);
}

QString AttachmentTileState::statusLine() const {
    return tileFileStatusLine(_busy, progress(), _receivedBytes, sizeLabel(), _bytes.has_value());
}

int AttachmentTileState::voiceDurationMs() const {
    // The length the player reported wins over the one the attachment declares. A declared length
    // of 3 seconds gives 3000, and none gives 0.
    if (_voiceDurationMs > 0) {
        return static_cast<int>(_voiceDurationMs);
    }
    return static_cast<int>(_attachment.durationSeconds().value_or(0) * 1000);
}

TileVideoBadge AttachmentTileState::videoBadge() const {
    if (_kind != AttachmentTileKind::video) {
        return {};
    }
    std::optional<double> cached;
    if (_repository) {
        const auto& progress = _repository->videoCacheProgress().value();
        const QString key = _repository->videoCacheProgressKey(_attachment);
        // A missing entry must stay empty rather than become 0, because tileVideoBadge() then
        // counts the received bytes instead.
        if (progress.contains(key)) {
            cached = progress.value(key);
        }
    }
    return tileVideoBadge(cached, _busy, _receivedBytes, _attachment.byteSize());
}

void AttachmentTileState::setDecodeWidth(int width) {
    // Clamping before the comparison means that 1500 followed by 2000 is 1024 both times and
    // decodes once.
    width = std::clamp(width, 64, 1024);
    if (width == _decodeWidth) {
        return;
    }
    _decodeWidth = width;
    decodePicture();
    rebuild();
}

void AttachmentTileState::setTranscript(const QString& text, bool visible) {
    // A text set this way counts as finished, so canToggleTranscript() no longer offers to make
    // one.
    setTranscriptState(text, visible, false, true);
}

void AttachmentTileState::setTranscriptState(const QString& text, bool visible, bool transcribing,
                                             bool transcribed) {
    _transcript = text;
    _transcriptVisible = visible;
    _transcribing = transcribing;
    _transcribed = transcribed;
    rebuild();
}

bool AttachmentTileState::canToggleTranscript() const {
    // The offer stands only for a voice message not yet played; notifyVoicePlayed() clears
    // _unplayed and so withdraws it.
    return _kind == AttachmentTileKind::voice && _services.toggleTranscript && _unplayed && !_transcribed &&
           !_transcribing && !_transcriptVisible;
}

void AttachmentTileState::toggleTranscript() {
    if (_services.toggleTranscript && !_transcribing && !_disposed) {
        _services.toggleTranscript(this);
    }
}

void AttachmentTileState::setError(const QString& text) {
    _error = text;
    // The serial grows even when the text is the same, so a repeated failure can be told from the
    // earlier one.
    ++_errorSerial;
    rebuild();
}

void AttachmentTileState::attachView() {
    // The count goes up first because the retry's hook reads _views.
    ++_views;
    _mediaRetry->viewportMoved();
}

void AttachmentTileState::detachView() {
    // A surplus detach stops at 0, so the next attach still counts as a view.
    _views = std::max(0, _views - 1);
}

void AttachmentTileState::viewportMoved() {
    _mediaRetry->viewportMoved();
}

// --- Restoring and loading ------------------------------------------------------------

void AttachmentTileState::restoreCached() {
    // First takes what the repository can give without waiting, so the tile can show it at once,
    // then starts the slower persistent restore. The new generation lets that restore notice a
    // transfer that began after it.
    const int token = ++_generation;
    _bytes = _repository->cachedAttachmentBytes(_attachment);
    _thumbnail = _repository->cachedAttachmentThumbnail(_attachment);
    // An image is measured by its own bytes, the other kinds by their thumbnail; null tells the
    // repository that there are none yet.
    const QByteArray* ratioBytes = _kind == AttachmentTileKind::image ? (_bytes ? &*_bytes : nullptr)
                                                                      : (_thumbnail ? &*_thumbnail : nullptr);
    _frameRatio = _repository->attachmentFrameRatio(_attachment, ratioBytes);
    decodePicture();
    const QPointer<AttachmentTileState> self(this);
    // The lambda captures nothing and takes the pointer and token as parameters: parameters are
    // copied into the coroutine's frame, while captures would die with the closure when
    // restoreCached() returns.
    auto restoring = [](QPointer<AttachmentTileState> self, int token) -> QCoro::Task<void> {
        try {
            auto persistent = self->restorePersistentCache(token);
            co_await persistent;
        } catch (const std::exception&) {
            if (self && self->live()) {
                self->_mediaRetry->failed();
            }
        }
        // This also runs after a failed restore, so waiters learn that the attempt is over, not
        // that bytes were found.
        if (self) {
            self->_restored->setValue(true);
        }
    };
    detachQuietly(this, restoring(self, token), "attachment tile restore");
}

OwnedTask<void> AttachmentTileState::restored() {
    auto waiting = api::AsyncResult<bool>::wait(_restored);
    co_await waiting;
}

OwnedTask<void> AttachmentTileState::restorePersistentCache(int token) {
    const QPointer<AttachmentTileState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    // The kind decides how far a restore may go. An image or a small voice message may be
    // downloaded, a video fetches only its thumbnail, and a file or sticker takes only what is
    // already stored.
    switch (_kind) {
        case AttachmentTileKind::image:
            if (!_bytes) {
                // No separate cache lookup is needed here, since fetchBytes() tries the stored
                // copy before it downloads.
                auto loading = load(false);
                co_await loading;
            }
            co_return;
        case AttachmentTileKind::voice:
            if (!_bytes && !large()) {
                auto restoring = repository->restoreCachedAttachment(_attachment);
                const std::optional<QByteArray> found = co_await restoring;
                // A transfer started during the wait has raised _generation, and this older result
                // must not overwrite what it brings.
                if (!self || !current(token)) {
                    co_return;
                }
                if (found) {
                    setBytes(*found);
                } else {
                    auto loading = load(false);
                    co_await loading;
                }
            }
            co_return;
        case AttachmentTileKind::video:
            if (!_thumbnail) {
                auto restoring = repository->restoreCachedAttachmentThumbnail(_attachment);
                const std::optional<QByteArray> found = co_await restoring;
                // The tile may have gone or moved on during the wait, so neither the found
                // thumbnail nor a new request is used then.
                if (!self || !current(token)) {
                    co_return;
                }
                if (found) {
                    applyVideoThumbnail(*found);
                } else {
                    auto loading = loadThumbnail();
                    co_await loading;
                }
            }
            co_return;
        case AttachmentTileKind::file:
        case AttachmentTileKind::sticker:
            // A file is never downloaded unasked, and nothing large is read into memory.
            if (!_bytes && !large()) {
                auto restoring = repository->restoreCachedAttachment(_attachment);
                const std::optional<QByteArray> found = co_await restoring;
                if (self && current(token) && found) {
                    setBytes(*found);
                }
            }
            co_return;
    }
}

// Takes no token and leaves _busy alone, so a thumbnail can arrive while the video itself is being
// transferred. It needs only a live tile to deliver its result.
OwnedTask<void> AttachmentTileState::loadThumbnail() {
    const QPointer<AttachmentTileState> self(this);
    try {
        auto loading = _repository->attachmentThumbnail(_attachment);
        const std::optional<QByteArray> thumbnail = co_await loading;
        if (!self || !live()) {
            co_return;
        }
        // An empty answer counts as a failure for _mediaRetry, just like an exception, and the
        // tile is rebuilt without a thumbnail.
        if (!thumbnail) {
            _thumbnail.reset();
            _mediaRetry->failed();
            rebuild();
        } else {
            applyVideoThumbnail(*thumbnail);
            _mediaRetry->succeeded();
        }
    } catch (const std::exception&) {
        if (self && self->live()) {
            _mediaRetry->failed();
        }
    }
}

void AttachmentTileState::applyVideoThumbnail(const QByteArray& bytes) {
    rememberDimensions(bytes);
    _thumbnail = bytes;
    // Bytes whose size cannot be read leave the earlier ratio in place, so the frame does not
    // change shape.
    if (const auto ratio = pictureRatio(bytes)) {
        _frameRatio = *ratio;
    }
    decodePicture();
    rebuild();
}

void AttachmentTileState::rememberDimensions(const QByteArray& bytes) {
    if (!_repository) {
        return;
    }
    _repository->rememberAttachmentDimensions(_attachment, bytes);
    const auto ratio = pictureRatio(bytes);
    // Rebuilds only for a new ratio: a picture that measures the same as the stored ratio causes
    // no layout work.
    if (ratio && *ratio != _frameRatio && !_disposed) {
        _frameRatio = *ratio;
        rebuild();
    }
}

void AttachmentTileState::thumbnailRevisionChanged() {
    // Only a video still without a thumbnail listens here; once it has one, later revisions are
    // ignored.
    if (_disposed || _kind != AttachmentTileKind::video || _thumbnail) {
        return;
    }
    const auto thumbnail = _repository->cachedAttachmentThumbnail(_attachment);
    if (thumbnail && !thumbnail->isEmpty()) {
        applyVideoThumbnail(*thumbnail);
        _mediaRetry->succeeded();
    }
}

void AttachmentTileState::retryQuietly() {
    if (!live()) {
        return;
    }
    // Asks again only for what is missing. Files and stickers match neither branch, so they are
    // not fetched without a request.
    if ((_kind == AttachmentTileKind::image || _kind == AttachmentTileKind::voice) && !_bytes) {
        _load(false);
    } else if (_kind == AttachmentTileKind::video && !_thumbnail) {
        detachQuietly(this, loadThumbnail(), "attachment tile thumbnail");
    }
}

void AttachmentTileState::_load(bool save) {
    detachQuietly(this, load(save), "attachment tile load");
}

OwnedTask<void> AttachmentTileState::load(bool save) {
    // A save does not join the shared flight, because waiting for another load would bring the
    // bytes but not store them for the user.
    if (save) {
        auto loading = loadBytes(true);
        co_await loading;
        co_return;
    }
    // A second caller waits for the running load instead of starting its own. A tap on a voice
    // message during its restore therefore shares one download.
    if (_flight && !_flight->isDecided()) {
        auto waiting = api::AsyncResult<bool>::wait(_flight);
        co_await waiting;
        co_return;
    }
    const QPointer<AttachmentTileState> self(this);
    // The local pointer keeps the flight alive after the tile is gone, so those waiting on it can
    // still be released.
    auto flight = std::make_shared<api::AsyncResult<bool>>();
    _flight = flight;
    auto loading = loadBytes(false);
    co_await loading;
    // loadBytes() swallows a failed fetch, so the flight also ends as true after a failure.
    // Waiters must look at _bytes to learn the outcome.
    flight->setValue(true);
    // The comparison keeps a finished load from clearing a newer flight.
    if (self && self->_flight == flight) {
        self->_flight.reset();
    }
}

void AttachmentTileState::startSpinnerTimer(int token) {
    // A transfer that ends before the delay shows no spinner. The callback checks the token and
    // _busy again, so a timer from an earlier transfer cannot switch it on for a later one.
    _spinnerTimer = _services.timers->start(std::chrono::milliseconds(kSpinnerDelayMs), false, [this, token] {
        if (current(token) && _busy) {
            _showSpinner = true;
            rebuild();
        }
    });
}

void AttachmentTileState::stopSpinner() {
    _spinnerTimer.reset();
    _showSpinner = false;
}

// Returns the stored copy if there is one and downloads otherwise. A lost repository is thrown as
// an exception, so callers handle it in the same catch as a failed download.
OwnedTask<QByteArray> AttachmentTileState::fetchBytes(int token) {
    const QPointer<AttachmentTileState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    if (!repository) {
        throw StateException("账号已退出");
    }
    auto restoring = repository->restoreCachedAttachment(_attachment);
    const std::optional<QByteArray> cached = co_await restoring;
    if (cached) {
        co_return *cached;
    }
    // Both may have vanished during the cache lookup; the check comes before _kind and _attachment
    // are read.
    if (!self || !repository) {
        throw StateException("账号已退出");
    }
    const bool image = _kind == AttachmentTileKind::image;
    auto downloading = repository->downloadAttachmentWithProgress(
        _attachment, [self, token, image](std::int64_t received, std::int64_t) {
            // Progress from an outdated transfer is dropped, and an unchanged count causes no
            // rebuild. Images do not report progress here.
            if (self && self->current(token) && !image && received != self->_receivedBytes) {
                self->_receivedBytes = received;
                self->rebuild();
            }
        });
    co_return co_await downloading;
}

// Gives the token of a started transfer, or nothing when the caller has no more to do: the tile is
// busy or disposed, or the file was large and receiveFile() has already handled it to the end.
OwnedTask<std::optional<int>> AttachmentTileState::beginTransfer(bool save) {
    if (_busy || _disposed) {
        co_return std::nullopt;
    }
    if (large()) {
        auto receiving = receiveFile(save);
        co_await receiving;
        co_return std::nullopt;
    }
    // The token is taken before the timer starts, because the timer's callback compares against
    // it. Callers must pass it to endTransfer(), or the tile stays busy.
    const int token = ++_generation;
    startSpinnerTimer(token);
    _busy = true;
    _error.reset();
    rebuild();
    co_return token;
}

void AttachmentTileState::endTransfer(int token) {
    // A transfer that is no longer current leaves the busy state to the one that replaced it.
    if (current(token)) {
        stopSpinner();
        _busy = false;
        rebuild();
    }
}

OwnedTask<void> AttachmentTileState::loadBytes(bool save) {
    auto beginning = beginTransfer(save);
    const std::optional<int> started = co_await beginning;
    if (!started) {
        co_return;
    }
    const int token = *started;
    const QPointer<AttachmentTileState> self(this);
    try {
        auto fetching = fetchBytes(token);
        const QByteArray bytes = co_await fetching;
        if (!self) {
            co_return;
        }
        // The bytes belong to this same attachment whatever the token says, so a live tile is
        // enough to keep them.
        if (live()) {
            setBytes(bytes);
            if (_kind == AttachmentTileKind::image || _kind == AttachmentTileKind::voice) {
                _mediaRetry->succeeded();
            }
            if (_kind == AttachmentTileKind::image) {
                rememberDimensions(bytes);
            }
            // _busy is still set while the file is written, so another transfer cannot start
            // before the save ends.
            if (save && _services.io) {
                auto saving = _services.io->save(_attachment, bytes);
                const bool saved = co_await saving;
                if (!self) {
                    co_return;
                }
                if (saved && live() && _services.notice) {
                    _services.notice(QStringLiteral("附件已保存"));
                }
            }
        }
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        // No error text is set here. _mediaRetry learns of the failure, and toggleVoiceTask()
        // shows its own message when the bytes are still missing.
        if (current(token)) {
            _mediaRetry->failed();
        }
    }
    if (self) {
        self->endTransfer(token);
    }
}

void AttachmentTileState::setBytes(QByteArray bytes) {
    _bytes = std::move(bytes);
    if (_kind == AttachmentTileKind::image) {
        decodePicture();
    }
    rebuild();
}

void AttachmentTileState::decodePicture() {
    // A sticker decodes only where a tile shows one (the pinned bar's thumbnail).
    const bool picture = _kind == AttachmentTileKind::image || _kind == AttachmentTileKind::sticker;
    // A video decodes its thumbnail, not its own bytes, while voice and file tiles have no picture
    // and stop at the next check.
    const std::optional<QByteArray>& source = picture                              ? _bytes
                                              : _kind == AttachmentTileKind::video ? _thumbnail
                                                                                   : std::nullopt;
    if (!source) {
        return;
    }
    // Each request takes a higher serial. If widths 300 and 600 get serials 1 and 2, the result
    // for 1 is dropped even when it arrives last.
    detachQuietly(this, decode(*source, _decodeWidth, ++_decodeSerial), "attachment tile decode");
}

// The bytes are taken by value so that the coroutine owns them while it waits, even if _bytes or
// _thumbnail is replaced meanwhile.
OwnedTask<void> AttachmentTileState::decode(QByteArray bytes, int width, int serial) {
    const QPointer<AttachmentTileState> self(this);
    auto decoding = decodeImageOffThread(std::move(bytes), width);
    const QImage picture = co_await decoding;
    if (!self || serial != _decodeSerial) {
        co_return;
    }
    // The previous picture stays until a new one decodes.
    _pictureBroken = picture.isNull();
    if (!picture.isNull()) {
        _picture = picture;
    }
    rebuild();
}

// --- Opening ----------------------------------------------------------------------------

void AttachmentTileState::openFile() {
    detachQuietly(this, openFileTask(), "attachment tile open");
}

// Works like loadBytes() but shows its failures, since the user asked for the file. Bytes already
// held skip the fetch, and _busy stays set until the file has opened, so a second tap does
// nothing.
OwnedTask<void> AttachmentTileState::openFileTask() {
    auto beginning = beginTransfer(false);
    const std::optional<int> started = co_await beginning;
    if (!started) {
        co_return;
    }
    const int token = *started;
    const QPointer<AttachmentTileState> self(this);
    try {
        QByteArray bytes;
        if (_bytes) {
            bytes = *_bytes;
        } else {
            auto fetching = fetchBytes(token);
            bytes = co_await fetching;
            if (!self) {
                co_return;
            }
        }
        if (current(token)) {
            setBytes(bytes);
            bool opened = false;
            // Without a file service opened stays false, which leads to the same message as a
            // refused opening.
            if (_services.io) {
                auto opening = _services.io->open(_attachment, bytes);
                opened = co_await opening;
                if (!self) {
                    co_return;
                }
            }
            if (current(token) && !opened) {
                setError(QStringLiteral("暂时无法打开文件，可以重试或保存到本地"));
            }
        }
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        if (current(token)) {
            setError(QStringLiteral("文件读取失败，请重试"));
        }
    }
    if (self) {
        self->endTransfer(token);
    }
}

void AttachmentTileState::openMedia() {
    if (_viewerOpen || _disposed) {
        return;
    }
    // A video cannot open while a transfer runs, an image can at any time, and the other kinds
    // have no viewer.
    if (_kind == AttachmentTileKind::video ? _busy : _kind != AttachmentTileKind::image) {
        return;
    }
    // The flag is set before the signal and holds until viewerClosed(), so a double tap requests
    // one viewer.
    _viewerOpen = true;
    rebuild();
    emit viewerRequested();
}

void AttachmentTileState::viewerClosed() {
    if (_viewerOpen) {
        _viewerOpen = false;
        rebuild();
    }
}

QImage AttachmentTileState::viewerPicture(int width) const {
    const std::optional<QByteArray>& source = _kind == AttachmentTileKind::image ? _bytes : _thumbnail;
    if (!source) {
        return _picture;
    }
    // Decodes on the calling thread, up to 4096 wide where the tile stops at 1024. If that fails,
    // the tile's smaller picture stands in.
    const QImage picture = decodeImageAtWidth(*source, std::clamp(width, 64, 4096));
    return picture.isNull() ? _picture : picture;
}

// --- Large files ------------------------------------------------------------------------

void AttachmentTileState::cancelDownload() {
    if (_downloadControl) {
        _downloadControl->cancel();
    }
}

// Asks for the download details, checks them, downloads to a file, decrypts it if needed, checks
// the details again and only then exports. The content stays in files and does not pass through
// _bytes.
OwnedTask<void> AttachmentTileState::receiveFile(bool save) {
    if (_busy || _disposed) {
        co_return;
    }
    const std::shared_ptr<LargeAttachmentTransfer> transfer =
        _services.largeFiles ? _services.largeFiles(_repository) : nullptr;
    if (!transfer) {
        setError(QStringLiteral("当前平台暂不支持大附件下载"));
        co_return;
    }
    const QPointer<AttachmentTileState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    // These copies belong to the coroutine, so the steps after a wait can use them even when the
    // tile has been destroyed.
    const model::MessageAttachment attachment = _attachment;
    const std::shared_ptr<NativeAttachmentIO> io = _services.io;
    const int token = ++_generation;
    const auto control = std::make_shared<api::UploadControl>();
    // A plain pointer for cancelDownload() and dispose(); the coroutine owns the control and must
    // clear this before it ends.
    _downloadControl = control.get();
    const model::MessageAttachment server = attachment.serverView();
    QElapsedTimer stopwatch;
    stopwatch.start();
    _busy = true;
    // The spinner shows at once here, without the delay that beginTransfer() applies.
    _showSpinner = true;
    _error.reset();
    _receivedBytes = 0;
    rebuild();
    // The repository is compared too, so a result fetched through one that has since gone is not
    // shown.
    const auto valid = [&] { return self && self->current(token) && self->_repository == repository; };
    const auto verify = [&](const json::Json& info) {
        // A missing or non-string member reads as empty text, which then fails the comparison with
        // any identity that is not empty.
        const auto text = [&](const char* key) -> QString {
            const auto found = info.find(key);
            return found != info.end() && found->is_string()
                       ? QString::fromStdString(found->get<std::string>())
                       : QString();
        };
        const auto size = info.find("byteSize");
        const bool sizeMatches =
            size != info.end() && size->is_number_integer() && size->get<std::int64_t>() == server.byteSize();
        // The answer must match the attachment in id, chat, size and hash, and its address must be
        // accepted by the transfer. One mismatch throws and ends the whole transfer.
        if (!info.is_object() || text("id") != attachment.id() || text("chatId") != attachment.chatId() ||
            !sizeMatches || text("sha256") != server.sha256() ||
            !transfer->acceptsDownloadUrl(text("downloadUrl"))) {
            throw StateException("附件身份或下载地址不匹配");
        }
        control->throwIfCancelled();
        return text("downloadUrl");
    };
    std::optional<QString> plainPath;
    try {
        auto asking = transfer->downloadInfo(server);
        const json::Json info = co_await asking;
        const QString url = verify(info);
        // The hash is part of the identity, so the same attachment with other content gets a
        // different one.
        const QString identity = transfer->cacheNamespace() + u':' + attachment.chatId() + u':' +
                                 attachment.id() + u':' + server.sha256();
        auto downloading = transfer->download(
            url, server.byteSize(), server.sha256(), identity, mediaKindOf(attachment), control.get(),
            [&stopwatch, self, valid = std::function<bool()>(valid)](std::int64_t received,
                                                                     std::int64_t total) {
                // Updates in between come at most once per kProgressStepMs, but the last one,
                // where received equals total, always passes, so the count does not stop short of
                // the end.
                if (!valid() || (received != total && stopwatch.elapsed() < kProgressStepMs)) {
                    return;
                }
                stopwatch.restart();
                self->_receivedBytes = received;
                self->rebuild();
            });
        const QString path = co_await downloading;
        if (attachment.e2ee()) {
            auto opening = transfer->decrypt(path, attachment, control.get());
            plainPath = co_await opening;
        }
        // A long download leaves time for the attachment to change or be withdrawn, so it is
        // checked again before the file is handed out.
        auto again = transfer->downloadInfo(server);
        const json::Json recheck = co_await again;
        verify(recheck);
        if (valid() && io) {
            auto exporting = io->exportFilePath(attachment, plainPath.value_or(path), control.get());
            const bool exported = co_await exporting;
            if (valid()) {
                // A save announces success and an opening announces failure; the other two
                // outcomes stay silent.
                if (exported && save && _services.notice) {
                    _services.notice(QStringLiteral("附件已保存"));
                } else if (!exported && !save) {
                    setError(QStringLiteral("无法打开附件，可尝试保存到设备"));
                }
            }
        }
    } catch (const std::exception&) {
        if (valid()) {
            setError(describeLargeFileFailure(std::current_exception()));
        }
    }
    // The decrypted copy is removed after success, after failure and when the tile is gone, so
    // this must stay outside the try block and ahead of the checks on self.
    if (plainPath) {
        media::AttachmentFiles::removeAttachmentFile(*plainPath);
    }
    // Clears the pointer only if it is still this transfer's, so that a newer download can still
    // be cancelled.
    if (self && self->_downloadControl == control.get()) {
        self->_downloadControl = nullptr;
    }
    if (valid()) {
        _busy = false;
        _showSpinner = false;
        rebuild();
    }
}

// --- Voice ------------------------------------------------------------------------------

void AttachmentTileState::toggleVoice() {
    detachQuietly(this, toggleVoiceTask(), "attachment tile voice");
}

// One tap does one of three things: pause what plays, resume what is paused, or load and play from
// the start. _voiceBusy turns away further taps until the step has finished.
OwnedTask<void> AttachmentTileState::toggleVoiceTask() {
    if (_voiceBusy || _disposed) {
        co_return;
    }
    const QPointer<AttachmentTileState> self(this);
    _voiceBusy = true;
    _error.reset();
    rebuild();
    try {
        if (_voicePlaying && _player) {
            auto pausing = _player->pause();
            co_await pausing;
            if (!self) {
                co_return;
            }
            // The position is read after the pause has taken effect. If the player gives none, the
            // last tick's value stays.
            const std::optional<qint64> position = _player ? _player->positionMs() : std::nullopt;
            if (live()) {
                _voiceTicker.reset();
                _voicePlaying = false;
                _voicePaused = true;
                if (position) {
                    _voicePositionMs = *position;
                }
            }
        } else if (_voicePaused && _player) {
            auto resuming = _player->resume();
            co_await resuming;
            if (!self) {
                co_return;
            }
            if (live()) {
                _voicePlaying = true;
                _voicePaused = false;
                notifyVoicePlayed();
                startVoiceTicker();
            }
        } else {
            if (!_bytes) {
                // Joins a load that is already running, so a tap during the restore does not
                // download twice.
                auto loading = load(false);
                co_await loading;
                if (!self) {
                    co_return;
                }
            }
            if (live()) {
                if (!_bytes || _bytes->isEmpty()) {
                    setError(QStringLiteral("语音暂时无法播放，点击重试"));
                } else {
                    // The player is made on first use and kept, so a replay uses the same one.
                    if (!_player && _services.makePlayer) {
                        _player = _services.makePlayer();
                    }
                    if (!_player) {
                        // Caught below, so a tile without a player shows the ordinary playback
                        // error.
                        throw PlatformException("no_player", "voice playback is not available");
                    }
                    auto playing = _player->play(*_bytes, _attachment.contentType());
                    co_await playing;
                    if (!self) {
                        co_return;
                    }
                    if (!live()) {
                        _player->stop();
                    } else {
                        const std::optional<qint64> duration = _player->durationMs();
                        _voicePlaying = true;
                        _voicePaused = false;
                        _voicePositionMs = 0;
                        // An unknown or zero length keeps the earlier value, and voiceDurationMs()
                        // falls back on the declared one if there is none.
                        if (duration && *duration > 0) {
                            _voiceDurationMs = *duration;
                        }
                        notifyVoicePlayed();
                        startVoiceTicker();
                    }
                }
            }
        }
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        if (live()) {
            setError(QStringLiteral("语音播放失败，点击重试"));
        }
    }
    if (self && !_disposed) {
        _voiceBusy = false;
        rebuild();
    }
}

void AttachmentTileState::startVoiceTicker() {
    // The timer repeats until _voiceTicker is reset; pausing, the end of playback and
    // stopVoicePlayback() all do that.
    _voiceTicker =
        _services.timers->start(std::chrono::milliseconds(kVoiceTickMs), true, [this] { voiceTick(); });
}

void AttachmentTileState::voiceTick() {
    if (!_player || _disposed) {
        return;
    }
    try {
        const std::optional<qint64> position = _player->positionMs();
        const std::optional<qint64> duration = _player->durationMs();
        // The end of playback is found by polling: the first tick that sees the player idle resets
        // the tile.
        if (_player->isPlaying()) {
            _voicePositionMs = position.value_or(0);
            if (duration && *duration > 0) {
                _voiceDurationMs = *duration;
            }
        } else {
            // Playback ended: back to the start.
            _voiceTicker.reset();
            _voicePlaying = false;
            _voicePaused = false;
            _voicePositionMs = 0;
            if (duration && *duration > 0) {
                _voiceDurationMs = *duration;
            }
        }
        rebuild();
    } catch (const std::exception&) {
        // A player that throws while polled is stopped, so the error does not come back on every
        // tick.
        stopVoicePlayback(true);
    }
}

void AttachmentTileState::stopVoicePlayback(bool notify) {
    // The fields are cleared and shown before the player is told to stop. dispose() passes false
    // because a tile being torn down must not rebuild; the player itself is kept for a replay.
    _voiceTicker.reset();
    _voicePaused = false;
    _voicePlaying = false;
    _voicePositionMs = 0;
    if (notify && !_disposed) {
        rebuild();
    }
    if (_player) {
        _player->stop();
    }
}

void AttachmentTileState::notifyVoicePlayed() {
    if (_voicePlayedReported) {
        return;
    }
    // Set before the callback runs, so a call back into this method returns at once. Resuming or
    // replaying does not report again.
    _voicePlayedReported = true;
    _unplayed = false;
    if (_onVoicePlayed) {
        _onVoicePlayed();
    }
    emit voicePlayedReported();
}

}  // namespace corvena::ui
