#include "ui/media/post_image_viewer_state.h"

#include <algorithm>

#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/plaza/post_content_state.h"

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
    if (_images.empty()) {
        return;
    }
    _index = std::clamp(start, 0, count() - 1);
    _open = true;
    emit changed();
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

SharePayload PostImageViewerState::payloadOf(const model::SocialImage& image) {
    const bool gif = image.contentType == QStringLiteral("image/gif");
    SharePayload payload;
    payload.title = gif ? QStringLiteral("GIF") : QStringLiteral("图片");
    payload.type = image.contentType;
    // PNG bytes keep their own name; everything else but GIF is a JPEG.
    payload.fileName = gif ? QStringLiteral("Corvena.gif")
                       : image.contentType == QStringLiteral("image/png")
                           ? QStringLiteral("Corvena-image.png")
                           : QStringLiteral("Corvena-image.jpg");
    return payload;
}

void PostImageViewerState::share(int page) {
    if (page < 0 || page >= count() || !_shareSheet || !_repository) {
        return;
    }
    detachQuietly(this, _shareSheet(*_repository, payloadOf(_images.at(static_cast<std::size_t>(page)))),
                  "post image share");
}

}  // namespace corvena::ui
