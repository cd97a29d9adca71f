#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickPaintedItem>

namespace corvena::ui {

// A decoded picture drawn into its box: cover fills the box and crops the
// overflow, contain shows the whole picture inside it. Corners are rounded
// by `radius`. Painted, so it also draws with the software renderer.
class FittedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(Fit fit READ fit WRITE setFit NOTIFY fitChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    enum class Fit { Cover, Contain };
    Q_ENUM(Fit)

    explicit FittedImage(QQuickItem* parent = nullptr);

    QImage image() const { return _image; }
    void setImage(const QImage& image);
    Fit fit() const { return _fit; }
    void setFit(Fit fit);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);

    // Where the picture lands inside `bounds`.
    static QRectF placement(QSizeF picture, const QRectF& bounds, Fit fit);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void fitChanged();
    void radiusChanged();

private:
    QImage _image;
    Fit _fit = Fit::Cover;
    qreal _radius = 0;
};

}  // namespace corvena::ui
