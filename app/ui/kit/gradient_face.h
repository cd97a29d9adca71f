#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>

namespace corvena::ui {

// A diagonal gradient from the top-left to the bottom-right corner, with
// rounded corners (a circle at half the width). Painted, so it also draws
// with the software renderer, whose rectangles have only straight gradients.
class GradientFace : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)

public:
    explicit GradientFace(QQuickItem* parent = nullptr);

    QColor startColor() const { return _start; }
    void setStartColor(const QColor& colour);
    QColor endColor() const { return _end; }
    void setEndColor(const QColor& colour);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();

private:
    QColor _start;
    QColor _end;
    qreal _radius = 0;
};

}  // namespace corvena::ui
