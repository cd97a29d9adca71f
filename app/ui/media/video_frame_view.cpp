#include "ui/media/video_frame_view.h"

#include <QPainter>

#include "ui/kit/fitted_image.h"
#include "ui/media/video_frame_image.h"

namespace corvena::ui {

VideoFrameView::VideoFrameView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(&_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameView::take);
}

VideoFrameView::~VideoFrameView() {
    // The sink goes last and lets its player go: no frame may reach a view half gone.
    disconnect(&_sink, nullptr, this, nullptr);
}

void VideoFrameView::take(const QVideoFrame& frame) {
    _pending = frame;
    _stale = true;
    const bool hasPicture = frame.isValid();
    if (hasPicture != _hasPicture) {
        _hasPicture = hasPicture;
        emit hasPictureChanged();
    }
    update();
}

void VideoFrameView::paint(QPainter* painter) {
    if (_stale) {
        // Let go of the frame once the picture is taken: only the picture stays.
        _picture = videoFrameImage(_pending);
        _pending = QVideoFrame();
        _stale = false;
    }
    if (_picture.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(FittedImage::placement(_picture.size(), boundingRect(), FittedImage::Fit::Contain),
                       _picture);
}

}  // namespace corvena::ui
