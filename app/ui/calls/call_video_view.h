#pragma once

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QQuickPaintedItem>

#include "core/calls/rtc_engine.h"

namespace corvena::ui {

// Draws the newest picture of a call's video feed, cropped to fill the item
// (or, with `fit`, whole inside it: a shared screen loses no edge).
class CallVideoView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* feed READ feed WRITE setFeed NOTIFY feedChanged)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY fitChanged)
    // Corners rounded by this radius; the picture is cut to them.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // How many pictures the feed has delivered so far.
    Q_PROPERTY(qint64 frameCount READ frameCount NOTIFY frameCountChanged)

public:
    explicit CallVideoView(QQuickItem* parent = nullptr);
    ~CallVideoView() override;

    QObject* feed() const { return _feed; }
    void setFeed(QObject* feed);
    bool mirrored() const { return _mirrored; }
    void setMirrored(bool mirrored);
    bool fit() const { return _fit; }
    void setFit(bool fit);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    qint64 frameCount() const { return _feed ? static_cast<qint64>(_feed->frameCount()) : 0; }
    void paint(QPainter* painter) override;

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

signals:
    void feedChanged();
    void mirroredChanged();
    void fitChanged();
    void radiusChanged();
    void frameCountChanged();

private:
    // Tells the feed the size this view shows it at, in device pixels.
    void reportShownSize();
    void reportShownSize(QQuickWindow* in);

    QPointer<calls::VideoFeed> _feed;
    QMetaObject::Connection _link;
    bool _mirrored = false;
    bool _fit = false;
    qreal _radius = 0;
};

}  // namespace corvena::ui
