#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <array>

#include "ui/kit/qr_code_item.h"

namespace corvena::ui {

// One colour theme of the group QR card.
struct QrCardTheme {
    const char* name;
    std::array<QRgb, 3> gradient;
    QRgb ink;
    bool dark;     // white texts
    bool rounded;  // round modules and finder patterns, box radius 22 (else 12)
    QColor textColour() const { return dark ? QColor(Qt::white) : QColor::fromRgba(ink); }
};

inline constexpr std::array<QrCardTheme, 5> kQrCardThemes{{
    {"晴空", {0xFFB7E5FF, 0xFFDBEAFA, 0xFFAABCFB}, 0xFF174D77, false, true},
    {"薄荷", {0xFFA7E5C3, 0xFFDCF6D0, 0xFF80D8CD}, 0xFF145C4C, false, true},
    {"落日", {0xFFFFCAB9, 0xFFFFE5D2, 0xFFECBADC}, 0xFF8A3B54, false, true},
    {"极夜", {0xFF16233D, 0xFF364572, 0xFF192D45}, 0xFF243D65, true, true},
    {"简白", {0xFFF4F6FA, 0xFFFFFFFF, 0xFFE2E7EE}, 0xFF202C3B, false, false},
}};

// What the card shows.
struct QrCardContent {
    QString name;
    QString link;
    QImage avatar;  // null: the name's first character on a disc
    QImage brandIcon;
};

// The card's size in points.
inline constexpr QSizeF kQrCardSize{350, 520};

// Paints the card into `bounds` (the card's size scaled) in the theme.
void paintGroupQrCard(QPainter& painter, const QRectF& bounds, const QrCardContent& content,
                      const QrCardTheme& theme);
// The card as an image at `scale` times its size.
QImage renderGroupQrCard(const QrCardContent& content, const QrCardTheme& theme, qreal scale);
// The module matrix painted round or square in `ink` into `box`, white around.
void paintQrModules(QPainter& painter, const QRectF& box, const QrMatrix& matrix, QColor ink, bool rounded);

// The card on screen, drawn as the saved picture is.
class GroupQrCardItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY contentChanged)
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY contentChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY contentChanged)
    Q_PROPERTY(QImage avatar READ avatar WRITE setAvatar NOTIFY contentChanged)

public:
    explicit GroupQrCardItem(QQuickItem* parent = nullptr);
    QString name() const { return _content.name; }
    void setName(const QString& name);
    QString link() const { return _content.link; }
    void setLink(const QString& link);
    int theme() const { return _theme; }
    void setTheme(int theme);
    QImage avatar() const { return _content.avatar; }
    void setAvatar(const QImage& avatar);
    void paint(QPainter* painter) override;

signals:
    void contentChanged();

private:
    QrCardContent _content;
    int _theme = 0;
};

}  // namespace corvena::ui
