/*
 * Paints the current frame of a video feed into a QML item and keeps the feed told how large it is
 * shown. A new frame only schedules a repaint, and paint reads whatever frame the feed holds by
 * then, so frames that arrive faster than repaints are skipped. Each view reports its size under
 * its own pointer and withdraws it with an empty size when it is hidden, given another feed or
 * destroyed.
 */
#include "ui/calls/call_video_view.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace corvena::ui {

CallVideoView::CallVideoView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

CallVideoView::~CallVideoView() {
    if (_feed) {
        _feed->setShownSize(this, QSize());
    }
}

void CallVideoView::setFeed(QObject* feed) {
    // An object that is not a VideoFeed casts to null and clears the feed, just as null does.
    auto* typed = qobject_cast<calls::VideoFeed*>(feed);
    if (typed == _feed) {
        return;
    }
    disconnect(_link);
    if (_feed) {
        _feed->setShownSize(this, QSize());
    }
    _feed = typed;
    if (typed != nullptr) {
        _link = connect(typed, &calls::VideoFeed::frameChanged, this, [this] {
            update();
            emit frameCountChanged();
        });
    }
    reportShownSize();
    emit feedChanged();
    emit frameCountChanged();
    update();
}

void CallVideoView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    reportShownSize();
}

void CallVideoView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // value.window is the window being entered, or null when the item leaves its scene, which
        // reports an empty size.
        reportShownSize(value.window);
    } else if (change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged) {
        reportShownSize();
    }
}

void CallVideoView::reportShownSize() {
    reportShownSize(window());
}

void CallVideoView::reportShownSize(QQuickWindow* in) {
    if (!_feed) {
        return;
    }
    const bool shown = in != nullptr && isVisible();
    // Item sizes are logical: 200x150 at a pixel ratio of 1.5 is reported as 300x225.
    _feed->setShownSize(this, shown ? (size() * in->effectiveDevicePixelRatio()).toSize() : QSize());
}

void CallVideoView::setMirrored(bool mirrored) {
    if (_mirrored != mirrored) {
        _mirrored = mirrored;
        emit mirroredChanged();
        update();
    }
}

void CallVideoView::setFit(bool fit) {
    if (fit != _fit) {
        _fit = fit;
        emit fitChanged();
        update();
    }
}

void CallVideoView::setRadius(qreal radius) {
    if (radius != _radius) {
        _radius = radius;
        emit radiusChanged();
        update();
    }
}

void CallVideoView::paint(QPainter* painter) {
    if (!_feed || _feed->frame().isNull()) {
        return;
    }
    const calls::VideoFrame& frame = _feed->frame();
    // Wraps the frame's bytes without copying them, so the image must not outlive the frame.
    const QImage image(reinterpret_cast<const uchar*>(frame.rgba.constData()), frame.width, frame.height,
                       frame.width * 4, QImage::Format_RGBA8888);
    const QSizeF target = size();
    const qreal across = target.width() / frame.width;
    const qreal down = target.height() / frame.height;
    // The smaller factor shows the whole picture, the larger one fills the item. A 640x480 frame
    // in a 320x320 item has factors 0.5 and 0.667: with fit it is drawn 320x240 at y = 40,
    // otherwise about 427x320 at x = -53, with both sides cut off.
    const qreal scale = _fit ? std::min(across, down) : std::max(across, down);
    const QSizeF drawn(frame.width * scale, frame.height * scale);
    const QRectF rect((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2,
                      drawn.width(), drawn.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (_mirrored) {
        // Together these map x to width - x; the scale alone would put the picture left of the
        // item.
        painter->translate(target.width(), 0);
        painter->scale(-1, 1);
    }
    if (_radius <= 0) {
        painter->drawImage(rect, image);
        return;
    }
    // The picture as a brush over the rounded shape, so that the corners are
    // smooth (a clip path would cut them without antialiasing).
    QBrush picture(image);
    // Points are scaled first and then moved, which puts the brush's picture exactly over rect.
    picture.setTransform(QTransform::fromTranslate(rect.x(), rect.y()).scale(scale, scale));
    QPainterPath corners;
    corners.addRoundedRect(QRectF(QPointF(0, 0), target), _radius, _radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(corners, picture);
}

}  // namespace corvena::ui
