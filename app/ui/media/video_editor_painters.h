#pragma once

#include <QtQml/qqmlregistration.h>

#include <QQuickPaintedItem>
#include <QRectF>

namespace corvena::ui {

// The frame-ratio mask over the video editor's stage: the part a ratio keeps,
// centred, with the rest shaded and a thirds grid inside it.
class VideoCropMask : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double frameRatio MEMBER _frameRatio WRITE setFrameRatio NOTIFY changed)
    Q_PROPERTY(double chosenRatio MEMBER _chosenRatio WRITE setChosenRatio NOTIFY changed)

public:
    explicit VideoCropMask(QQuickItem* parent = nullptr);
    // The kept rectangle in a box of `size` for the frame ratio and the chosen one.
    static QRectF keptRect(QSizeF size, double frameRatio, double chosenRatio);
    void setFrameRatio(double ratio);
    void setChosenRatio(double ratio);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    double _frameRatio = 16.0 / 9.0;
    double _chosenRatio = 16.0 / 9.0;
};

// The shade over the timeline's frame strip: the parts outside the kept
// range dark, the kept part outlined, and the playhead or the cover marker.
class VideoRangeShade : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double start MEMBER _start WRITE setStart NOTIFY changed)
    Q_PROPERTY(double end MEMBER _end WRITE setEnd NOTIFY changed)
    Q_PROPERTY(double playhead MEMBER _playhead WRITE setPlayhead NOTIFY changed)
    Q_PROPERTY(bool coverMode MEMBER _coverMode WRITE setCoverMode NOTIFY changed)

public:
    explicit VideoRangeShade(QQuickItem* parent = nullptr);
    void setStart(double value);
    void setEnd(double value);
    void setPlayhead(double value);
    void setCoverMode(bool value);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    void set(double& field, double value);
    double _start = 0;
    double _end = 1;
    double _playhead = 0;
    bool _coverMode = false;
};

}  // namespace corvena::ui
