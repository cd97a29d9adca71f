#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickPaintedItem>
#include <QVideoFrame>
#include <QVideoSink>

namespace corvena::ui {

// Draws the pictures a player sends to its sink, whole, centred and
// letterboxed inside the item, as VideoOutput does with PreserveAspectFit.
// Painted, so it also draws with the software renderer, where VideoOutput's
// picture needs a GPU. A player takes the item itself as its video output:
// it asks for videoSink().
class VideoFrameView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // Whether a picture is held: false before the first frame and after the
    // player sent an empty one.
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)

public:
    explicit VideoFrameView(QQuickItem* parent = nullptr);
    ~VideoFrameView() override;

    Q_INVOKABLE QVideoSink* videoSink() { return &_sink; }
    bool hasPicture() const { return _hasPicture; }

    void paint(QPainter* painter) override;

signals:
    void hasPictureChanged();

private:
    void take(const QVideoFrame& frame);

    QVideoSink _sink;
    // The newest frame, kept until it is drawn: frames that come faster than
    // the window draws are never converted.
    QVideoFrame _pending;
    bool _stale = false;
    QImage _picture;
    bool _hasPicture = false;
};

}  // namespace corvena::ui
