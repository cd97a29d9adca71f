/*
 * Holds the pictures of one post, the page being shown and the open flag, and passes a page to a
 * share sheet. open replaces the whole list, while move goes through setIndex, which clamps, so
 * the index stays inside a non-empty list. close leaves the pictures and the index as they were.
 * share prefers the sheet set on the viewer to the one from the post services, and gives it a
 * payload whose bytes come through the repository. The repository and both window objects are held
 * by QPointer, so they have to be checked before use.
 */
#include "ui/media/post_image_viewer_state.h"

#include <algorithm>

#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/plaza/post_content_state.h"
#include "ui/share/share_pages.h"

namespace corvena::ui {

PostImageViewerState::PostImageViewerState(QObject* parent) : QObject(parent) {}

void PostImageViewerState::open(repository::SocialRepository* repository,
                                std::vector<model::SocialImage> media, int start) {
    _repository = repository;
    _images.clear();
    for (model::SocialImage& image : media) {
        if (!image.isVideo()) {
            _images.push_back(std::move(image));
        }
    }
    // Must come before the clamp: with no pictures count() - 1 is -1, and std::clamp requires a
    // low bound that is not above the high one.
    if (_images.empty()) {
        return;
    }
    // For a picture, a video and a picture the list has two entries, so a start of 5 becomes 1.
    _index = std::clamp(start, 0, count() - 1);
    _open = true;
    emit changed();
    // title is notified by indexChanged although it also shows the count, so the signal is sent
    // even if the index has the same value as before.
    emit indexChanged();
}

void PostImageViewerState::openGallery(PostGalleryModel* gallery, int position) {
    if (gallery != nullptr) {
        open(gallery->repository(), gallery->media(), position);
    }
}

void PostImageViewerState::close() {
    if (!_open) {
        return;
    }
    _open = false;
    emit changed();
}

void PostImageViewerState::setIndex(int index) {
    if (_images.empty()) {
        return;
    }
    // With three pictures and index 2, move(1) asks for 3, is clamped back to 2 and sends no
    // signal.
    const int kept = std::clamp(index, 0, count() - 1);
    if (kept != _index) {
        _index = kept;
        emit indexChanged();
    }
}

void PostImageViewerState::move(int delta) {
    setIndex(_index + delta);
}

QString PostImageViewerState::title() const {
    return _images.empty() ? QString() : QStringLiteral("%1 / %2").arg(_index + 1).arg(count());
}

QStringList PostImageViewerState::sources() const {
    QStringList list;
    for (const model::SocialImage& image : _images) {
        list << image.path();
    }
    return list;
}

void PostImageViewerState::setSharePages(QObject* pages) {
    if (pages == _sharePages) {
        return;
    }
    _sharePages = pages;
    const QPointer<SharePages> share(qobject_cast<SharePages*>(pages));
    if (share) {
        // The closure holds a QPointer, so a call after the pages are destroyed ends without
        // showing anything. Captures live in the closure, not in the coroutine frame, which is why
        // they are read before the co_await.
        _shareSheet = [share](repository::SocialRepository& repository, SharePayload payload,
                              std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
            if (!share) {
                co_return;
            }
            auto showing =
                share->showShareSheet(repository, std::move(payload), true, std::move(onAddSticker));
            co_await std::move(showing);
        };
    }
    emit changed();
}

void PostImageViewerState::setServices(PostActionServices* services) {
    if (services == _services) {
        return;
    }
    _services = services;
    emit changed();
}

SharePayload PostImageViewerState::payloadOf(const model::SocialImage& image,
                                             QPointer<repository::SocialRepository> repository) {
    const bool gif = image.contentType == QStringLiteral("image/gif");
    SharePayload payload;
    payload.title = gif ? QStringLiteral("GIF") : QStringLiteral("图片");
    payload.type = image.contentType;
    // PNG bytes keep their own name; everything else but GIF is a JPEG.
    payload.fileName = gif ? QStringLiteral("Corvena.gif")
                       : image.contentType == QStringLiteral("image/png")
                           ? QStringLiteral("Corvena-image.png")
                           : QStringLiteral("Corvena-image.jpg");
    payload.externalShare = false;
    // Copied out, so the loader does not depend on the image, whose entry in the list goes away at
    // the next open.
    const QString path = image.path();
    payload.previewSource = path;
    payload.loader = [repository, path]() -> QCoro::Task<std::optional<QByteArray>> {
        if (!repository) {
            co_return std::nullopt;
        }
        auto loading = repository->socialImageBytes(path);
        co_return co_await loading;
    };
    return payload;
}

void PostImageViewerState::share(int page) {
    ShareSheet sheet = _shareSheet;
    // The fallback is built per call and not stored in _shareSheet, so a sheet set later still
    // takes precedence.
    if (!sheet && _services && _services->steps().showMediaShareSheet) {
        sheet = [services = _services](repository::SocialRepository& repository, SharePayload payload,
                                       std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
            if (services && services->steps().showMediaShareSheet) {
                auto showing = services->steps().showMediaShareSheet(repository, std::move(payload),
                                                                     std::move(onAddSticker));
                co_await std::move(showing);
            }
        };
    }
    if (page < 0 || page >= count() || !sheet || !_repository) {
        return;
    }
    const model::SocialImage& image = _images.at(static_cast<std::size_t>(page));
    const QPointer<repository::SocialRepository> repository = _repository;
    // The sticker action may run long after this call, so it keeps the id and not a reference into
    // _images.
    const QString imageId = image.id;
    std::function<QCoro::Task<void>()> onAddSticker = [repository, imageId]() -> QCoro::Task<void> {
        if (repository) {
            auto saving = repository->saveMediaSticker(std::nullopt, std::nullopt, imageId);
            co_await saving;
        }
    };
    detachQuietly(this, sheet(*_repository, payloadOf(image, _repository), std::move(onAddSticker)),
                  "post image share");
}

}  // namespace corvena::ui
