#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickPaintedItem>

namespace corvena::ui {

// An image cut to a circle. Painted, so it also draws with the software
// renderer, where shader effects are not available.
class RoundImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit RoundImage(QQuickItem* parent = nullptr);

    QImage image() const { return _image; }
    void setImage(const QImage& image);
    void paint(QPainter* painter) override;

signals:
    void imageChanged();

private:
    QImage _image;
};

}  // namespace corvena::ui
