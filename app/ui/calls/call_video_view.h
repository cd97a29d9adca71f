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

public:
    explicit CallVideoView(QQuickItem* parent = nullptr);

    QObject* feed() const { return _feed; }
    void setFeed(QObject* feed);
    bool mirrored() const { return _mirrored; }
    void setMirrored(bool mirrored);
    bool fit() const { return _fit; }
    void setFit(bool fit);
    void paint(QPainter* painter) override;

signals:
    void feedChanged();
    void mirroredChanged();
    void fitChanged();

private:
    QPointer<calls::VideoFeed> _feed;
    QMetaObject::Connection _link;
    bool _mirrored = false;
    bool _fit = false;
};

}  // namespace corvena::ui
