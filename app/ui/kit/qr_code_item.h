#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <vector>

namespace corvena::ui {

// The modules of a QR code at error-correction level H (up to 30 % of it may
// be covered or lost and it still reads).
class QrMatrix {
public:
    QrMatrix() = default;
    // An empty matrix when the text does not fit in a QR code.
    static QrMatrix encode(const QString& text);

    bool isEmpty() const { return _width == 0; }
    // Modules per side.
    int width() const { return _width; }
    bool dark(int x, int y) const { return _dark[static_cast<std::size_t>(y * _width + x)]; }

private:
    int _width = 0;
    std::vector<bool> _dark;
};

// Paints a text as a QR code: black modules on white with a quiet zone,
// each module a whole number of pixels so the code stays crisp; optionally a
// small picture in the middle on a white tile.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Light modules around the code, in modules (4 by the standard).
    Q_PROPERTY(int quietZone READ quietZone WRITE setQuietZone NOTIFY quietZoneChanged)
    Q_PROPERTY(QImage centerImage READ centerImage WRITE setCenterImage NOTIFY centerImageChanged)
    // Rounds the corners of the white ground.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // Whether there is a code to show (false for no text or one too long).
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)

public:
    static constexpr int kDefaultQuietZone = 4;
    // The centre picture covers at most this share of the code's side; level H
    // keeps the code readable under it.
    static constexpr qreal kCenterShare = 0.22;

    explicit QrCodeItem(QQuickItem* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    int quietZone() const { return _quietZone; }
    void setQuietZone(int modules);
    QImage centerImage() const { return _centerImage; }
    void setCenterImage(const QImage& image);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    bool valid() const { return !_matrix.isEmpty(); }

    void paint(QPainter* painter) override;

    // Draws `matrix` into `bounds` as the item does.
    static void paintCode(QPainter& painter, const QRectF& bounds, const QrMatrix& matrix, int quietZone,
                          const QImage& centerImage = {}, qreal radius = 0);

signals:
    void textChanged();
    void quietZoneChanged();
    void centerImageChanged();
    void radiusChanged();

private:
    QString _text;
    QrMatrix _matrix;
    int _quietZone = kDefaultQuietZone;
    QImage _centerImage;
    qreal _radius = 0;
};

}  // namespace corvena::ui
